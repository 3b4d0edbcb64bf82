// The a11y stage.
// What a screen reader reads of the real window, through the accessibility
// bus of this session (the bridge on for this stage only): the window's name,
// the key set-up's PIN field, the native signing dialog's title; and the
// keyboard back in the page after that dialog.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string library_answer;
std::string message;
std::string hint;
std::string profile_status;
std::string profile_answer;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  auto& seen_at = c.seen_at;
  // What a screen reader and the keyboard meet in the real window: the
  // window's name, the key set-up's PIN field (after "This is my computer"
  // pressed with Return, the digits typed land in it) and the native
  // signing dialog's title, then the focus back in the page once Escape
  // closed it. The reads go through the accessibility bus (atspi-read).
  static auto reader = std::make_shared<ScreenReaderRead>();
  static const std::string store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s";
  steps->steps = {
      c.shell_step("a11y-shell"),
      {"a11y-frame", main_poll("'read'",
                               [&](const std::string&) {
                                 auto lines = reader->poll(reader);
                                 if (!lines) return false;
                                 message = *lines;
                                 reader->reset();
                                 return true;
                               })},
      // The set-up opened over the library, its first choice focused; Return
      // is pressed in the window.
      {"a11y-key-setup", main_poll("(() => { const k = document.querySelector('[data-testid=key-setup-dialog]');"
                                   " if (!k) { " +
                                       store +
                                       ".get('account-keys').dialog = 'first_login'; return 'waiting'; }"
                                       " const b = k.querySelector('[data-testid=key-setup-software]');"
                                       " if (!b) return 'waiting'; b.focus();"
                                       " return document.activeElement === b ? 'focused' : 'waiting'; })()",
                                   [&](const std::string& r) {
                                     if (r != "focused") return false;
                                     const unsigned long w = window_named("Pylora Quenfel");
                                     if (w) press_keys(w, "key Return");
                                     return w != 0;
                                   })},
      {"a11y-pin-typed",
       main_poll("(() => { const p = document.querySelector('[data-testid=pin-input]');"
                 " if (!p) return 'waiting'; return 'pin ' + (document.activeElement === p) + ' ' + p.value; })()",
                 [&](const std::string& r) {
                   // Typed once, as soon as the step shows; read once the
                   // keys had time to arrive.
                   if (r.rfind("pin ", 0) != 0) return false;
                   if (!seen_at) {
                     if (const unsigned long w = window_named("Pylora Quenfel")) press_keys(w, "type 1357");
                     seen_at = g_get_monotonic_time();
                     return false;
                   }
                   if (r != "pin true 1357" && g_get_monotonic_time() - seen_at < 3'000'000) return false;
                   hint = r;
                   return true;
                 })},
      {"a11y-pin-field", main_poll("'read'",
                                   [&](const std::string&) {
                                     auto lines = reader->poll(reader);
                                     if (!lines) return false;
                                     profile_status = *lines;
                                     reader->reset();
                                     return true;
                                   })},
      {"a11y-key-setup-closed",
       main_poll("(() => { " + store +
                     ".get('account-keys').dialog = null;"
                     " const b = document.querySelector('[data-testid=bell]'); b?.focus();"
                     " return !document.querySelector('[data-testid=key-setup-dialog]') && b &&"
                     " document.activeElement === b ? 'closed' : 'waiting'; })()",
                 [](const std::string& r) { return r == "closed"; })},
      {"a11y-session-key",
       main_poll(call_script("eph", "create_ephemeral_account_key"), [](const std::string& r) { return r == "done"; })},
      {"a11y-sign-dialog", main_poll(sign_script("a11y"),
                                     [&](const std::string&) {
                                       if (!confirm_dialog_window()) return false;
                                       auto lines = reader->poll(reader);
                                       if (!lines) return false;
                                       profile_answer = *lines;
                                       answer_confirm_dialog(confirm_dialog_window(), false);
                                       return true;
                                     })},
      {"a11y-sign-closed", main_poll(sign_script("a11y"), [](const std::string& r) { return r == "answered"; })},
      // Once the dialog is gone the page has the keyboard again, on the
      // control that had it.
      {"a11y-focus-back",
       main_poll("(() => { const a = document.activeElement;"
                 " return document.hasFocus() ? 'page ' + (a?.dataset?.testid ?? a?.tagName) : 'waiting'; })()",
                 [&](const std::string& r) {
                   if (confirm_dialog_window() || r.rfind("page ", 0) != 0) return false;
                   library_answer = r;
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(message.find("frame\tPylora Quenfel\n") != std::string::npos,
        "the screen reader names the window Pylora Quenfel (" + message.substr(0, 300) + ")");
  check(hint == "pin true 1357",
        "after Return on \"This is my computer\" the typed digits landed in the PIN field (" + hint + ")");
  check(profile_status.find("password text\tCreate your PIN\n") != std::string::npos,
        "the screen reader names the PIN field (" + profile_status.substr(0, 400) + ")");
  check(profile_answer.find("\tConfirm signature\n") != std::string::npos &&
            profile_answer.find("alert\tQuestion") == std::string::npos,
        "the screen reader names the native dialog by its title (" + profile_answer.substr(0, 400) + ")");
  check(library_answer == "page bell",
        "after the dialog the page had the keyboard on the bell (" + library_answer + ")");
}

const Registered kRegistered{{.name = "a11y", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
