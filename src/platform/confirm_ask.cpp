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

}  // namespace pq::platform
