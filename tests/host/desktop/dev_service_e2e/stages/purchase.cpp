// The purchase stage:
//   purchase     after checkout, a game's Deluxe Edition is bought from
//                the balance: its price on the edition card, in the edition
//                checkout, in the PIN prompt and in the native signing
//                dialog is one amount, the item named, and the balance drops
//                by it; "Redeem a code" takes the demo's product key and
//                adds its game;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string library_answer;
std::string last_pay;
// Set at the top of fill, before the step list, because the edition-card script copies
// edition.game into its text while the list is built. verify later reads the cents and the
// edition's id from it.
EditionToBuy edition;
std::string edition_card;
// edition_total and edition_paying are the two halves of one answer, read in a single poll so that
// both describe the same state of the checkout.
std::string edition_total;
std::string edition_paying;
std::string sign_lines;
std::string balance_before;
std::string balance_after;
// Keeps its "done " or "error " prefix, unlike the other answers, because verify tells success
// from failure by it.
std::string redeemed;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The step lambdas run after fill has returned and capture this by reference, so it has to name
  // the object held by the context. A local copy would be gone by the time edition-signed calls
  // it.
  auto& answer_signing = c.answer_signing;
  // A Deluxe Edition ada lacks; a deposit first so that the balance pays it whole.
  edition = edition_to_buy("ada");
  // Both requests go out while the step list is being built, so the deposit is made and confirmed
  // before balance-before reads the starting balance. Made any later, it would be mixed into the
  // difference verify takes.
  act_as("ada", "POST", "/api/wallet/deposit", R"({"amount":10000})");
  act_as("ada", "POST", "/api/wallet/deposit/confirm", R"({"payment_intent_id":"pi_e2e"})");
  // Reaches the app's own router through the mounted Vue app. A push changes the page without
  // reloading the document, so the flags kept in window.__pq survive it.
  static const std::string router = "document.querySelector('#app').__vue_app__.config.globalProperties.$router";
  // The order matters, since each step starts from the page the one before it left. A script is
  // run again until its lambda returns true, so clicks that must happen once are guarded by a flag
  // in window.__pq or in the element's dataset. edition-balance takes at least two polls when the
  // switch is off: the first flips it and answers "off", a later one presses Purchase and answers
  // "bought".
  steps->steps = {
      c.shell_step("purchase-shell"),
      {"balance-before", main_poll(kStoreBalance,
                                   [&](const std::string& r) {
                                     // rfind with position 0 can match only at the start, so this
                                     // is a prefix test. Any other answer, such as one given
                                     // before the balance is shown, keeps the step polling.
                                     if (r.rfind("balance ", 0) != 0) return false;
                                     balance_before = r.substr(8);
                                     return true;
                                   })},
      // The edition's card on its game's page: the last amount is what it costs now.
      {"edition-card", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                                 " const c = [...document.querySelectorAll('[data-testid=edition]')]"
                                 " .find((e) => e.textContent.includes('Deluxe Edition'));"
                                 " if (c) return 'card ' + c.textContent.replace(/\\s+/g, ' ').trim();"
                                 " if (!q.gamePushed) { q.gamePushed = true; " +
                                     router + ".push('/store/game/" + edition.game +
                                     "'); }"
                                     " return 'waiting'; })()",
                                 [&](const std::string& r) {
                                   // "waiting" is refused here until the card is on the page. The
                                   // script has already collapsed runs of whitespace, so line
                                   // breaks in the markup can't split the text verify searches
                                   // for.
                                   if (r.rfind("card ", 0) != 0) return false;
                                   edition_card = r.substr(5);
                                   return true;
                                 })},
      {"edition-checkout",
       main_poll("(() => { const d = document.querySelector('[data-testid=edition-checkout]');"
                 " const t = d && d.querySelector('[data-testid=edition-total]');"
                 " if (t) return 'total ' + t.textContent.trim() + ' | ' +"
                 " d.querySelector('[data-testid=edition-paying]').textContent.replace(/\\s+/g, ' ').trim();"
                 " const c = [...document.querySelectorAll('[data-testid=edition]')]"
                 " .find((e) => e.textContent.includes('Deluxe Edition'));"
                 " const b = c && c.querySelector('[data-testid=edition-buy]');"
                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("total ", 0) != 0) return false;
                   // For "total $19.99 | Deluxe Edition" the bar is found at 12, so the total is
                   // the 6 characters from 6 and the paying line starts at 15. The first " | " is
                   // the one the script wrote after the total, and a later one would stay in the
                   // paying text.
                   const auto bar = r.find(" | ");
                   edition_total = r.substr(6, bar - 6);
                   edition_paying = r.substr(bar + 3);
                   return true;
                 })},
      // From the balance: the switch on, then "Purchase".
      {"edition-balance",
       main_poll("(() => { const s = document.querySelector('[data-testid=edition-use-balance] [role=switch]')"
                 " ?? document.querySelector('[data-testid=edition-use-balance][role=switch]');"
                 " if (!s) return 'waiting';"
                 " if (s.getAttribute('aria-checked') !== 'true') { s.click(); return 'off'; }"
                 " const b = document.querySelector('[data-testid=edition-purchase]');"
                 " if (b && !b.disabled) { b.click(); return 'bought'; } return 'waiting'; })()",
                 [](const std::string& r) { return r == "bought"; })},
      {"edition-signed", main_poll(sign_prompt_script("!document.querySelector('[data-testid=edition-checkout]')"),
                                   [&](const std::string& r) {
                                     // Called on every poll, before the answer is looked at,
                                     // because the native signing has to be answered while the
                                     // page still waits. The script is given the closing of the
                                     // checkout as its condition, so waiting for "done" first
                                     // would hold up the very thing that leads to it.
                                     answer_signing();
                                     last_pay = r;
                                     return r == "done";
                                   })},
      // The purchase's toast turns to "Added to library" (not, after its
      // time, to "Still processing").
      {"library-toast", main_poll("(() => { const t = document.body.textContent;"
                                  " return t.includes('Added to library') && !t.includes('Adding to library')"
                                  " ? 'added' : 'waiting'; })()",
                                  [](const std::string& r) { return r == "added"; })},
      {"sign-lines", main_poll("window.__pq.signLines || ''",
                               [&](const std::string& r) {
                                 // Any answer ends the step, even the empty text the script gives
                                 // when no lines were recorded. Missing lines then show up as a
                                 // failed check in verify instead of a step that waits.
                                 sign_lines = r;
                                 return true;
                               })},
      {"balance-after", main_poll(kStoreBalance,
                                  [&](const std::string& r) {
                                    // The page can still show the old balance for a while after
                                    // the purchase, so an unchanged text counts as not ready. Only
                                    // a change is asked for here; verify tests that its size is
                                    // right.
                                    if (r.rfind("balance ", 0) != 0 || r.substr(8) == balance_before) return false;
                                    balance_after = r.substr(8);
                                    return true;
                                  })},
      // The demo's product key, typed whole into the first group in lower case.
      {"redeem-open", main_poll(menu_dialog_script("Redeem a code", "redeem-dialog"),
                                [](const std::string& r) { return r == "shown"; })},
      {"redeemed", main_poll("(() => { const d = document.querySelector('[data-testid=redeem-dialog]');"
                             " if (!d) return 'waiting';"
                             " const done = d.querySelector('[data-testid=redeem-done]');"
                             " if (done) return 'done ' + done.textContent.trim();"
                             " const err = d.querySelector('[data-testid=redeem-error]');"
                             " if (err) return 'error ' + err.textContent.trim();"
                             " const g = d.querySelector('[data-testid=redeem-group]');"
                             " const i = g && (g.tagName === 'INPUT' ? g : g.querySelector('input'));"
                             " if (i && !d.dataset.pqTyped) { d.dataset.pqTyped = '1';"
                             " i.value = 'demky-game0-00001-pq2y7-r4ztw';"
                             " i.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; }"
                             " const c = d.querySelector('[data-testid=redeem-continue]');"
                             " if (c && !c.disabled && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                             " const a = d.querySelector('input[data-testid=redeem-accept]');"
                             " if (a && !a.checked) a.click();"
                             " const v = d.querySelector('[data-testid=redeem-activate]');"
                             " if (v && !v.disabled && !v.dataset.pqClicked) { v.dataset.pqClicked = '1'; v.click(); }"
                             " return 'waiting'; })()",
                             [&](const std::string& r) {
                               // An error ends the step as well as a success, so the dialog's own
                               // message reaches verify and is printed there rather than lost in a
                               // wait.
                               if (r.rfind("done ", 0) != 0 && r.rfind("error ", 0) != 0) return false;
                               redeemed = r;
                               return true;
                             })},
      {"library",
       main_poll(call_script("library", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"library-answer", main_poll("window.__pq.library",
                                   [&](const std::string& r) {
                                     library_answer = r;
                                     return true;
                                   })},
  };
}

