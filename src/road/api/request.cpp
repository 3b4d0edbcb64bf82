/*
 * Runs one authenticated exchange as at most two sends, the second only after a 401 and a forced
 * token refresh.
 */
#include "api/request.hpp"

namespace pq::api {

rt::Task<ApiResult<RawApiResponse>> authorized_exchange(SessionAccess& auth, std::string method, std::string path,
                                                        std::optional<json::Value> body, CallLimits limits) {
  std::optional<std::string> token = co_await auth.valid_access_token(false);
  if (!token) co_return make_err(Error::unauthorized());

  // Both sends read the same encoded body.
  const json::Value* body_ptr = body ? &*body : nullptr;
  // A send that fails ends the call here; only an answered 401 leads to the refresh.
  PQ_CO_TRY(auto first, co_await send_with_token(auth, method, path, std::move(*token), body_ptr, limits));
  if (first.status != 401) co_return first;

  std::optional<std::string> fresh = co_await auth.valid_access_token(true);
  if (!fresh) {
    auth.mark_session_lost("unauthorized");
    // No second answer exists here, so the first one's status and body make the error.
    co_return make_err(Error::http(first.status, std::move(first.body)));
  }
  PQ_CO_TRY(auto second, co_await send_with_token(auth, method, path, std::move(*fresh), body_ptr, limits));
  // The second 401 is still handed back as an answer, for the caller to decode.
  if (second.status == 401) auth.mark_session_lost("unauthorized");
  co_return second;
}

namespace detail {

rt::Task<ApiResult<RawApiResponse>> failed_exchange(Error error) { co_return make_err(std::move(error)); }

}  // namespace detail

}  // namespace pq::api
