// The checkout stage:
//   checkout     a new start: "Complete your account" takes a birth date and
//                the first-login key setup makes this device's
//                key (its entry signed in the native dialog); the store bar
//                shows the seeded balance; "Add funds" and "Redeem a code"
//                open from the account menu; the cart left by "store" is
//                checked out by card, signed in the native dialog, and the
//                card form loads as a sub-frame; the signed purchase's card
//                confirmation goes out while a page script's wallet payment
//                of a purchase nobody signed is refused; cancelled, it is then paid
//                from the balance, signed again, and the game joins the
//                library;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string library_answer;
std::string message;
std::string hint;
std::string last_pay;
std::string cart_total;
std::string card_answers;  // the card step's payments asked by a page script

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  auto& answer_signing = c.answer_signing;
  steps->steps = {
      c.shell_step("checkout-shell"),
      // The seeded profile lacks a birth date: "Complete your account"
      // comes first, then the key setup.
      c.complete_for_key_step("complete-account"),
      // The first login on this device: a key protected by a PIN.
      c.key_setup_step("key-setup"),
      {"store-balance", main_poll(kStoreBalance,
                                  [&](const std::string& r) {
                                    if (r.rfind("balance ", 0) != 0) return false;
                                    message = r.substr(8);
                                    return true;
                                  })},
      {"deposit-dialog",
       main_poll(menu_dialog_script("Add funds", "deposit-dialog"), [](const std::string& r) { return r == "shown"; })},
      {"deposit-closed", main_poll("document.querySelector('[data-testid=deposit-dialog]') ? (document.dispatchEvent("
                                   "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})), 'open') : 'closed'",
                                   [](const std::string& r) { return r == "closed"; })},
      {"redeem-dialog", main_poll(menu_dialog_script("Redeem a code", "redeem-dialog"),
                                  [](const std::string& r) { return r == "shown"; })},
      {"redeem-closed", main_poll("document.querySelector('[data-testid=redeem-dialog]') ? (document.dispatchEvent("
                                  "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})), 'open') : 'closed'",
                                  [](const std::string& r) { return r == "closed"; })},
      {"cart",
       main_poll("(() => { const t = document.querySelector('[data-testid=cart-total]');"
                 " if (document.querySelector('[data-testid=cart-row]') && t) return 'rows ' + t.textContent.trim();"
                 " if (document.querySelector('[data-testid=cart-empty]')) return 'empty';"
                 " const c = document.querySelector('[data-testid=cart-link]');"
                 " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r == "empty") std::printf("FAIL the cart left by the store stage is empty\n");
                   if (r.rfind("rows ", 0) == 0) cart_total = r.substr(5);
                   return r.rfind("rows ", 0) == 0 || r == "empty";
                 })},
      // By card: the card form's frame loads and tells the page its height.
      {"card-frame", main_poll(pay_cart_script(false,
                                               "(() => { const f = document.querySelector('[data-testid=card-frame]');"
                                               " return f && f.style.height && f.style.height !== '360px'; })()"),
                               [&](const std::string& r) {
                                 answer_signing();
                                 last_pay = r;
                                 return r == "paid";
                               })},
      {"card-frame-shown", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                                     " if (!q.frameShown) { q.frameShown = Date.now(); return 'waiting'; }"
                                     " return Date.now() - q.frameShown > 1500 ? 'shown' : 'waiting'; })()",
                                     [](const std::string& r) { return r == "shown"; })},
      // With the purchase signed, its card confirmation goes out; a wallet
      // payment of a purchase nobody signed is refused natively.
      {"card-confirmed",
       main_poll("(() => { const q = window.__pq = window.__pq || {};"
                 " if (typeof q.forged === 'string' && typeof q.confirmed === 'string')"
                 " return 'done ' + q.forged + ' | ' + q.confirmed;"
                 " if (q.cardAsked) return 'waiting'; q.cardAsked = true;"
                 " const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;"
                 " const id = p._s.get('purchase').quote.payment_transaction_id;"
                 " const ask = (c, b) => fetch('ipc://localhost/' + c, {method: 'POST', headers: {'Content-Type':"
                 " 'application/json'}, body: JSON.stringify(b)}).then(r => r.text());"
                 " ask('complete_wallet_payment', {paymentTransactionId: 'pt-forged'}).then(x => { q.forged = x; });"
                 " ask('confirm_store_payment', {paymentTransactionId: id, confirmationToken: 'tok_e2e'})"
                 " .then(x => { q.confirmed = x; });"
                 " return 'asked'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("done ", 0) != 0) return false;
                   card_answers = r.substr(5);
                   return true;
                 })},
      {"card-cancelled", main_poll("(() => { const b = document.querySelector('[data-testid=payment-cancel]');"
                                   " if (b) { b.click(); return 'waiting'; }"
                                   " return document.querySelector('[data-testid=cart-checkout]') ? 'cart' : 'waiting';"
                                   " })()",
                                   [](const std::string& r) { return r == "cart"; })},
      // From the balance: signed, paid, the cart empties.
      {"wallet-paid", main_poll(pay_cart_script(true, "document.querySelector('[data-testid=cart-empty]') !== null"),
                                [&](const std::string& r) {
                                  answer_signing();
                                  last_pay = r;
                                  return r == "paid";
                                })},
      {"balance-after", main_poll("(() => { const b = document.querySelector('[data-testid=store-balance]');"
                                  " return b ? 'balance ' + b.textContent.trim() : 'waiting'; })()",
                                  [&](const std::string& r) {
                                    if (r.rfind("balance ", 0) != 0 || r.substr(8) == message) return false;
                                    hint = r.substr(8);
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
  auto& signing_dialogs = c.signing_dialogs;
  check(message == "$50.00", "the store bar shows the seeded balance (" + message + ")");
  check(signing_dialogs >= 3, "the key's entry and both purchase signatures passed the native dialog (" +
                                  std::to_string(signing_dialogs) + " dialogs)");
  check(card_answers.find("Payment refused: this is not the purchase open now") != std::string::npos &&
            card_answers.find("\"status\":\"succeeded\"") != std::string::npos,
        "an unsigned purchase's payment was refused, the signed one's card confirmed (" + card_answers + ")");
  // "$50.00" less "$9.99" is "$40.01": the amounts as whole cents.
  auto cents = [](const std::string& money) {
    long long v = 0;
    for (char c : money)
      if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    return v;
  };
  check(!cart_total.empty() && cents(hint) == cents(message) - cents(cart_total),
        "the balance paid the cart's total (" + message + " - " + cart_total + " = " + hint + ")");
  auto list = json::parse(library_answer);
  const std::size_t count = list.ok() && list->is_array() ? list->as_array().size() : 0;
  check(count == 61, "the bought game joined the library (" + std::to_string(count) + " games)");
}

const Registered kRegistered{{.name = "checkout", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
