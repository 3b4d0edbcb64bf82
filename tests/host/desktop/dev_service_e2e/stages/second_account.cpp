// The second-account stage:
//   second-account  a new adult (kim) completes her account, then "Switch
//                account" and "Add another account" sign a second new one in
//                (kid), whose "Complete your account" starts empty; he gives
//                a birth date of 16 years ago;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string hint;

void fill(StageContext& c) {
  auto& backend = c.backend;
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // kim completes her account (a birth date of 30 years ago), then "Switch
  // account" and "Add another account" sign kid in: his "Complete your
  // account" starts empty, and takes a birth date of 16 years ago.
  static auto sign_in_as = [&](const std::string& who) {
    return Poll{&backend, std::string(auth::kSignInWebviewLabel),
                "(() => { const u = document.getElementById('username');"
                " if (!u) return 'waiting'; u.value = '" +
                    who + "'; document.getElementById('submit').click(); return 'sent'; })()",
                [](const std::string& r) { return r == "sent"; }};
  };
  steps->steps = {
      c.sign_in_click_step("kim-sign-in"),
      {"kim-form", sign_in_as("kim")},
      c.shell_step("kim-shell"),
      c.account_step("kim-account"),
      // A user name the service had not seen arrives with nothing of
      // anyone's: no games, no balance, no friends.
      {"kim-owned",
       main_poll(call_script("kimOwned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"kim-balance",
       main_poll(call_script("kimBalance", "get_wallet_balance"), [](const std::string& r) { return r == "done"; })},
      {"kim-friends",
       main_poll(call_script("kimFriends", "get_friends"), [](const std::string& r) { return r == "done"; })},
      {"kim-empty",
       main_poll("(() => { const q = window.__pq; const owned = JSON.parse(q.kimOwned);"
                 " const friends = JSON.parse(q.kimFriends); const balance = JSON.parse(q.kimBalance);"
                 " return [Array.isArray(owned) ? owned.length : 'no list', Array.isArray(friends) ? friends.length"
                 " : 'no list', balance.balance].join(' '); })()",
                 [](const std::string& r) { return r == "0 0 0"; })},
      {"kim-switch", main_poll("(() => { if (document.querySelector('[data-testid=login-page]')) return 'login';"
                               " const s = document.querySelector('[data-testid=switch-account]');"
                               " if (s && !s.disabled) { s.click(); return 'waiting'; }"
                               " const b = document.querySelector('[data-testid=account-button]');"
                               " if (b) b.click(); return 'waiting'; })()",
                               [](const std::string& r) { return r == "login"; })},
      {"kid-sign-in", main_poll("(() => { const b = [...document.querySelectorAll('button')]"
                                " .find((x) => x.textContent.trim() === 'Add another account');"
                                " if (!b || b.disabled) return 'waiting'; b.click(); return 'clicked'; })()",
                                [](const std::string& r) { return r == "clicked"; })},
      {"kid-form", sign_in_as("kid")},
      {"kid-empty-form",
       main_poll("(() => { const d = document.querySelector('[data-testid=complete-account]');"
                 " if (!d || !document.querySelector('[data-testid=side-rail]')) return 'waiting';"
                 " const v = (id) => (d.querySelector('select[data-testid=' + id + ']')"
                 " ?? d.querySelector('[data-testid=' + id + '] select')).value;"
                 " return 'form ' + ['profile-day', 'profile-month', 'profile-year'].map(v).join('/'); })()",
                 [&](const std::string& r) {
                   if (r.rfind("form ", 0) != 0) return false;
                   hint = r.substr(5);
                   return true;
                 })},
      {"kid-account",
       main_poll(complete_account_script("1", "3", 16), [](const std::string& r) { return r == "complete"; })},
  };
}

void verify(StageContext&) {
  check(hint == "//", "the second account's Complete your account starts empty, not with kim's date (" + hint + ")");
}

const Registered kRegistered{{.name = "second-account", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
