// The guarantees of held payments over random sequences: payments whose
// answer is answered, lost after the backend charged, or dropped before it
// reached it; the reads failing and coming back; restarts on the same data
// folder; "Check again"; giving a purchase up (the backend deletes it while
// it is open); purchases of other items meanwhile. Whatever the order:
// - no payment reaches the backend for a transaction it already charged,
//   unless the caller was told it was paid (and then it pays no more);
// - a payment is refused because of another hold only when that hold
//   shares one of its items; one of unrelated items is never held up;
// - once the reads answer, checking again and giving up end every hold.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/in_flight.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace pq::api {
namespace {

constexpr int kTransactions = 3;

// Transactions 0 and 1 buy the same item; 2 buys another.
std::vector<std::string> items_of(int t) { return {store_item(t == 2 ? "b" : "a")}; }

enum class Tx { Open, Paid, Deleted };

// The backend: each transaction open until paid once or deleted; its purchase
// list tells paid, open or gone, unless the reads fail.
struct Backend {
  std::mutex mu;
  std::map<int, Tx> tx;
  std::map<int, int> charges;
  std::map<int, int> sent_after_charged;
  bool reads_fail = false;

  Backend() {
    for (int t = 0; t < kTransactions; ++t) tx[t] = Tx::Open;
  }
  // How the answer goes: 0 answered, 1 lost after the charge, 2 dropped on the way.
  ApiResult<std::string> pay(int t, int how) {
    std::lock_guard lock(mu);
    if (tx[t] == Tx::Paid) ++sent_after_charged[t];
    if (how == 2) return make_err(Error::http(502, "{}"));
    if (tx[t] != Tx::Open) return make_err(Error::http(409, R"({"error":"not_open"})"));
    tx[t] = Tx::Paid;
    ++charges[t];
    if (how == 1) return make_err(Error::http(502, "{}"));
    return std::string("paid");
  }
  InFlightGuard::Finding<std::string> read(int t) {
    std::lock_guard lock(mu);
    if (reads_fail) return make_err(Error::http(503, "down"));
    if (tx[t] == Tx::Paid) return std::optional<std::string>("paid");
    if (tx[t] == Tx::Open) return make_err(Error::local(std::string(kOutcomeUnknown)));
    return std::optional<std::string>();
  }
  void give_up(int t) {
    std::lock_guard lock(mu);
    if (tx[t] == Tx::Open) tx[t] = Tx::Deleted;
  }
};

std::string key_of(int t) { return "payment:pt-" + std::to_string(t); }

std::shared_ptr<InFlightGuard> start_guard(const std::filesystem::path& folder, Backend& backend) {
  auto guard = std::make_shared<InFlightGuard>();
  guard->keep_on_disk(folder, [] { return std::optional<std::string>("acct-1"); });
  guard->add_reviver<std::string>("pay", [&backend](const json::Value& params) -> InFlightGuard::FindOut<std::string> {
    const json::Value* t = params.find("t");
    if (!t || !t->is_number()) return {};
    const int n = static_cast<int>(t->as_number().as_f64());
    return [&backend, n]() -> rt::Task<InFlightGuard::Finding<std::string>> { co_return backend.read(n); };
  });
  return guard;
}

RC_GTEST_PROP(HeldPayments, AreSentOnceAndBlockOnlyTheirOwnItems,
              (const std::vector<std::tuple<unsigned, unsigned, unsigned>>& raw_steps)) {
  pq::testing::TempDir dir;
  rt::Runtime runtime({.worker_threads = 2});
  Backend backend;
  auto guard = start_guard(dir.path() / "held", backend);
  std::map<int, bool> told_paid;

  auto pay = [&](int t, int how) {
    InFlightGuard& g = *guard;
    std::function<rt::Task<ApiResult<std::string>>()> send = [&backend, t, how]() -> rt::Task<ApiResult<std::string>> {
      co_return backend.pay(t, how);
    };
    InFlightGuard::FindOut<std::string> find_out = [&backend, t]() -> rt::Task<InFlightGuard::Finding<std::string>> {
      co_return backend.read(t);
    };
    std::function<std::optional<HeldNote>()> note = [t]() {
      json::Value params{json::Object{}};
      params["t"] = json::Value(static_cast<long long>(t));
      return std::optional<HeldNote>(HeldNote{"pay", params, items_of(t)});
    };
    std::optional<ApiResult<std::string>> out;
    auto one = [&]() -> rt::Task<void> {
      out.emplace(
          co_await g.pay_once<std::string>(key_of(t), "pay " + std::to_string(t), "busy", send, find_out, {}, note));
    };
    runtime.block_on(one());
    return std::move(*out);
  };
  auto ask = [&](int t) {
    auto task = guard->ask_held<std::string>(key_of(t));
    return runtime.block_on(std::move(task));
  };

  const auto steps = raw_steps.size() > 40 ? std::vector(raw_steps.begin(), raw_steps.begin() + 40) : raw_steps;
  for (const auto& [op_raw, t_raw, how_raw] : steps) {
    const int t = static_cast<int>(t_raw % kTransactions);
    switch (op_raw % 6) {
      case 0: {
        // The page pays no more once told it was paid.
        if (told_paid[t]) break;
        std::vector<HeldNote> held_before = guard->held_notes();
        auto r = pay(t, static_cast<int>(how_raw % 3));
        if (r.ok()) told_paid[t] = true;
        if (!r.ok() && r.error().text() == kHeldElsewhere) {
          bool shares = false;
          for (const HeldNote& n : held_before) shares = shares || share_an_item(n.items, items_of(t));
          RC_ASSERT(shares);
          RC_ASSERT(t != 2);  // nothing else buys its item
        }
        break;
      }
      case 1:
        guard = start_guard(dir.path() / "held", backend);  // a restart on the same folder
        break;
      case 2: {
        auto settled = guard->settle_held();
        runtime.block_on(std::move(settled));
        break;
      }
      case 3:
        backend.give_up(t);
        ask(t);
        break;
      case 4: {
        std::lock_guard lock(backend.mu);
        backend.reads_fail = !backend.reads_fail;
        break;
      }
      default:
        ask(t);
        break;
    }
    std::lock_guard lock(backend.mu);
    for (int n = 0; n < kTransactions; ++n) {
      RC_ASSERT(backend.charges[n] <= 1);
      RC_ASSERT(backend.sent_after_charged[n] == 0);
    }
  }
  // Once the reads answer, giving up what is still held ends every hold.
  {
    std::lock_guard lock(backend.mu);
    backend.reads_fail = false;
  }
  for (int t = 0; t < kTransactions; ++t) {
    backend.give_up(t);
    ask(t);
  }
  RC_ASSERT(guard->held() == 0u);
}

}  // namespace
}  // namespace pq::api
