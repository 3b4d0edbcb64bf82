// The first-sale stage: ada (her device key made by the checkout stage, no
// recovery phrase yet) lists a game on the marketplace: the sale asks for
// the recovery phrase first; the phrase is shown, three of its words given
// back, the e-mail code typed and the new key signed in the native dialog;
// then the same sale goes on at the PIN, the listing is signed natively and
// shows among her listings, and is cancelled again.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string chosen;   // "<asset id>|<title>" of the game put up for sale
std::string asked;    // the question before the phrase, or "pin first"
std::string phrase;   // "<words shown> words, asked <indices>"
std::string saved;    // how the phrase dialog ended
std::string listed;   // "<listing id>|<its row's text>", or what went wrong
std::string removed;  // the listing's cancellation
int dialogs_before_pin = 0;

// Sets a text field as typing does.
constexpr const char* kPut =
    " const put = (e, v) => { e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };";

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  steps->steps = {
      c.shell_step("sale-shell"),
      c.account_step("sale-account"),
      // The marketplace's "List a game", a game that can be listed chosen.
      {"sale-option",
       main_poll("(() => { const q = window.__pq = window.__pq || {};"
                 " const o = [...document.querySelectorAll('[data-testid^=list-option-]')].find(b => !b.disabled);"
                 " if (o && !q.saleChosen) { q.saleChosen = o.dataset.testid.slice(12) + '|' + o.textContent.trim();"
                 "   o.click(); return 'waiting'; }"
                 " if (q.saleChosen) return 'chosen ' + q.saleChosen;"
                 " const l = document.querySelector('[data-testid=list-game]');"
                 " if (l && !document.querySelector('[data-testid=list-dialog]')) { l.click(); return 'waiting'; }"
                 " const m = document.querySelector('[data-testid=rail-marketplace]');"
                 " if (m && !document.querySelector('[data-testid=page-marketplace]')) m.click();"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("chosen ", 0) != 0) return false;
                   chosen = r.substr(7);
                   return true;
                 })},
      // "List": without a recovery phrase the sale asks to save one first.
      {"sale-asked",
       main_poll("(() => { const q = window.__pq;"
                 " if (document.querySelector('[data-testid=list-dialog] [data-testid=pin-input]'))"
                 "   return 'asked pin first';"
                 " const a = document.querySelector('[data-testid=confirm-accept]');"
                 " const d = a && a.closest('[role=dialog], [role=alertdialog], dialog');"
                 " if (a && d && /recovery phrase/i.test(d.textContent)) {"
                 "   const text = d.textContent.replace(/\\s+/g, ' ').trim(); a.click(); return 'asked ' + text; }"
                 " const s = document.querySelector('[data-testid=list-submit]');"
                 " if (s && !s.disabled && document.querySelector('[data-testid=list-prediction]') && !q.saleSubmitted)"
                 " { q.saleSubmitted = true; s.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("asked ", 0) != 0) return false;
                   asked = r.substr(6);
                   return true;
                 })},
      // The phrase shown, "I wrote these words down", the asked words given back.
      {"sale-phrase",
       main_poll(std::string("(() => { const q = window.__pq;") + kPut +
                     " const d = document.querySelector('[data-testid=recovery-dialog]');"
                     " if (!d) return 'waiting for the phrase';"
                     " const shown = [...d.querySelectorAll('[data-testid=recovery-words] li')]"
                     " .map(li => li.querySelectorAll('span')[1]?.textContent.trim() ?? '');"
                     " if (shown.length && shown.every(Boolean)) q.saleWords = shown;"
                     " const w = d.querySelector('[data-testid=recovery-wrote]');"
                     " if (w) { if (!w.disabled) w.click(); return 'waiting'; }"
                     " const fields = [...d.querySelectorAll('[data-testid^=recovery-word-]')];"
                     " if (!fields.length || !q.saleWords) return 'waiting for the words';"
                     " const asked = fields.map(f => Number(f.dataset.testid.slice(14)));"
                     " fields.forEach((f, i) => put(f, q.saleWords[asked[i] - 1]));"
                     " const v = d.querySelector('[data-testid=recovery-verify]'); if (!v) return 'waiting';"
                     " setTimeout(() => v.click(), 50);"
                     " return 'given ' + q.saleWords.length + ' words, asked ' + asked.join(' '); })()",
                 [&](const std::string& r) {
                   if (r.rfind("given ", 0) != 0) return false;
                   phrase = r.substr(6);
                   return true;
                 })},
      // The e-mail code, then the new key's entry signed in the native
      // dialog; the phrase dialog closes.
      {"sale-saved", main_poll(std::string("(() => { const q = window.__pq;") + kPut +
                                   " const d = document.querySelector('[data-testid=recovery-dialog]');"
                                   " if (!d) return 'closed';"
                                   " const e = d.querySelector('[role=alert]');"
                                   " if (e && e.textContent.trim()) q.saleError = e.textContent.trim();"
                                   " const code = d.querySelector('[data-testid=otp-code]');"
                                   " const go = d.querySelector('[data-testid=otp-submit]');"
                                   " if (code && go && !q.saleCoded) { q.saleCoded = true; put(code, '123456');"
                                   "   setTimeout(() => go.click(), 50); }"
                                   " return 'waiting ' + (q.saleError ?? ''); })()",
                               [&, &c = c](const std::string& r) {
                                 c.answer_signing();
                                 if (r != "closed") return false;
                                 saved = r;
                                 dialogs_before_pin = c.signing_dialogs;
                                 return true;
                               })},
      // The same sale goes on at the PIN; the listing is signed natively and
      // joins her listings.
      {"sale-listed",
       main_poll("(() => { const q = window.__pq;"
                 " const want = q.saleChosen.split('|')[0];"
                 " const mine = [...document.querySelectorAll('[data-testid^=my-listing-]')];"
                 " if (q.salePinned && mine.length) return 'listed ' + mine[0].dataset.testid.slice(11) + '|' +"
                 "   mine[0].textContent.replace(/\\s+/g, ' ').trim();"
                 " const l = document.querySelector('[data-testid=list-dialog]');"
                 " const p = l && l.querySelector('[data-testid=pin-input]');"
                 " const u = l && l.querySelector('[data-testid=pin-unlock]');"
                 " const e = l && l.querySelector('[role=alert]');"
                 " if (e && e.textContent.trim()) return 'failed ' + e.textContent.trim();"
                 " if (p && u && !q.salePinned) { q.salePinned = true; p.value = '246810';"
                 "   p.dispatchEvent(new Event('input', {bubbles: true})); setTimeout(() => u.click(), 50); }"
                 " if (!l && !q.salePinned) return 'gone ' + want;"
                 " return 'waiting'; })()",
                 [&, &c = c](const std::string& r) {
                   c.answer_signing();
                   if (r.rfind("listed ", 0) != 0 && r.rfind("failed ", 0) != 0 && r.rfind("gone ", 0) != 0)
                     return false;
                   listed = r;
                   return true;
                 })},
      // Cancelled, so later stages meet the marketplace as seeded.
      {"sale-cancelled", main_poll("(() => { const q = window.__pq;"
                                   " const mine = [...document.querySelectorAll('[data-testid^=my-listing-]')];"
                                   " if (!mine.length) return 'cancelled';"
                                   " const b = mine[0].querySelector('[data-testid^=cancel-listing-]');"
                                   " if (b && !q.saleCancelAsked) { q.saleCancelAsked = true; b.click(); }"
                                   " const a = document.querySelector('[data-testid=confirm-accept]');"
                                   " if (a && q.saleCancelAsked) a.click();"
                                   " return 'waiting'; })()",
                                   [&](const std::string& r) {
                                     if (r != "cancelled") return false;
                                     removed = r;
                                     return true;
                                   })},
  };
}

