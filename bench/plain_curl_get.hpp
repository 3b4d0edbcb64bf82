#pragma once
// The reference some benchmarks hold the backend road against: one libcurl
// easy handle sending the same authorized GET again and again on the calling
// thread, as a plain program would.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace bench {

class PlainCurlGet {
 public:
  PlainCurlGet(const std::string& url, const std::string& token) : url_(url), easy_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Accept-Language: en");
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~PlainCurlGet() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  PlainCurlGet(const PlainCurlGet&) = delete;
  PlainCurlGet& operator=(const PlainCurlGet&) = delete;

  // Sends the request once: the answer's status, 0 when the transfer failed.
  long get() {
    body_.clear();
    long status = 0;
    if (curl_easy_perform(easy_) != CURLE_OK) return 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // The body of the last answer.
  const std::string& body() const { return body_; }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  std::string url_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

}  // namespace bench
