#include "platform/confirm_dialog.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace pq::platform {

rt::Task<ConfirmAnswer> ask_confirm(ConfirmDialogs& dialogs, ConfirmRequest request) {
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

OneQuestionAtATime::OneQuestionAtATime(std::shared_ptr<ConfirmDialogs> dialogs) : dialogs_(std::move(dialogs)) {}

void OneQuestionAtATime::set_dialogs(std::shared_ptr<ConfirmDialogs> dialogs) {
  std::lock_guard lock(mu_);
  dialogs_ = std::move(dialogs);
}

std::shared_ptr<ConfirmDialogs> OneQuestionAtATime::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

rt::Task<ConfirmAnswer> OneQuestionAtATime::ask(ConfirmRequest request) {
  const std::uint64_t generation = generation_.load();
  auto turn = co_await one_at_a_time_.lock();
  if (generation_.load() != generation) co_return ConfirmAnswer::Cancelled;
  const std::shared_ptr<ConfirmDialogs> shown_by = dialogs();
  if (!shown_by) co_return ConfirmAnswer::Failed;
  const ConfirmAnswer answer = co_await ask_confirm(*shown_by, std::move(request));
  if (generation_.load() != generation) co_return ConfirmAnswer::Cancelled;
  co_return answer;
}

void OneQuestionAtATime::user_changed() {
  ++generation_;
  if (auto shown_by = dialogs()) shown_by->dismiss_all();
}

}  // namespace pq::platform
