#pragma once
// The easy handles of the request road's client (http_client.cpp), kept
// between transfers on the thread that used them, and libcurl's global
// set-up, made with the first handle.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pq::api::detail {

// libcurl's global set-up, once, before the first handle.
void ensure_curl_global_init();

// The options an easy handle is set up with besides those of each request
// (URL, header list, body, where the callbacks write): requests of one kind
// to one backend share them.
struct HandleSetup {
  long connect_ms = 0;
  long low_speed_bytes = 0;
  long low_speed_secs = 0;
  long timeout_ms = 0;  // 0: no limit
  std::string ca_file;
  bool public_peers_only = false;
  bool no_proxy = false;
  std::string method;
  bool has_body = false;
  bool fresh_connection = false;  // a request that may not be sent twice
  bool operator==(const HandleSetup&) const = default;
};

// Easy handles kept between transfers: a fresh handle costs several large
// allocations, and fresh memory to fault in, on every request. A handle kept
// after a clean transfer remembers its setup and serves the next request with
// the same setup as it is, as libcurl lets a handle serve one transfer after
// another; for any other setup, or after a transfer that did not end cleanly,
// it is reset to libcurl's defaults first, so a transfer never sees an option
// of the one before. Connections stay with the multi handle either way.
// Each thread keeps the handles its own transfers gave back: a handle, the
// memory libcurl allocated for it and its kept header list and URL stay with
// the thread (and its allocator arena) that uses them, instead of wandering
// to whichever thread asks next, where every touch of them missed the cache
// and every free of them took the first thread's arena lock.
// Requests of one kind mostly send the same header lines to the same URL
// again: a kept handle keeps those too, the URL parsed, and the next request
// sets only what differs (curl otherwise parses the URL anew for every
// transfer).
class EasyPool {
 public:
  // What a handle was last sent with, besides its setup: the header list and
  // the parsed URL the handle points to, owned here. Let go of only after the
  // handle was reset or cleaned up.
  struct Sent {
    struct FreeList {
      void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    struct FreeUrl {
      void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<curl_slist, FreeList> header_list;  // the handle's CURLOPT_HTTPHEADER
    std::string header_lines;                           // the lines of that list, each ended by '\n'
    std::string url;                                    // the handle's URL; empty: none set
    std::unique_ptr<CURLU, FreeUrl> parsed_url;         // `url` parsed: the handle's CURLOPT_CURLU
  };
  struct Taken {
    CURL* easy = nullptr;
    bool set_up = false;  // already set up as asked
    Sent sent;            // set on the handle when `set_up`
  };

  static Taken take(const HandleSetup& setup);

  // `setup`: what the handle was set up with, when its transfer ended cleanly.
  static void give(CURL* e, std::optional<HandleSetup> setup, Sent sent);

 private:
  struct Kept {
    CURL* easy;
    std::optional<HandleSetup> setup;  // none: reset to the defaults
    Sent sent;
  };
  // The handles of one thread, cleaned up when it ends.
  struct Idle {
    std::vector<Kept> kept;
    ~Idle() {
      gone() = true;
      for (auto& k : kept) curl_easy_cleanup(k.easy);  // each `sent` goes after it, with `kept`
    }
    // Set once the thread's handles are gone: one that comes back later,
    // while the thread ends, is cleaned up at once.
    static bool& gone() {
      thread_local bool ended = false;
      return ended;
    }
  };
  // A thread mostly runs a transfer or two at once; one that runs many
  // keeps no more than this many idle.
  static constexpr std::size_t kKept = 8;
  static Idle* this_thread();
};

}  // namespace pq::api::detail
