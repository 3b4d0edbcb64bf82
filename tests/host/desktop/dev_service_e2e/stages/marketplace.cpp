// The marketplace stage: the native signing dialog answered "Sign" and
// then Escape, and read again with the interface in French.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// JSON text of a two-element array, the "signed" answer and then the "cancelled" one, stored by
// the last step and searched by verify.
std::string profile_answer;
// Set when the second click on "Sign" is sent. If the answer arrives while this is still false,
// only the first click can have caused it.
bool clicked = false;
// The step's predicate may run many times, so this limits Escape to one press.
bool escaped = false;
std::string french_dialog;  // the signing dialog's message with the interface in French
// True if the first click returned less than 0.7 s after the dialog was seen; verify tests the
// held-back click only then.
bool early_click_in_time = false;
bool signed_by_early_click = false;

// The step lambdas are stored and capture by reference. What they change is either a variable of
// this namespace or reached through the context, so nothing dangles when fill returns, as long as
// the context lives.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  auto& dialog_window = c.dialog_window;
  auto& seen_at = c.seen_at;
  steps->steps = {
      c.shell_step("market-shell"),
      {"market-rows", main_poll("(() => { const n = document.querySelectorAll('[data-testid^=market-row-]').length;"
                                " if (n) return 'rows ' + n;"
                                " const b = document.querySelector('[data-testid=rail-marketplace]');"
                                " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                " return 'waiting'; })()",
                                [&](const std::string& r) {
                                  // "rows 12" leaves "12" in message. With no rows the script
                                  // answers "waiting", so a count of zero keeps the step polling.
                                  if (r.rfind("rows ", 0) != 0) return false;
                                  message = r.substr(5);
                                  return true;
                                })},
      {"session-key",
       main_poll(call_script("eph", "create_ephemeral_account_key"), [](const std::string& r) { return r == "done"; })},
      // "Sign" clicked as soon as the dialog is seen is held back; clicked
      // again once the dialog has been shown for a while, it signs.
      {"sign-dialog", main_poll(sign_script("signed"),
                                [&](const std::string&) {
                                  // The script's own answer is ignored here: the step ends on the
                                  // native window being found, and 0 means to poll again.
                                  dialog_window = confirm_dialog_window();
                                  if (!dialog_window) return false;
                                  // Taken before the click, so the time the click itself takes
                                  // counts against the limit below.
                                  seen_at = g_get_monotonic_time();
                                  answer_confirm_dialog(dialog_window, true);
                                  // The clock counts microseconds: a click done after 300 ms gives
                                  // true, one done after 900 ms gives false.
                                  early_click_in_time = g_get_monotonic_time() - seen_at < 700'000;
                                  return true;
                                })},
      {"signed", main_poll(sign_script("signed"),
                           [&](const std::string& r) {
                             if (r == "answered") {
                               signed_by_early_click = !clicked;
                               return true;
                             }
                             // 1.6 s after the dialog was seen, a single second click goes to the
                             // window found by the previous step; later polls only wait for
                             // "answered".
                             if (!clicked && g_get_monotonic_time() - seen_at > 1'600'000) {
                               clicked = true;
                               answer_confirm_dialog(dialog_window, true);
                             }
                             return false;
                           })},
      {"cancel-dialog", main_poll(sign_script("cancelled"),
                                  [&](const std::string&) {
                                    // Replaces the first dialog's window, so the Escape in the
                                    // next step goes to this one.
                                    dialog_window = confirm_dialog_window();
                                    return dialog_window != 0;
                                  })},
      {"cancelled", main_poll(sign_script("cancelled"),
                              [&](const std::string& r) {
                                if (r == "answered") return true;
                                if (dialog_window && !escaped) {
                                  escaped = true;
                                  answer_confirm_dialog(dialog_window, false);
                                }
                                return false;
                              })},
      // With the interface in French the dialog's own texts are French.
      {"french", main_poll(locale_script("fr"), [](const std::string& r) { return r == "done"; })},
      {"french-dialog", main_poll(sign_script("french"),
                                  [&](const std::string&) {
                                    // Finding the window by its French title already proves that
                                    // the title was translated.
                                    const unsigned long w = confirm_dialog_window("Confirmer la signature");
                                    if (!w) return false;
                                    french_dialog = confirm_dialog_message("Confirmer la signature");
                                    // An empty text means trying again with the dialog left open;
                                    // it is read and photographed before the answer closes it.
                                    if (french_dialog.empty()) return false;
                                    screenshot("market-french-dialog");
                                    answer_confirm_dialog(w, false);
                                    return true;
                                  })},
      {"french-cancelled", main_poll(sign_script("french"), [](const std::string& r) { return r == "answered"; })},
      {"english", main_poll(locale_script("en"), [](const std::string& r) { return r == "done"; })},
      {"answers", main_poll("JSON.stringify([window.__pq.signed, window.__pq.cancelled])",
                            [&](const std::string& r) {
                              // Any reply ends the step, since verify judges the content. An
                              // answer that was never set appears as null in the array.
                              profile_answer = r;
                              return true;
                            })},
  };
}

void verify(StageContext&) {
  check(!message.empty() && message != "0", "the marketplace shows its seeded rows (" + message + ")");
  check(profile_answer.find("signature_hex") != std::string::npos &&
            profile_answer.find("resale_order") != std::string::npos,
        "\"Sign\" in the native dialog signed the resale order");
  // A slow first click may rightly sign, so that run prints a note instead of failing.
  if (early_click_in_time)
    check(!signed_by_early_click, "a click on \"Sign\" as the dialog appeared signed nothing");
  else
    std::printf("note: the first click came too late to test the held-back \"Sign\"\n");
  check(profile_answer.find("Signing error: Declined by the user") != std::string::npos,
        "Escape in the native dialog declined the second one (" + profile_answer + ")");
  check(french_dialog == "Mettre en vente (prix indicatif 10.00\u201325.00 USD)",
        "with the interface in French the native dialog reads in French (" + french_dialog + ")");
}

const Registered kRegistered{{.name = "marketplace", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