void verify(StageContext& c) {
  check(!chosen.empty(), "the marketplace offers a game ada can list (" + chosen + ")");
  check(asked.find("recovery phrase") != std::string::npos,
        "without a recovery phrase the sale asks for one first (" + asked + ")");
  check(phrase.rfind("24 words", 0) == 0, "the phrase's 24 words are shown and three given back (" + phrase + ")");
  check(saved == "closed", "the phrase is saved and its dialog closes (" + saved + ")");
  bool key_signed = false;
  for (const auto& t : c.signing_texts) key_signed = key_signed || t.find("account key") != std::string::npos;
  std::string texts;
  for (const auto& t : c.signing_texts) texts += (texts.empty() ? "" : " || ") + t;
  check(dialogs_before_pin >= 1 && key_signed,
        "the recovery key's entry is signed in the native dialog (" + texts + ")");
  const std::string title = chosen.substr(chosen.find('|') + 1);
  check(listed.rfind("listed ", 0) == 0 && listed.find(title) != std::string::npos,
        "once the phrase is saved the sale goes on and lists " + title + " (" + listed + ")");
  check(c.signing_dialogs > dialogs_before_pin, "the listing is signed in the native dialog (" + texts + ")");
  check(removed == "cancelled", "the listing is cancelled again (" + removed + ")");
}

const Registered kRegistered{{.name = "first-sale", .fill = fill, .verify = verify, .limit = 180}};

}  // namespace
}  // namespace pq::e2e
