// The keyboard-purchase stage:
//   keyboard-purchase  a Deluxe Edition bought from the balance with the
//                keyboard alone, every key an X key event in the window:
//                the store searched from the title bar (Ctrl+K, the title,
//                Return), the game's card and its edition's Buy reached by
//                Tab, the balance switched on by Space, Purchase by Return,
//                the PIN typed, and the native signing dialog answered by
//                Tab and Space; then the game is owned and the page has the
//                keyboard. An account without a key on this device makes one
//                first, as the checkout stage does.
#include <cctype>

#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
EditionToBuy edition;
std::string title;           // the bought game's
std::string native_answer;   // how the native dialog was answered
std::string focus_after;     // where the focus was once the game was owned
std::string unreached;       // a control no Tab reached
std::string library_answer;  // the library read at the end

// Where the native signing dialog on screen has its keyboard: whether one
// is shown, whether its "Sign" button has the focus, and whether that
// button can be pressed yet (it is held back a moment after the dialog shows).
struct DialogKeys {
  bool shown = false, on_sign = false, sign_ready = false;
};
DialogKeys dialog_keys() {
  DialogKeys out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (!t || std::string(t) != "Confirm signature") continue;
    GtkWidget* sign = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
    out.shown = true;
    out.on_sign = sign && gtk_window_get_focus(GTK_WINDOW(w->data)) == sign;
    out.sign_ready = sign && gtk_widget_is_sensitive(sign);
  }
  g_list_free(windows);
  return out;
}

