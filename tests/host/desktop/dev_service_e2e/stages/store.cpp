// The store stage:
//   store        a new start lands on the shell; the store home shows its
//                featured game, whose page opens, and "Add to cart" puts the
//                base game into the cart;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string covers;
std::string message;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  steps->steps = {
      c.shell_step("store-shell"),
      {"store-home", main_poll("(() => { if (document.querySelector('[data-testid=featured]')) return 'home';"
                               " const b = document.querySelector('[data-testid=rail-store]');"
                               " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                               " return 'waiting'; })()",
                               [](const std::string& r) { return r == "home"; })},
      // Once the owned list is in (some cards read as owned), a game ada
      // does not own opens.
      {"game-page", main_poll("(() => { if (document.querySelector('[data-testid=game-title]')) return 'page';"
                              " const cards = [...document.querySelectorAll('[data-testid=game-card]')];"
                              " if (!cards.some((c) => c.querySelector('[data-testid=owned-badge]')))"
                              " return 'waiting';"
                              " const c = cards.find((c) => !c.querySelector('[data-testid=owned-badge]'));"
                              " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                              " return 'waiting'; })()",
                              [](const std::string& r) { return r == "page"; })},
      {"game-images", main_poll("(() => { const i = document.querySelector('.game-store img.info-cover');"
                                " return i && i.complete ? 'drawn ' + i.naturalWidth : 'waiting'; })()",
                                [&](const std::string& r) {
                                  if (r.rfind("drawn ", 0) != 0) return false;
                                  covers = r.substr(6);
                                  return true;
                                })},
      {"added-to-cart", main_poll("(() => { const n = document.querySelector('[data-testid=cart-link]');"
                                  " if (n && n.textContent.includes('(1)')) return 'added';"
                                  " const b = document.querySelector('[data-testid=add-to-cart]');"
                                  " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                  " return 'waiting'; })()",
                                  [](const std::string& r) { return r == "added"; })},
      // The review verdicts are emoji: drawn in colour only when the system
      // has a colour emoji font.
      {"reviews",
       main_poll("(() => { const r = document.querySelector('[data-testid=reviews]');"
                 " if (!r) return 'waiting';"
                 " if (!r.dataset.pqShown) { r.dataset.pqShown = '1'; r.scrollIntoView(); return 'waiting'; }"
                 " const c = document.createElement('canvas'); c.width = c.height = 40;"
                 " const g = c.getContext('2d'); g.font = '32px sans-serif'; g.textBaseline = 'top';"
                 " g.fillText('\\u{1F44D}', 2, 2);"
                 " const d = g.getImageData(0, 0, 40, 40).data; let coloured = 0;"
                 " for (let i = 0; i < d.length; i += 4)"
                 " if (d[i + 3] && (Math.abs(d[i] - d[i + 1]) > 40 || Math.abs(d[i + 1] - d[i + 2]) > 40))"
                 " ++coloured;"
                 " return 'emoji ' + coloured; })()",
                 [&](const std::string& r) {
                   if (r.rfind("emoji ", 0) != 0) return false;
                   message = r.substr(6);
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(!covers.empty() && covers != "0", "the game page's cover drew from the service (width " + covers + ")");
  check(!message.empty() && message != "0", "the review verdict emoji drew in colour (" + message + " pixels)");
}

const Registered kRegistered{{.name = "store", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