void verify(StageContext& c) {
  auto& signing_texts = c.signing_texts;
  char shown[32];
  // The cents are padded to two digits: 1905 gives 19 and 5, shown as "19.05", where an unpadded
  // format would give "19.5" and match nothing on the page. The buffer has room for any 64-bit
  // amount.
  std::snprintf(shown, sizeof shown, "%lld.%02lld", edition.cents / 100, edition.cents % 100);
  const std::string price = shown;
  // An empty id stands for no edition found. The later tests that the id is absent would fail too,
  // since find on an empty string returns 0.
  check(!edition.edition.empty(), "the service sells a Deluxe Edition ada lacks (" + edition.game + ")");
  // The dollar sign anchors the front of the amount, so "$19.99" is not found inside "$119.99".
  check(edition_card.find("$" + price) != std::string::npos,
        "the edition's card shows its price $" + price + " (" + edition_card + ")");
  // Compared as cents rather than as text, so the way the total is written doesn't matter.
  check(cents_of(edition_total) == edition.cents, "the edition checkout's total is that price (" + edition_total + ")");
  check(edition_paying.find("Deluxe Edition") != std::string::npos &&
            edition_paying.find(edition.edition) == std::string::npos,
        "the checkout names the edition, not its id (" + edition_paying + ")");
  // The prompt writes the currency after the amount, so the price is searched for without the
  // dollar sign, as in "19.99 USD".
  check(sign_lines.find(price + " USD") != std::string::npos &&
            sign_lines.find("Deluxe Edition") != std::string::npos &&
            sign_lines.find(edition.edition) == std::string::npos,
        "the PIN prompt signs for the price and names the edition (" + sign_lines + ")");
  const bool native_price = std::any_of(signing_texts.begin(), signing_texts.end(), [&](const std::string& t) {
    return t.find("\nAmount: \u2068" + price + " USD\u2069\n") != std::string::npos &&
           t.find("\nItem: \u2068") != std::string::npos && t.find("Deluxe Edition") != std::string::npos &&
           t.find(edition.edition) == std::string::npos;
  });
  // The message is built even when the check passes, so the empty case is needed: back() on an
  // empty vector is undefined.
  check(native_price, "the native signing dialog asks for the same amount and names the edition (" +
                          (signing_texts.empty() ? std::string("no dialog") : signing_texts.back()) + ")");
  // With 10000 before and 8001 after, the drop is 1999 and must equal the edition's cents exactly.
  // The second balance was read before the code was redeemed, so redeeming has no part in it.
  check(cents_of(balance_before) - cents_of(balance_after) == edition.cents,
        "the balance dropped by that amount (" + balance_before + " - " + balance_after + ")");
  check(redeemed.rfind("done ", 0) == 0, "the demo's product key was redeemed (" + redeemed + ")");
  // An answer that doesn't parse or isn't an array counts as 0 games, which fails the check below
  // without touching a missing value.
  auto list = json::parse(library_answer);
  const std::size_t count = list.ok() && list->is_array() ? list->as_array().size() : 0;
  // This is the size of the whole library, so it also depends on what the account owned before
  // this stage. Changing those games means changing this number.
  check(count == 63, "the edition's game and the key's game joined the library (" + std::to_string(count) + " games)");
}

const Registered kRegistered{{.name = "purchase", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