void press(const std::string& keys) {
  if (const unsigned long w = window_named("Pylora Quenfel")) press_keys(w, keys);
}

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  edition = edition_to_buy("ada");
  if (auto page = json::parse(act_as("ada", "GET", "/api/store/game/" + edition.game)); page.ok())
    if (const json::Value* t = page->find("title"); t && t->is_string()) title = t->as_string();
  act_as("ada", "POST", "/api/wallet/deposit", R"({"amount":10000})");
  act_as("ada", "POST", "/api/wallet/deposit/confirm", R"({"payment_intent_id":"pi_e2e"})");
  static const std::string store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s";
  // The title as typed, and as a JavaScript string: its letters, digits,
  // blanks, hyphens and colons.
  std::string typed;
  for (char ch : title)
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ' || ch == '-' || ch == ':') typed += ch;
  const std::string quoted = "'" + typed + "'";
  // A step that presses `keys` once `script` answers "ready".
  auto press_when = [&](const std::string& script, const std::string& keys) {
    return main_poll(script, [keys](const std::string& r) {
      if (r != "ready") return false;
      press(keys);
      return true;
    });
  };
  const std::string on = "document.activeElement?.closest('[data-pq-target]')";
  // Tab (Shift+Tab with `back`) until the focus is on the marked control; a
  // control no Tab reaches within `max` presses fails the stage.
  auto tab_to_target = [&](int max, bool back = false) {
    auto presses = std::make_shared<int>(0);
    return main_poll("(() => { const a = document.activeElement; return " + on +
                         " ? 'on' : 'off ' + (a?.dataset?.testid ?? a?.tagName); })()",
                     [presses, max, back](const std::string& r) {
                       if (r == "on") return true;
                       if (++*presses > max) {
                         if (unreached.empty()) unreached = "Tab did not reach it (" + r + ")";
                         return false;
                       }
                       press(back ? "key shift+Tab" : "key Tab");
                       return false;
                     });
  };
  // Marks the one control `find` (a JavaScript expression) finds as the next
  // Tab target.
  auto mark = [&](const std::string& find) {
    return main_poll("(() => { const t = " + find +
                         "; if (!t) return 'waiting';"
                         " document.querySelectorAll('[data-pq-target]').forEach((e) => e !== t &&"
                         " e.removeAttribute('data-pq-target'));"
                         " t.setAttribute('data-pq-target', ''); return 'marked'; })()",
                     [](const std::string& r) { return r == "marked"; });
  };
  auto balance_pressed = std::make_shared<bool>(false);
  auto native_tabs = std::make_shared<int>(0);
  auto answer_signing = c.answer_signing;
  c.steps->steps = {
      c.shell_step("kb-shell"),
      {"kb-ready", main_poll("(() => { const q = window.__pq = window.__pq || {}; const k = " + store +
                                 ".get('account-keys');"
                                 " if (!k || k.walletStatus === 'unknown') return 'waiting';"
                                 " if (q.kbKeyed === undefined) q.kbKeyed = k.hasSoftwareKey &&"
                                 " !document.querySelector('[data-testid=complete-account]');"
                                 " return q.kbKeyed ? 'keyed' : 'setup'; })()",
                             [](const std::string& r) { return r == "keyed" || r == "setup"; })},
      {"kb-complete", main_poll("(window.__pq.kbKeyed ? 'done' : " + std::string(kCompleteForKey) + ")",
                                [](const std::string& r) { return r == "done"; })},
      {"kb-key-setup", main_poll("(window.__pq.kbKeyed ? 'keyed' : " + std::string(kKeySetup) + ")",
                                 [answer_signing](const std::string& r) {
                                   answer_signing();
                                   return r == "keyed";
                                 })},
      // From here on only keys.
      {"kb-search", press_when("document.querySelector('[aria-modal=true]') ? 'waiting' : 'ready'", "key ctrl+k")},
      {"kb-search-typed", press_when("document.activeElement?.dataset?.testid === 'search-input' &&"
                                     " document.activeElement.value === '' ? 'ready' : 'waiting'",
                                     "type --delay 40 '" + typed + "'")},
      {"kb-search-sent",
       press_when("document.activeElement?.value === " + quoted + " ? 'ready' : 'waiting'", "key Return")},
      {"kb-card", mark("[...document.querySelectorAll('[data-testid=game-card] .game-card__open')]"
                       ".find((b) => b.textContent.trim() === " +
                       quoted + ")")},
      {"kb-tab-card", tab_to_target(200)},
      {"kb-card-open", press_when(on + " ? 'ready' : 'waiting'", "key Return")},
      {"kb-edition", mark("[...document.querySelectorAll('[data-testid=edition]')]"
                          ".find((e) => e.textContent.includes('Deluxe Edition'))"
                          "?.querySelector('[data-testid=edition-buy]')")},
      {"kb-tab-edition", tab_to_target(200)},
      {"kb-buy", press_when(on + " ? 'ready' : 'waiting'", "key Return")},
      {"kb-checkout", mark("document.querySelector('[data-testid=edition-checkout]')?.contains(document.activeElement)"
                           " && document.querySelector('[data-testid=edition-use-balance] [role=switch],"
                           " [data-testid=edition-use-balance][role=switch]')")},
      {"kb-tab-balance", tab_to_target(30)},
      {"kb-balance", main_poll("(() => { const s = document.querySelector('[data-pq-target]');"
                               " return s && s.getAttribute('aria-checked') === 'true' ? 'on' : 'off'; })()",
                               [balance_pressed](const std::string& r) {
                                 if (r == "on") return true;
                                 if (!*balance_pressed) {
                                   press("key space");
                                   *balance_pressed = true;
                                 }
                                 return false;
                               })},
      // "Purchase" holds the keyboard while the quote loads: marked once it takes a press.
      {"kb-purchase",
       mark("document.querySelector('[data-testid=edition-purchase]:not([disabled]):not([aria-disabled=true])')")},
      {"kb-tab-purchase", tab_to_target(30)},
      {"kb-purchased", press_when(on + " ? 'ready' : 'waiting'", "key Return")},
      // The page's PIN prompt takes the focus in its field.
      {"kb-pin", press_when("document.activeElement?.dataset?.testid === 'sign-secret' &&"
                            " document.activeElement.value === '' ? 'ready' : 'waiting'",
                            "type 246810")},
      {"kb-pin-sent", press_when("document.activeElement?.dataset?.testid === 'sign-secret' &&"
                                 " document.activeElement.value === '246810' ? 'ready' : 'waiting'",
                                 "key Return")},
      // The native dialog opens on "Cancel": Tab to "Sign" once it can be
      // pressed, then Space.
      {"kb-native", main_poll("(() => { const s = document.querySelector('[data-testid=sign-secret]');"
                              " const e = document.querySelector('[data-testid=error-message]');"
                              " return (s ? 'prompt ' + s.value.length : 'no prompt') + (e ? ' ' + e.textContent : '');"
                              " })()",
                              [native_tabs](const std::string&) {
                                const DialogKeys keys = dialog_keys();
                                if (!keys.shown || !keys.sign_ready) return false;
                                const unsigned long w = confirm_dialog_window();
                                if (!w) return false;
                                if (keys.on_sign) {
                                  press_keys(w, "key space");
                                  native_answer = "Sign by Space after " + std::to_string(*native_tabs) + " Tab";
                                  return true;
                                }
                                if (++*native_tabs > 6) return false;
                                press_keys(w, "key Tab");
                                return false;
                              })},
      {"kb-owned",
       main_poll("(() => { const t = document.body.textContent;"
                 " if (document.querySelector('[data-testid=edition-checkout]')) return 'waiting';"
                 " if (!t.includes('Added to library') || t.includes('Adding to library')) return 'waiting';"
                 " const a = document.activeElement;"
                 // The web view takes the keyboard back from the closed
                 // native dialog a moment later: the place is taken once
                 // the focus is in the page, or after 5 s.
                 " const q = (window.__pq = window.__pq || {}); q.kbOwned = (q.kbOwned || 0) + 1;"
                 " if (a === document.body && q.kbOwned < 20) return 'waiting';"
                 " return 'owned ' + (a === document.body ? 'body' : a?.dataset?.testid ?? a?.tagName); })()",
                 [](const std::string& r) {
                   if (confirm_dialog_window() || r.rfind("owned ", 0) != 0) return false;
                   focus_after = r.substr(6);
                   return true;
                 })},
      {"kb-library",
       main_poll(call_script("kblib", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"kb-library-answer", main_poll("window.__pq.kblib",
                                      [](const std::string& r) {
                                        library_answer = r;
                                        return true;
                                      })},
  };
}

void verify(StageContext&) {
  check(!edition.edition.empty() && !title.empty(),
        "the service sells a Deluxe Edition ada lacks (" + edition.game + " " + title + ")");
  check(unreached.empty(), "every control of the purchase was reached by Tab (" + unreached + ")");
  check(!native_answer.empty(), "the native signing dialog was answered by keys (" + native_answer + ")");
  check(library_answer.find(edition.game) != std::string::npos,
        "bought by keys alone, " + title + " is in the library");
  check(!focus_after.empty() && focus_after != "body",
        "after the purchase the page has the keyboard (" + focus_after + ")");
}

const Registered kRegistered{{.name = "keyboard-purchase", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
