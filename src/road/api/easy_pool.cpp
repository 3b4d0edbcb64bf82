#include "api/easy_pool.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "api/http_client.hpp"

namespace pq::api::detail {

namespace {

void* curl_malloc(std::size_t size) { return std::malloc(size); }
void curl_free_block(void* block) { std::free(block); }
char* curl_strdup(const char* text) { return ::strdup(text); }
void* curl_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace

// libcurl's global set-up (TLS library and its configuration) runs with the
// first transfer, not when a client is made at start-up. Its memory comes from
// the C library, grown through detail::regrow_block.
void ensure_curl_global_init() {
  static std::once_flag global_init;
  std::call_once(global_init, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curl_malloc, &curl_free_block, &detail::regrow_block, &curl_strdup,
                         &curl_calloc);
  });
}

EasyPool::Taken EasyPool::take(const HandleSetup& setup) {
  ensure_curl_global_init();
  Idle* idle = this_thread();
  if (!idle) return {curl_easy_init(), false, {}};
  auto& kept = idle->kept;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it->setup && *it->setup == setup) {
      Taken taken{it->easy, true, std::move(it->sent)};
      kept.erase(std::next(it).base());
      return taken;
    }
  }
  if (!kept.empty()) {
    Kept other = std::move(kept.front());  // the one kept longest
    kept.erase(kept.begin());
    curl_easy_reset(other.easy);  // before its list and URL go with `other`
    return {other.easy, false, {}};
  }
  return {curl_easy_init(), false, {}};
}

void EasyPool::give(CURL* e, std::optional<HandleSetup> setup, Sent sent) {
  if (!setup) {
    curl_easy_reset(e);
    sent = {};
  }
  Idle* idle = this_thread();
  if (idle && idle->kept.size() < kKept) {
    idle->kept.push_back({e, std::move(setup), std::move(sent)});
    return;
  }
  curl_easy_cleanup(e);  // `sent` goes after it
}

EasyPool::Idle* EasyPool::this_thread() {
  if (Idle::gone()) return nullptr;
  thread_local Idle idle;
  return &idle;
}

}  // namespace pq::api::detail
