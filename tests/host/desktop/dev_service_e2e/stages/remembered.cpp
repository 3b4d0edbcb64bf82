// The remembered stage:
//   remembered   the sign-in page offers the signed-out account; picking it
//                opens the service's form with its e-mail, which signs in;
//                "Save profile" in the settings keeps a new name;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string hint;
std::string profile_status;
// The raw JSON text of the service's answer, kept apart from profile_status, which is only what
// the page claims.
std::string profile_answer;
std::string switched_menu;
// Starts false and is only ever set to true, so one sighting of the sign-in view during
// switched-back is enough to fail the check.
bool switched_form = false;

void fill(StageContext& c) {
  // Needed besides main_poll because hint-form runs its script in the sign-in view, not in the
  // main one, and switched-back asks whether that view exists. The lambdas use it after fill
  // returns, so it must stay a reference.
  auto& backend = c.backend;
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The new name is saved before the account is switched, because the last step expects the menu
  // to show it. Setting a field's value from a script fires no input event, so profile-saved
  // dispatches one itself before it clicks Save. The same script looks for the status first, which
  // lets a poll after the click report the outcome instead of trying to save again.
  steps->steps = {
      // The signed-out account is offered; its grant went with the sign-out,
      // so picking it opens the service's form with its e-mail filled in.
      {"who-is-playing", main_poll("(() => { const b = document.querySelector('[data-testid^=account-]');"
                                   " if (!b || b.disabled) return 'waiting'; b.click(); return 'picked'; })()",
                                   [](const std::string& r) { return r == "picked"; })},
      {"hint-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                         "(() => { const u = document.getElementById('username');"
                         " return u ? 'hint ' + u.value : 'waiting'; })()",
                         [&](const std::string& r) {
                           // The form counts as shown once its field exists, even if the field is
                           // empty. "hint " alone then gives an empty hint, which verify reports.
                           // This has to be read before hint-sent moves the form on.
                           if (r.rfind("hint ", 0) != 0) return false;
                           hint = r.substr(5);
                           return true;
                         }}},
      c.form_sent_step("hint-sent"),
      c.shell_step("hint-shell"),
      {"settings-account",
       main_poll("(() => { if (document.querySelector('[data-testid=profile-name]')) return 'open';"
                 " const m = document.querySelector('[data-testid=account-menu]');"
                 " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
                 " [...m.querySelectorAll('button')].find(b => b.textContent.includes('Settings'))?.click();"
                 " return 'waiting'; })()",
                 [](const std::string& r) { return r == "open"; })},
      {"profile-saved", main_poll("(() => { const s = document.querySelector('[data-testid=profile-status]');"
                                  " if (s) return 'status ' + s.textContent.trim();"
                                  " const b = document.querySelector('[data-testid=profile-save]');"
                                  " const n = document.querySelector('[data-testid=profile-name]');"
                                  " if (!b || !n.value || b.dataset.pqClicked || b.disabled) return 'waiting';"
                                  " n.value = 'Ada Lovelace'; n.dispatchEvent(new Event('input'));"
                                  " b.dataset.pqClicked = '1'; b.click(); return 'waiting'; })()",
                                  [&](const std::string& r) {
                                    // Whatever status the page shows ends the step, a refusal
                                    // included, so verify can print it. "status Profile updated."
                                    // leaves "Profile updated." after the 7 characters of the
                                    // prefix.
                                    if (r.rfind("status ", 0) != 0) return false;
                                    profile_status = r.substr(7);
                                    return true;
                                  })},
      {"profile-read",
       main_poll(call_script("profile", "get_auth_profile"), [](const std::string& r) { return r == "done"; })},
      {"profile-answer", main_poll("window.__pq.profile",
                                   [&](const std::string& r) {
                                     // The answer was fetched by profile-read, after the save was
                                     // reported, so it holds what the service returns and not what
                                     // was typed into the field.
                                     profile_answer = r;
                                     return true;
                                   })},
      // "Switch account", then the remembered account picked again: it
      // comes back without the service's form, under its display name.
      {"switched-out",
       main_poll("(() => { const q = window.__pq;"
                 " if (document.querySelector('[data-testid=login-page]')) return 'login';"
                 " const c = document.querySelector('[data-testid=settings-close]');"
                 " if (c) { c.click(); return 'waiting'; }"
                 " const s = document.querySelector('[data-testid=switch-account]');"
                 " if (s) { if (!s.disabled && !q.switched) { q.switched = 1; s.click(); } return 'waiting'; }"
                 " document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; })()",
                 [](const std::string& r) { return r == "login"; })},
      {"switched-back",
       main_poll("(() => { const q = window.__pq;"
                 " if (document.querySelector('[data-testid=rail-library]')) {"
                 " const m = document.querySelector('[data-testid=account-menu]');"
                 " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
                 " return 'menu ' + (m.querySelector('.pq-account__name')?.textContent.trim() ?? ''); }"
                 " const b = document.querySelector('[data-testid^=account-]');"
                 " if (b && !b.disabled && !q.picked) { q.picked = 1; b.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The service's form would be asked for in the sign-in view.
                   if (backend.has_webview(auth::kSignInWebviewLabel)) switched_form = true;
                   // The test for the sign-in view comes before this return on purpose: it has to
                   // run on the polls that are still waiting, since that is when the form would be
                   // open.
                   if (r.rfind("menu ", 0) != 0) return false;
                   switched_menu = r.substr(5);
                   return true;
                 })},
  };
}

void verify(StageContext& c) {
  const auto& auth_state = c.auth_state;
  // The whole value is compared, so an empty field or another account's address fails.
  check(hint == "ada@example.com", "the form shows the remembered account's e-mail (" + hint + ")");
  check(auth_state->usable_session_user_id().has_value(), "the e-mail signed ada in again");
  check(profile_status == "Profile updated.", "the profile saved (" + profile_status + ")");
  // A search in the raw text, so it relies on the JSON having no space after the colon.
  check(profile_answer.find("\"name\":\"Ada Lovelace\"") != std::string::npos,
        "the service keeps the new name (" + profile_answer + ")");
  check(!switched_form, "switching back to the remembered account asked for no sign-in");
  // This is the name saved earlier in the stage, so the check also fails if the switch brings back
  // the old one.
  check(switched_menu == "Ada Lovelace", "the menu names the account by its display name (" + switched_menu + ")");
}

const Registered kRegistered{{.name = "remembered", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
