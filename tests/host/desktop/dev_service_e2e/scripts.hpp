// The page scripts the stages share: each is evaluated in the main
// webview on every poll and answers a short text.
#pragma once

#include <string>

namespace pq::e2e {

// A command called from the page as the web interface calls it, again on
// every poll until `done` (a JavaScript condition on the answer text `t`)
// holds; then "done", and the answer stays in window.__pq[name].
std::string call_script(const std::string& name, const std::string& command, const std::string& done = "true");

// Completes the account (an adult's date of birth) and answers the key setup
// with "Play only for now", so their dialogs leave the pages in view; they
// come a moment after the shell, or not at all.
inline constexpr const char* kCompleteAccount =
    "(() => { const q = window.__pq = window.__pq || {}; q.quietAt = q.quietAt || Date.now();"
    " const d = document.querySelector('[data-testid=complete-account]');"
    " const k = document.querySelector('[data-testid=key-setup-dialog]');"
    " if (!d && !k) return Date.now() - q.quietAt > 3000 ? 'complete' : 'waiting';"
    " q.quietAt = Date.now();"
    " if (k) { const b = k.querySelector('[data-testid=key-setup-play-only]');"
    " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } return 'waiting'; }"
    " if (d.dataset.pqSent) return 'waiting';"
    " const pick = (id, value) => { const s = d.querySelector('select[data-testid=' + id + ']')"
    " ?? d.querySelector('[data-testid=' + id + '] select');"
    " const o = [...s.options].find((o) => o.value === value) ?? s.options[s.options.length - 1];"
    " s.value = o.value; s.dispatchEvent(new Event('change')); };"
    " pick('profile-day', '15'); pick('profile-month', '6');"
    " pick('profile-year', String(new Date().getFullYear() - 30));"
    " d.dataset.pqSent = '1';"
    " setTimeout(() => d.querySelector('[data-testid=profile-continue]').click(), 100);"
    " return 'waiting'; })()";

// kCompleteAccount with another birth date: `day` and `month`, `years` ago.
std::string complete_account_script(const std::string& day, const std::string& month, int years);

// A resale order as the backend prepares one, for signing from the page.
inline constexpr const char* kResaleOrderHex =
    "01000009"
    "1111111111111111111111111111111122222222222222222222222222222222"
    "3333333333333333333333333333333300000000000000004444444444444444"
    "444444444444444444444444444444444444444444444444"
    "0043"
    "0000000000000000000000000000000000000000000003e800000000000009c4"
    "0000000000000000555344000000000000000000000000000000000000000000"
    "000000";

// Asks the native side to sign the resale order with this session's key,
// once; the answer stays in window.__pq[name].
std::string sign_script(const std::string& name);

// Tells the native side the interface's language, as the web interface
// does when it changes, once; then "done".
std::string locale_script(const std::string& locale);

// The PIN of the checkout's key typed into the purchase's signing prompt
// and sent, once; `done` is a JavaScript condition that ends the step. The
// prompt's lines are kept in window.__pq.signLines.
std::string sign_prompt_script(const std::string& done);

// The first-login steps of an account on a new device: "Complete your
// account" takes a birth date, then the key setup makes a key with the PIN
// 246810; `answer_signing` answers the native dialog of the key's entry.
inline constexpr const char* kCompleteForKey =
    "(() => { const d = document.querySelector('[data-testid=complete-account]');"
    " if (!d) { if (document.querySelector('[data-testid=key-setup-dialog]')) return 'done';"
    // A start with a kept session offers no first-login setup (only a
    // sign-in does): the user sets the keys up from Settings → Security.
    " const q = window.__pq = window.__pq || {}; q.noKey = (q.noKey || 0) + 1; if (q.noKey < 10) return 'waiting';"
    " const up = [...document.querySelectorAll('[data-testid=account-keys] button')]"
    " .find(b => b.textContent.trim() === 'Set up account keys');"
    " if (up) { up.click(); return 'waiting'; }"
    " const t = document.querySelector('[data-testid=settings-tab-security]');"
    " if (t) { t.click(); return 'waiting'; }"
    " const m = document.querySelector('[data-testid=account-menu]');"
    " const item = m && [...m.querySelectorAll('button')].find(b => b.textContent.trim() === 'Settings');"
    " if (item) { item.click(); return 'waiting'; }"
    " document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
    " const sel = (id) => { const e = d.querySelector('[data-testid=' + id + ']');"
    " return e && (e.tagName === 'SELECT' ? e : e.querySelector('select')); };"
    " const set = (id, pick) => { const s = sel(id); const o = s && [...s.options].find(pick);"
    " if (o && s.value !== o.value) { s.value = o.value;"
    " s.dispatchEvent(new Event('change', {bubbles: true})); } };"
    " set('profile-year', (o) => o.value === '1990'); set('profile-month', (o) => o.value !== '');"
    " set('profile-day', (o) => o.value !== '');"
    " const b = d.querySelector('[data-testid=profile-continue]');"
    " if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
    " return 'filling'; })()";

inline constexpr const char* kKeySetup =
    "(() => { const q = window.__pq = window.__pq || {};"
    " const d = document.querySelector('[data-testid=key-setup-dialog]');"
    " if (!d) { const c = q.keySeen && document.querySelector('[data-testid=settings-close]');"
    " if (c) { c.click(); return 'closing'; } return q.keySeen ? 'keyed' : 'waiting'; } q.keySeen = true;"
    " const s = d.querySelector('[data-testid=key-setup-software]'); if (s) { s.click(); return 'chosen'; }"
    " const p = d.querySelector('[data-testid=pin-input]');"
    " const n = d.querySelector('[data-testid=pin-next]');"
    " if (p && p.value !== '246810') { p.value = '246810'; p.dispatchEvent(new Event('input', {bubbles:"
    " true})); return 'pin'; }"
    " if (n && !n.disabled) { n.click(); p.value = ''; return 'next'; }"
    " return 'working'; })()";

// Opens the account menu and presses the item labelled `label` until the
// dialog `dialog` (a test id) shows; then closes it with Escape.
std::string menu_dialog_script(const std::string& label, const std::string& dialog);

// One step of paying the cart: checkout, then the PIN of the purchase
// signature; `paid` is a JavaScript condition that ends it.
std::string pay_cart_script(bool use_balance, const std::string& paid);

inline constexpr const char* kClickSignIn =
    "(() => { const b = document.querySelector('[data-testid=sign-in]');"
    " if (!b || b.disabled) return 'waiting'; b.click(); return 'clicked'; })()";

// The store bar's balance, once the store is open: "balance <amount>".
inline constexpr const char* kStoreBalance =
    "(() => { const b = document.querySelector('[data-testid=store-balance]');"
    " if (b && /[0-9]/.test(b.textContent)) return 'balance ' + b.textContent.trim();"
    " const r = document.querySelector('[data-testid=rail-store]');"
    " if (r && !r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
    " return 'waiting'; })()";

inline constexpr const char* kShell = "document.querySelector('[data-testid=side-rail]') ? 'shell' : 'waiting'";

// Opens the card menu of a library item, where another launcher's game keeps
// its actions (a menu already open stays as it is), and the sync action of
// a game's card menu, opened for it.
inline constexpr const char* kMenuFor =
    " const menuFor = (li) => { if (!li || document.querySelector('[data-testid=library-context-menu]')) return;"
    " const r = li.getBoundingClientRect(); li.dispatchEvent(new MouseEvent('contextmenu',"
    " {bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20})); };"
    " const syncAction = (key) => { menuFor(document.querySelector('[data-testid=\"library-item-' + key + '\"]'));"
    " return document.querySelector('[data-testid=\"library-sync-action-' + key + '\"]'); };";

// The question a launch link raised ("Launch …?"), answered Cancel:
// "asked <its title>".
inline constexpr const char* kLaunchQuestion =
    "(() => { const b = document.querySelector('[data-testid=confirm-accept]');"
    " const d = b && b.closest('[role=dialog],[role=alertdialog]');"
    " if (!d) return 'waiting';"
    " const title = (d.querySelector('h2,h1,[id$=title]') || d).textContent.trim();"
    " const cancel = [...d.querySelectorAll('button')].find(x => x !== b && x.textContent.trim() === "
    "'Cancel');"
    " if (cancel) cancel.click(); return 'asked ' + title; })()";
// "Install" on the game page shown pressed until it offers "Play":
// "installed".
inline constexpr const char* kInstalled =
    "(() => { const b = document.querySelector('[data-testid=game-primary]');"
    " if (!b) return 'waiting'; const text = b.textContent.trim();"
    " if (text === 'Play') return 'installed';"
    " if (text === 'Install' && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
    " return 'waiting ' + text; })()";
// The sign-in page's message once "Sign in" can be pressed again:
// "message <text>".
inline constexpr const char* kSignInMessage =
    "(() => { const m = document.querySelector('[data-testid=login-message]');"
    " return m && !document.querySelector('[data-testid=sign-in]').disabled"
    " ? 'message ' + m.textContent.trim() : 'waiting'; })()";
inline constexpr const char* kLoginPage = "document.querySelector('[data-testid=login-page]') ? 'login' : 'waiting'";

// The friend row of that pseudo on the friends page, as "<status> <text>".
std::string friend_row_script(const std::string& pseudo);

// Draws the cached library's covers over the page and answers once every
// picture has loaded: "<count> <loaded>".
inline constexpr const char* kDrawCovers = R"js((() => {
  const list = JSON.parse(window.__pq.cached);
  let grid = document.getElementById('pq-e2e-covers');
  if (!grid) {
    grid = document.createElement('div');
    grid.id = 'pq-e2e-covers';
    grid.style.cssText = 'position:fixed;left:80px;top:48px;right:0;bottom:0;overflow:hidden;display:grid;' +
      'grid-template-columns:repeat(6,1fr);grid-auto-rows:max-content;align-content:start;gap:10px;' +
      'padding:16px;background:#0d0f14;z-index:9999';
    for (const e of list) {
      const card = document.createElement('figure');
      card.style.cssText = 'margin:0;color:#dde;font:12px sans-serif';
      const img = document.createElement('img');
      img.src = e.game.main_image; img.style.cssText = 'width:100%;aspect-ratio:460/215;border-radius:6px;display:block';
      const cap = document.createElement('figcaption'); cap.textContent = e.game.title;
      card.append(img, cap); grid.append(card);
    }
    document.body.append(grid);
  }
  const imgs = [...grid.querySelectorAll('img')];
  const loaded = imgs.filter(i => i.complete && i.naturalWidth === 460).length;
  return imgs.every(i => i.complete) ? imgs.length + ' ' + loaded : 'waiting';
})())js";

}  // namespace pq::e2e
