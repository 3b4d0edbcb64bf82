#include "account_keys/signing_consent.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "account_crypto/payload_view.hpp"

namespace pq::account_keys {

namespace {

using platform::ConfirmAnswer;

// Shows the dialog and resumes the awaiting task on its own executor.
rt::Task<ConfirmAnswer> ask(platform::ConfirmDialogs& dialogs, platform::ConfirmRequest request) {
  return rt::asio::async_initiate<decltype(rt::asio::use_awaitable), void(ConfirmAnswer)>(
      [&dialogs, request = std::move(request)](auto handler) mutable {
        auto home = rt::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        dialogs.show(std::move(request), [shared, home](ConfirmAnswer answer) {
          rt::asio::post(home, [shared, answer]() mutable { std::move (*shared)(answer); });
        });
      },
      rt::asio::use_awaitable);
}

Status declined() { return make_err(std::string(kDeclinedByUser)); }

}  // namespace

SigningConsent::SigningConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs) : dialogs_(std::move(dialogs)) {}

void SigningConsent::set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs) {
  std::lock_guard lock(mu_);
  dialogs_ = std::move(dialogs);
}

std::shared_ptr<platform::ConfirmDialogs> SigningConsent::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

rt::Task<Status> SigningConsent::confirm(std::string description) {
  const std::uint64_t generation = generation_.load();
  auto turn = co_await one_at_a_time_.lock();
  if (generation_.load() != generation) co_return declined();
  const std::shared_ptr<platform::ConfirmDialogs> shown_by = dialogs();
  if (!shown_by) co_return make_err(std::string("Signing error: No confirmation dialog can be shown"));
  platform::ConfirmRequest request{"Confirm signature", std::move(description), "Sign", "Cancel", "main"};
  const ConfirmAnswer answer = co_await ask(*shown_by, std::move(request));
  if (generation_.load() != generation) co_return declined();
  switch (answer) {
    case ConfirmAnswer::Confirmed:
      co_return Status{};
    case ConfirmAnswer::Cancelled:
      co_return declined();
    case ConfirmAnswer::Failed:
      break;
  }
  co_return make_err(std::string("Signing error: No confirmation dialog can be shown"));
}

void SigningConsent::user_changed() {
  ++generation_;
  {
    std::lock_guard lock(mu_);
    names_.clear();
  }
  if (auto shown_by = dialogs()) shown_by->dismiss_all();
}

void SigningConsent::name_assets(const std::vector<std::pair<std::string, std::string>>& names) {
  std::lock_guard lock(mu_);
  // A long session's purchases keep the names of the latest few hundred.
  if (names_.size() > 512) names_.clear();
  for (const auto& [id, name] : names)
    if (!id.empty() && !name.empty()) names_[id] = name;
}

std::string SigningConsent::named(std::string description, std::string_view asset_id) const {
  const std::string tail = ". Asset " + std::string(asset_id);
  if (asset_id.empty() || !description.ends_with(tail)) return description;
  std::lock_guard lock(mu_);
  const auto found = names_.find(asset_id);
  if (found == names_.end()) return description;
  // The name comes from the backend: shown on one line, nothing disguised.
  description.resize(description.size() - tail.size());
  return description + ": " + account_crypto::displayable_text(found->second);
}

}  // namespace pq::account_keys
