/*
 * Builds the JavaScript that the stages run in the launcher's page. Apart from the account form's
 * script, which is a changed copy of a fixed text, each result is a function called on the spot
 * that returns at once with a short word or text on how far things are, so it is meant to be run
 * again until the awaited answer comes. What must survive between runs is kept in window.__pq or
 * in data attributes on the elements, which stops a repeated run from asking or clicking twice.
 * Arguments are spliced in unescaped, so they must fit inside single-quoted JavaScript or, for
 * conditions, be expressions.
 */
#include "dev_service_e2e/scripts.hpp"

namespace pq::e2e {

// `done` is a JavaScript expression that can use `t`, the last answer's text, and `q`, the shared
// object. While it is false, each run that finds no request under way sends the command again, so
// this suits waiting for a state to change. The last answer stays in q[name] for later scripts.
std::string call_script(const std::string& name, const std::string& command, const std::string& done) {
  return "(() => { const q = window.__pq = window.__pq || {}; const key = '" + name +
         "';"
         " const t = q[key]; if (typeof t === 'string' && (" +
         done +
         ")) return 'done';"
         " if (q[key + '_busy']) return 'waiting'; q[key + '_busy'] = true;"
         " fetch('ipc://localhost/" +
         command +
         "', {method: 'POST', headers: {'Content-Type': 'application/json'},"
         " body: '{}'}).then(r => r.text()).then(x => { q[key] = x; q[key + '_busy'] = false; });"
         " return 'waiting'; })()";
}

std::string complete_account_script(const std::string& day, const std::string& month, int years) {
  std::string script = kCompleteAccount;
  // Must equal the passage in kCompleteAccount character for character; if it is not found, the
  // script goes back unchanged with its own birth date.
  const std::string from =
      "pick('profile-day', '15'); pick('profile-month', '6');"
      " pick('profile-year', String(new Date().getFullYear() - 30));";
  const auto at = script.find(from);
  // The year is worked out in the page from its clock: 12 for `years` in 2030 picks 2018.
  if (at != std::string::npos)
    script.replace(at, from.size(),
                   "pick('profile-day', '" + day + "'); pick('profile-month', '" + month +
                       "'); pick('profile-year', String(new Date().getFullYear() - " + std::to_string(years) + "));");
  return script;
}

// Sends the signing request once per name and page load; a second signature needs another name.
// 'answered' says only that some text came back, be it a signature or an error, so the caller must
// read q[name] to tell.
std::string sign_script(const std::string& name) {
  return "(() => { const q = window.__pq = window.__pq || {}; if (typeof q['" + name +
         "'] === 'string') return 'answered';"
         " if (!q['" +
         name + "_asked']) { q['" + name +
         "_asked'] = true;"
         " fetch('ipc://localhost/sign_ownership_payload', {method: 'POST', headers: {'Content-Type':"
         " 'application/json'}, body: JSON.stringify({payloadHex: '" +
         kResaleOrderHex + "', keyId: 'ephemeral'})}).then(r => r.text()).then(x => { q['" + name +
         "'] = x; }); }"
         " return 'asked'; })()";
}

// Done only when the command answered the JSON text null; any other answer leaves it at 'waiting'.
// The keys carry the locale, so "fr" uses locale_fr and locale_fr_asked, and each locale is asked
// for once per page load.
std::string locale_script(const std::string& locale) {
  return "(() => { const q = window.__pq = window.__pq || {}; const key = 'locale_" + locale +
         "'; if (q[key] === 'null') return 'done'; if (!q[key + '_asked']) { q[key + '_asked'] = true;"
         " fetch('ipc://localhost/set_ui_locale', {method: 'POST', headers: {'Content-Type':"
         " 'application/json'}, body: JSON.stringify({locale: '" +
         locale + "'})}).then(r => r.text()).then(x => { q[key] = x; }); } return 'waiting'; })()";
}

// The order matters: the caller's condition wins over an error on screen, and the PIN goes in
// before the button is tried. Setting a value from script fires no event, so an input event is
// sent for the page to notice it; returning 'pin' then leaves the page until the next run to
// enable the button. The click mark sits on the button itself, so a newly built button can be
// clicked again. The lines to be signed are kept in q.signLines.
std::string sign_prompt_script(const std::string& done) {
  return "(() => { const q = window.__pq = window.__pq || {}; if (" + done +
         ") return 'done';"
         " const e = document.querySelector('[data-testid=error-message]'); if (e) return 'error ' + e.textContent;"
         " const l = document.querySelector('[data-testid=sign-lines]'); if (l) q.signLines = l.textContent.trim();"
         " const s = document.querySelector('[data-testid=sign-secret]');"
         " if (s && s.value !== '246810') { s.value = '246810'; s.dispatchEvent(new Event('input', {bubbles: true}));"
         " return 'pin'; }"
         " const b = document.querySelector('[data-testid=sign-submit]');"
         " if (s && b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
         " return 'signing'; })()";
}

// Takes one step a run: open the account menu, click the first entry whose text contains `label`,
// report 'shown' once the dialog is there, and send Escape on the run after. The separate 'shown'
// gives the caller a moment with the dialog still open.
std::string menu_dialog_script(const std::string& label, const std::string& dialog) {
  return "(() => { const d = document.querySelector('[data-testid=" + dialog +
         "]');"
         " if (d) { if (!d.dataset.pqSeen) { d.dataset.pqSeen = '1'; return 'shown'; }"
         " document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
         " return 'closing'; }"
         " const q = window.__pq = window.__pq || {};"
         " if (q['" +
         dialog +
         "']) return 'closed';"
         " const m = document.querySelector('[data-testid=account-menu]');"
         " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
         " const b = [...m.querySelectorAll('button')].find(b => b.textContent.includes('" +
         label +
         "'));"
         " if (b && !b.disabled) { b.click(); q['" +
         dialog +
         "_asked'] = true; }"
         " return 'waiting'; })()";
}

// While the PIN field is on screen the cart's controls are left alone. Otherwise the balance
// switch is clicked only if its state differs from `use_balance`: with true and no cart-applied
// element it is clicked and 'balance' returned, and the next run looks again. Checkout is thus
// reached only when the two agree or there is no switch.
std::string pay_cart_script(bool use_balance, const std::string& paid) {
  return std::string("(() => { if (") + paid +
         ") return 'paid';"
         " const e = document.querySelector('[data-testid=error-message]'); if (e) return 'error ' + e.textContent;"
         " const s = document.querySelector('[data-testid=sign-secret]');"
         " if (s && s.value !== '246810') { s.value = '246810'; s.dispatchEvent(new Event('input', {bubbles: true}));"
         " return 'pin'; }"
         " const b = document.querySelector('[data-testid=sign-submit]');"
         " if (s && b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); return "
         "'signing'; }"
         " if (s) return 'signing';"
         " const t = document.querySelector('[data-testid=cart-use-balance] button');"
         " const on = document.querySelector('[data-testid=cart-applied]') !== null;"
         " if (t && on !== " +
         (use_balance ? "true" : "false") +
         ") { t.click(); return 'balance'; }"
         " const c = document.querySelector('[data-testid=cart-checkout]');"
         " if (c && !c.disabled && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); return 'checkout'; }"
         " return 'waiting'; })()";
}

// The name must match whole, apart from outer spaces, so "ada" does not find "ada2". The answer is
// the row's data-status, a space and all the row's text.
std::string friend_row_script(const std::string& pseudo) {
  return "(() => { const rows = [...document.querySelectorAll('.pq-friends__row[data-status]')];"
         " const r = rows.find((e) => e.querySelector('.pq-friend-row__name')?.textContent.trim() === '" +
         pseudo + "'); return r ? r.dataset.status + ' ' + r.textContent.trim() : 'waiting'; })()";
}

}  // namespace pq::e2e
