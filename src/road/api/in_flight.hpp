#pragma once
// One call at a time per payment or per account: a second call while the
// first is on its way either joins it (the same call: one request, the same
// answer for both) or is refused with the caller's text (a different call
// under the same key). Keys are free text a feature chooses ("payment:<id>",
// "purchase:<account>"), so several features share one guard. It belongs to
// the signed-in user and is emptied when that user changes.
//
//   auto start = [&]() { return send_payment(...); };
//   co_return co_await guard.run<Answer>(key, call_text, busy_text, start);
//
// A payment also keeps its outcome when its answer is lost (pay_once): the
// reads the backend answers tell whether it was carried out, and while they
// cannot tell, the payment is held: a later equal call asks them again
// instead of paying a second time, and the hold blocks only what it could
// be confused with: a call under its key, and a call that shares one of its
// items (the same store item, the wallet's balance). Every other payment
// and purchase goes on. With a folder (keep_on_disk) a payment's hold is
// written there, per account, before its request leaves and removed once
// its outcome is known, so a run killed meanwhile leaves it to the next run,
// which finds it out (the reads a reviver gives for its kind) before a
// payment it blocks starts. The file holds digests of the keys and calls,
// the paying command's name, what its reads compare with and its items: no
// token, code or secret.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "json/value.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace pq::api {

// The text of a payment whose answer was lost and whose outcome is not known yet.
inline constexpr std::string_view kOutcomeUnknown =
    "The payment was sent but its answer was lost, and whether it went through is not known yet. "
    "It is not sent again until that is known.";

// The text of a payment or purchase not sent because an earlier payment of
// the same items (or the same balance) is held with an outcome not known yet.
inline constexpr std::string_view kHeldElsewhere =
    "This was not sent: an earlier payment of the same items is waiting for its outcome, which is not known yet. "
    "Check that purchase again, or give it up, first.";

// The text of a payment not sent because what would find out a lost answer
// could not be read before it (a top-up's balance before it).
inline constexpr std::string_view kNotReadBefore =
    "The payment was not sent: what would tell whether it went through could not be read first. Nothing was "
    "charged; try again in a moment.";

