// The used-copy stage:
//   used-copy    the second seeded user (a fresh start on folders of its
//                own) completes the account, makes a key, puts a used copy
//                from the marketplace in the cart, where it stays the used
//                copy at its listing's price, and pays it from the balance,
//                the native dialog naming it; the plan code "FREE30" then
//                makes her free plan a month of Plus in the Plan section;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string last_pay;
std::string balance_before;
std::string balance_after;
std::string used_price;
std::string used_row;
std::string cart_notice;
std::string plan_before;
std::string plan_after;

void fill(StageContext& c) {
  auto& backend = c.backend;
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  auto& answer_signing = c.answer_signing;
  steps->steps = {
      c.sign_in_click_step("grace-sign-in"),
      {"grace-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                          "(() => { const u = document.getElementById('username');"
                          " if (!u) return 'waiting'; u.value = 'grace'; document.getElementById('submit').click();"
                          " return 'sent'; })()",
                          [](const std::string& r) { return r == "sent"; }}},
      c.shell_step("grace-shell"),
      c.complete_for_key_step("grace-account"),
      c.key_setup_step("grace-key"),
      {"grace-balance", main_poll(kStoreBalance,
                                  [&](const std::string& r) {
                                    if (r.rfind("balance ", 0) != 0) return false;
                                    balance_before = r.substr(8);
                                    return true;
                                  })},
      // The first row she can buy: its listing's price, then "Buy used".
      {"buy-used", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                             " if (q.usedAdded) { const n = document.querySelector('[data-testid=cart-link]');"
                             " return n && n.textContent.includes('(1)') ? 'added ' + q.usedPrice : 'waiting'; }"
                             " const b = [...document.querySelectorAll('[data-testid^=buy-used-]')]"
                             " .find((e) => !e.disabled);"
                             " if (!b) { const r = document.querySelector('[data-testid=rail-marketplace]');"
                             " if (r && !r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
                             " return 'waiting'; }"
                             " q.usedPrice = b.closest('.pq-market__price').querySelector('strong')"
                             ".textContent.trim();"
                             " q.usedAdded = true; b.click(); return 'clicked'; })()",
                             [&](const std::string& r) {
                               if (r.rfind("added ", 0) != 0) return false;
                               used_price = r.substr(6);
                               return true;
                             })},
      {"used-cart",
       main_poll("(() => { const row = document.querySelector('[data-testid=cart-row]');"
                 " const c = document.querySelector('[data-testid=cart-checkout]');"
                 " if (row && c) return 'row ' + row.textContent.replace(/\\s+/g, ' ').trim() + ' | ' +"
                 " (c.disabled ? 'disabled ' : 'enabled ') +"
                 " (document.querySelector('[data-testid=cart-page]').textContent.includes('not available')"
                 " ? 'unsold' : 'sold');"
                 " const l = document.querySelector('[data-testid=cart-link]');"
                 " if (l && !l.dataset.pqClicked) { l.dataset.pqClicked = '1'; l.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("row ", 0) != 0 || r.find("enabled") == std::string::npos) return false;
                   const auto bar = r.find(" | ");
                   used_row = r.substr(4, bar - 4);
                   cart_notice = r.substr(bar + 3);
                   return true;
                 })},
      {"used-paid", main_poll(pay_cart_script(true, "document.querySelector('[data-testid=cart-empty]') !== null"),
                              [&](const std::string& r) {
                                answer_signing();
                                last_pay = r;
                                return r == "paid";
                              })},
      {"grace-balance-after", main_poll(kStoreBalance,
                                        [&](const std::string& r) {
                                          if (r.rfind("balance ", 0) != 0 || r.substr(8) == balance_before)
                                            return false;
                                          balance_after = r.substr(8);
                                          return true;
                                        })},
      // A plan code from the Plan section of the settings: a month of Plus
      // for her free account, which the section then shows.
      {"plan-section", main_poll("(() => { const p = document.querySelector('[data-testid=plan-current]');"
                                 " if (p) return 'plan ' + p.textContent.replace(/\\s+/g, ' ').trim();"
                                 " const t = document.querySelector('[data-testid=settings-tab-plan]');"
                                 " if (t) { if (!t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                                 " return 'waiting'; }"
                                 " const menu = document.querySelector('[data-testid=account-menu]');"
                                 " const item = menu && [...menu.querySelectorAll('button')]"
                                 " .find(b => b.textContent.trim() === 'Settings');"
                                 " if (item) { item.click(); return 'waiting'; }"
                                 " const b = document.querySelector('[data-testid=account-button]');"
                                 " if (b) b.click();"
                                 " return 'waiting'; })()",
                                 [&](const std::string& r) {
                                   if (r.rfind("plan ", 0) != 0) return false;
                                   plan_before = r.substr(5);
                                   return true;
                                 })},
      {"plan-code", main_poll("(() => { const p = document.querySelector('[data-testid=plan-current]');"
                              " const q = window.__pq = window.__pq || {};"
                              " if (q.planRedeemed && p && p.textContent.includes('Granted'))"
                              " return 'plan ' + p.textContent.replace(/\\s+/g, ' ').trim();"
                              " const e = document.querySelector('[data-testid=plan-code-error]');"
                              " if (e) return 'error ' + e.textContent.trim();"
                              " const r = document.querySelector('[data-testid=plan-code-redeem]');"
                              " if (r) { if (!r.disabled && !q.planRedeemed) { q.planRedeemed = true; r.click(); }"
                              " return 'waiting'; }"
                              " const i = document.querySelector('input[data-testid=plan-code-input]');"
                              " if (i && i.value !== 'free30') { i.value = 'free30';"
                              " i.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; }"
                              " const c = document.querySelector('[data-testid=plan-code-check]');"
                              " if (c && !c.disabled && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                              " return 'waiting'; })()",
                              [&](const std::string& r) {
                                if (r.rfind("plan ", 0) != 0 && r.rfind("error ", 0) != 0) return false;
                                plan_after = r;
                                return true;
                              })},
  };
}

void verify(StageContext& c) {
  auto& signing_texts = c.signing_texts;
  check(used_row.find("used") != std::string::npos && used_row.find(used_price) != std::string::npos,
        "the cart holds the used copy at its listing's price " + used_price + " (" + used_row + ")");
  check(cart_notice == "enabled sold",
        "the checkout is open to her, the store sold where she lives (" + cart_notice + ")");
  check(cents_of(balance_before) - cents_of(balance_after) == cents_of(used_price),
        "the balance paid the used copy (" + balance_before + " - " + balance_after + ")");
  const bool native_price = std::any_of(signing_texts.begin(), signing_texts.end(), [&](const std::string& t) {
    return !used_price.empty() &&
           t.find("\nAmount: \u2068" + used_price.substr(1) + " USD\u2069\n") != std::string::npos &&
           t.find("\nItem: ") != std::string::npos && t.find("\nAsset: ") == std::string::npos;
  });
  check(native_price, "the native signing dialog asks for the used copy's price and names it (" +
                          (signing_texts.empty() ? std::string("no dialog") : signing_texts.back()) + ")");
  check(plan_before.find("Free") != std::string::npos && plan_after.find("Plus") != std::string::npos &&
            plan_after.find("Granted until") != std::string::npos,
        "the plan code made her free plan a granted Plus (" + plan_before + " -> " + plan_after + ")");
}

const Registered kRegistered{{.name = "used-copy", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