// Items a hold blocks beside its own key: the wallet's balance (a top-up
// and a wallet payment are found out by it), and a store item by its id
// ("asset:" and the id; "asset:*" when the items could not be known, which
// shares an item with every store item).
inline constexpr std::string_view kWalletItem = "wallet";
inline constexpr std::string_view kAnyStoreItem = "asset:*";
std::string store_item(std::string_view id);
bool share_an_item(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The text of a held payment the backend's reads show was not carried out.
inline constexpr std::string_view kNotCarriedOut =
    "The payment did not go through: the store shows it was not carried out, and nothing was charged. It can be "
    "made again.";

// The text of a payment not sent because its hold could not be written.
inline constexpr std::string_view kHoldNotWritten =
    "The payment was not sent: this computer could not record it before sending it, so a lost answer could not "
    "be found out after a restart.";

// What the disk keeps of a held payment: which reads find it out (`kind`,
// the paying command's name, which a reviver answers to) and what they
// compare with (`params`). Never a token, code or other secret.
struct HeldNote {
  std::string kind;
  json::Value params;
  // What the hold blocks beside its own key (share_an_item).
  std::vector<std::string> items = {};
};

// What a question about one held payment found (ask_held).
enum class HeldEnd {
  None,     // nothing is held under that key
  Unknown,  // still not known: the hold stays
  Made,     // it was carried out: the hold ended
  NotMade,  // it was not: the hold ended
};

class InFlightGuard {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::api::InFlightGuard";

  // Runs `start` unless a call is already on its way under `key`: the same
  // `call` then waits for that one's answer, another gets `busy_text`.
  template <class T>
  rt::Task<ApiResult<T>> run(std::string key, std::string call, std::string busy_text,
                             std::function<rt::Task<ApiResult<T>>()> start) {
    std::shared_ptr<Flight> flight;
    bool joined = false;
    {
      std::lock_guard lock(mu_);
      auto found = flights_.find(key);
      if (found != flights_.end()) {
        if (found->second->call != call) co_return make_err(Error::local(std::move(busy_text)));
        flight = found->second;
        joined = true;
      } else {
        flight = std::make_shared<Flight>();
        flight->call = std::move(call);
        flights_.emplace(key, flight);
      }
    }
    if (joined) {
      // A plain pointer: the compiler destroys a closure that owns a
      // shared_ptr twice when it is a temporary of a co_await expression.
      Flight* joined_flight = flight.get();
      auto park = [joined_flight](rt::detail::Waiter& w) {
        std::lock_guard lock(joined_flight->mu);
        if (joined_flight->done) return true;
        joined_flight->waiters.push_back(std::move(w));
        return false;
      };
      co_await rt::detail::wait_until_woken(park);
      co_return *std::static_pointer_cast<const ApiResult<T>>(flight->outcome);
    }
    std::shared_ptr<const ApiResult<T>> outcome;
    try {
      outcome = std::make_shared<const ApiResult<T>>(co_await start());
    } catch (const std::exception& e) {
      outcome = std::make_shared<const ApiResult<T>>(make_err(Error::local(e.what())));
    }
    finish(key, flight, outcome);
    co_return *outcome;
  }

  // What the reads tell of a payment whose answer was lost: its answer when
  // it was carried out, none when it was not; an error while they cannot tell.
  template <class T>
  using Finding = ApiResult<std::optional<T>>;
  template <class T>
  using FindOut = std::function<rt::Task<Finding<T>>()>;

  // What a payment reads just before it is sent; a failure ends the call
  // with that error and nothing is sent.
  using Before = std::function<rt::Task<ApiStatus>()>;

  // A payment sent at most once under `key` (run's rules), whose lost
  // answer is found out: `before` (may be empty) reads what `find_out`
  // compares with, just before the payment is sent (when it cannot, nothing
  // is sent); after an answer that may have been lost
  // (Error::may_have_taken_effect) `find_out` reads whether it was carried
  // out, and the call answers that. While it cannot tell, the call fails
  // with kOutcomeUnknown and the payment is held: an equal call asks again
  // and answers what it then finds instead of sending (kNotCarriedOut when
  // it was not made: only a call after that sends), another call under the
  // key or one sharing an item of the note first waits for an answer to it
  // (kHeldElsewhere while there is none); other calls are not held up.
  // With a `note` and a folder, the hold is on disk from just before the
  // request leaves (it is not sent when that write fails) until its outcome
  // is known; `note` may be made after `before` ran (it reads what that read).
  template <class T>
  rt::Task<ApiResult<T>> pay_once(std::string key, std::string call, std::string busy_text,
                                  std::function<rt::Task<ApiResult<T>>()> send, FindOut<T> find_out, Before before = {},
                                  std::function<std::optional<HeldNote>()> note = {}) {
    std::function<rt::Task<ApiResult<T>>()> start = [this, key, call, send, find_out, before, note]() {
      return settle_then_send<T>(this, key, call, send, find_out, before, note);
    };
    auto task = run<T>(key, call, std::move(busy_text), std::move(start));
    co_return co_await std::move(task);
  }

  // Held outcomes go to files below `folder` (one per account, named by a
  // digest of its id); `account` tells the signed-in account (none: signed
  // out). Before that, holds live in memory only.
  void keep_on_disk(std::filesystem::path folder, std::function<std::optional<std::string>()> account);

  // The reads that find out a held payment of `kind` left on disk by an
  // earlier run, made from its note's params (an empty function when they
  // do not do: then only an equal call asks, with its own reads).
  template <class T>
  void add_reviver(std::string kind, std::function<FindOut<T>(const json::Value& params)> make) {
    Revive revive = [make](const json::Value& params) -> Ask {
      FindOut<T> find_out = make(params);
      if (!find_out) return {};
      return [find_out]() { return ask_again<T>(find_out); };
    };
    std::lock_guard lock(mu_);
    revivers_.insert_or_assign(std::move(kind), std::move(revive));
  }

  // The note's params of the payment held under `key`, when one is (what a
  // paying command's reads compare with after a restart).
  std::optional<json::Value> held_params(const std::string& key);

  // Asks again about every held payment but `except`'s: true when none is
  // left unknown. A hold only an equal call can ask about is left to it.
  rt::Task<bool> settle_held(std::string except = {});

  // Asks again about the held payments that share an item with `items`:
  // true when none of them is left unknown (a purchase of those items
  // opens only then). Other holds are not asked about.
  rt::Task<bool> settle_blocking(std::vector<std::string> items);

  // The notes of the payments held now (their kind, params and items).
  std::vector<HeldNote> held_notes();

  // Asks about the payment held under `key` now, with `ask` (its own
  // question when empty), while no other question about it runs: what is
  // found ends the hold (an equal call then answers it once, as pay_once
  // would have, after a restart too), Unknown keeps it. The page's "Check
  // again" asks so, and so does giving a purchase up once the backend
  // deleted it (its reads then show it gone: not made).
  template <class T>
  rt::Task<HeldEnd> ask_held(std::string key, FindOut<T> ask = {}) {
    const std::string digested = digest(key);
    const Owner who = owner();
    auto claimed = claim(digested);
    std::optional<Held> held = co_await std::move(claimed);
    if (!held) co_return HeldEnd::None;
    Ask question = ask ? Ask([ask]() { return ask_again<T>(ask); }) : held->ask;
    if (!question) {
      release_held(digested, false, who);
      co_return HeldEnd::Unknown;
    }
    auto asked = question();
    std::optional<std::shared_ptr<const void>> known = co_await std::move(asked);
    release_held(digested, known.has_value(), who,
                 known ? std::optional<Settled>(Settled{held->call, *known}) : std::nullopt);
    if (!known) co_return HeldEnd::Unknown;
    mark_found(digested, who, bool(*known));
    co_return *known ? HeldEnd::Made : HeldEnd::NotMade;
  }

  // How many payments are held with an unknown outcome.
  std::size_t held();

  // Asks again about the held payments on a schedule for the guard's life:
  // first 2 s after the start (at most `first`), then every `first` while
  // none is held, at intervals doubling up to `longest` while the same ones
  // stay unknown (back to `first` whenever the holds change). A hold thus
  // ends soon after the backend's reads answer, with no call and no restart.
  static rt::Task<void> keep_asking(std::weak_ptr<InFlightGuard> guard, std::chrono::milliseconds first,
                                    std::chrono::milliseconds longest);

  // The signed-in user changed: calls on their way finish for those waiting
  // on them, held outcomes are forgotten here (a user's file stays for that
  // user's next sign-in), and later calls start afresh.
  void clear();

  // How many calls are on their way.
  std::size_t size();

 private:
  // The question that finds out (none: still unknown; a null answer: not
  // carried out; else the call's answer).
  using Ask = std::function<rt::Task<std::optional<std::shared_ptr<const void>>>()>;
  using Revive = std::function<Ask(const json::Value& params)>;

  // A held payment, by the digest of its key: its call's digest, the
  // question (empty: only an equal call asks) and its note (an empty kind:
  // not on disk).
  struct Held {
    std::string call;
    Ask ask;
    HeldNote note;
    bool asking = false;  // a call or the schedule is asking about it now
  };
  // An outcome found while no call waited for it (a null answer: not
  // carried out): an equal call answers it once.
  struct Settled {
    std::string call;
    std::shared_ptr<const void> answer;
  };

  template <class T>
  static rt::Task<std::optional<std::shared_ptr<const void>>> ask_again(FindOut<T> find_out) {
    auto task = find_out();
    Finding<T> found = co_await std::move(task);
    if (!found.ok()) co_return std::nullopt;
    if (!*found) co_return std::shared_ptr<const void>();
    co_return std::shared_ptr<const void>(std::make_shared<const T>(std::move(**found)));
  }

  template <class T>
  static rt::Task<ApiResult<T>> settle_then_send(InFlightGuard* self, std::string plain_key, std::string plain_call,
                                                 std::function<rt::Task<ApiResult<T>>()> send, FindOut<T> find_out,
                                                 Before before, std::function<std::optional<HeldNote>()> note) {
    const std::string key = digest(plain_key);
    const std::string call = digest(plain_call);
    // Held outcomes are the signed-in user's: a payment that ends after a
    // user change holds nothing for the next user (its file keeps it).
    const Owner owner = self->owner();
    if (std::optional<std::shared_ptr<const void>> found = self->take_settled(key, call)) {
      self->unrecord(key, owner);
      if (*found) co_return *std::static_pointer_cast<const T>(*found);
      co_return make_err(Error::local(std::string(kNotCarriedOut)));
    }
    // This payment's own earlier outcome first: an equal call answers it.
    auto claimed = self->claim(key);
    if (std::optional<Held> held = co_await std::move(claimed)) {
      Ask ask = held->ask ? held->ask : Ask([find_out]() { return ask_again<T>(find_out); });
      auto asked = ask();
      std::optional<std::shared_ptr<const void>> known = co_await std::move(asked);
      self->release_held(key, known.has_value(), owner);
      if (!known) co_return make_err(Error::local(std::string(kOutcomeUnknown)));
      self->unrecord(key, owner);
      if (held->call == call) {
        if (*known) co_return *std::static_pointer_cast<const T>(*known);
        // Asking about a payment never makes it: the same payment again
        // answers that it was not made, and only a later one sends.
        co_return make_err(Error::local(std::string(kNotCarriedOut)));
      }
      // Another call under that key (carried out or not: the backend
      // refuses a second payment itself): this one goes out.
    }
    if (before) {
      auto read = before();
      ApiStatus was_read = co_await std::move(read);
      if (!was_read.ok()) co_return make_err(std::move(was_read).error());
    }
    std::optional<HeldNote> kept = note ? note() : std::nullopt;
    // Only a hold of the same items holds this one up.
    if (kept && !kept->items.empty()) {
      auto others = self->settle_blocking(kept->items);
      if (!co_await std::move(others)) co_return make_err(Error::local(std::string(kHeldElsewhere)));
    }
    if (kept && !self->record(key, call, *kept, owner)) co_return make_err(Error::local(std::string(kHoldNotWritten)));
    auto sent = send();
    ApiResult<T> first = co_await std::move(sent);
    if (first.ok() || !first.error().may_have_taken_effect()) {
      if (kept) self->unrecord(key, owner);
      co_return first;
    }
    auto asked = find_out();
    Finding<T> found = co_await std::move(asked);
    if (found.ok()) {
      if (kept) self->unrecord(key, owner);
      if (*found) co_return std::move(**found);
      co_return first;  // the backend did not do it
    }
    Ask ask = [find_out]() { return ask_again<T>(find_out); };
    self->hold(key, Held{call, std::move(ask), kept.value_or(HeldNote{}), false}, owner);
    co_return make_err(std::move(first).error().with_text(std::string(kOutcomeUnknown)));
  }

  // Whose holds a call works with: the user generation it began in, and the
  // account whose file it writes (none: memory only).
  struct Owner {
    std::uint64_t user = 0;
    std::optional<std::string> account;
  };

  static std::string digest(std::string_view text);
  // Asks about the holds under `keys` (digests) one by one: true when each is known.
  rt::Task<bool> settle_keys(std::vector<std::string> keys, Owner who);
  // Loads the signed-in account's file first when it is not loaded yet.
  Owner owner();
  // A copy of the hold under `key`, marked as being asked about; none when
  // there is none, or (`busy`) when another is asking about it already.
  std::optional<Held> claim_held(const std::string& key, bool& busy);
  // claim_held, waiting while another asks (that ask may end the hold).
  rt::Task<std::optional<Held>> claim(std::string key);
  // The ask ended: a `known` outcome ends the hold (what was found kept for
  // an equal call, in the same step), else it waits again.
  void release_held(const std::string& key, bool known, const Owner& owner,
                    std::optional<Settled> settled = std::nullopt);
  std::optional<std::shared_ptr<const void>> take_settled(const std::string& key, const std::string& call);
  // Holds it unless the user changed since `owner` was read.
  void hold(std::string key, Held held, const Owner& owner);
  // The disk's part: the hold written (false when that failed) or removed.
  bool record(const std::string& key, const std::string& call, const HeldNote& note, const Owner& owner);
  void unrecord(const std::string& key, const Owner& owner);
  // An outcome found with no call waiting stays on disk, marked found, until
  // an equal call takes it: a restart before then cannot send it again (a
  // payment found made is asked about again then, one found not made is
  // answered so).
  void mark_found(const std::string& key, const Owner& owner, bool made);
  std::filesystem::path file_of(const std::string& account) const;

  struct Flight {
    std::string call;
    std::mutex mu;
    bool done = false;
    std::shared_ptr<const void> outcome;
    rt::detail::WaitQueue waiters{mu};
  };
  void finish(const std::string& key, const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> outcome);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
  std::map<std::string, Held, std::less<>> held_;
  std::map<std::string, Settled, std::less<>> settled_;
  std::map<std::string, Revive, std::less<>> revivers_;
  std::uint64_t user_generation_ = 0;  // counts clear()
  std::uint64_t changes_ = 0;          // counts holds made and ended
  std::filesystem::path folder_;
  std::function<std::optional<std::string>()> account_;
  std::optional<std::string> loaded_for_;  // whose file held_ holds
  std::mutex disk_mu_;                     // one read-change-write of a file at a time
};

}  // namespace pq::api
