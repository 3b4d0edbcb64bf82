// libcurl, loaded with its first use instead of when the process starts.
// Linked the usual way, libcurl and the libraries it brings (TLS, LDAP, SASL,
// SSH and theirs) are mapped and relocated before main, on the thread that
// then has to make the window. The program's HTTP client is made by the
// start-up thread, beside the window: these entry points load the library
// there, on their first call, and forward every call to it. The program links
// these definitions in place of the library's, so the library leaves the
// program's list of needed libraries.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_global_init_mem) global_init_mem;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

[[noreturn]] void unavailable(const char* what) {
  const char* why = dlerror();
  std::fprintf(stderr, "libcurl could not be loaded (%s): %s\n", what, why ? why : "unknown error");
  std::_Exit(127);
}

template <typename F>
void bind(void* library, F& entry, const char* name) {
  void* found = dlsym(library, name);
  if (!found) unavailable(name);
  entry = reinterpret_cast<F>(found);
}

Curl load() {
  // Every relocation now, on the loading thread, rather than on first calls
  // from the threads that send requests.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) unavailable("libcurl.so.4");
  Curl c{};
  bind(library, c.global_init, "curl_global_init");
  bind(library, c.global_init_mem, "curl_global_init_mem");
  bind(library, c.version_info, "curl_version_info");
  bind(library, c.free, "curl_free");
  bind(library, c.easy_init, "curl_easy_init");
  bind(library, c.easy_cleanup, "curl_easy_cleanup");
  bind(library, c.easy_reset, "curl_easy_reset");
  bind(library, c.easy_pause, "curl_easy_pause");
  bind(library, c.easy_setopt, "curl_easy_setopt");
  bind(library, c.easy_getinfo, "curl_easy_getinfo");
  bind(library, c.multi_init, "curl_multi_init");
  bind(library, c.multi_cleanup, "curl_multi_cleanup");
  bind(library, c.multi_add_handle, "curl_multi_add_handle");
  bind(library, c.multi_remove_handle, "curl_multi_remove_handle");
  bind(library, c.multi_setopt, "curl_multi_setopt");
  bind(library, c.multi_socket_action, "curl_multi_socket_action");
  bind(library, c.multi_info_read, "curl_multi_info_read");
  bind(library, c.slist_append, "curl_slist_append");
  bind(library, c.slist_free_all, "curl_slist_free_all");
  bind(library, c.url, "curl_url");
  bind(library, c.url_cleanup, "curl_url_cleanup");
  bind(library, c.url_get, "curl_url_get");
  bind(library, c.url_set, "curl_url_set");
  // Kept loaded for the life of the process.
  return c;
}

const Curl& curl() {
  static const Curl loaded = load();
  return loaded;
}

// The value after an option, read as libcurl reads it: the option's number
// says its type.
template <typename Option, typename Code, typename Handle>
Code forward_option(Code (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list args) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(args, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(args, void*));
  if (option < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(args, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(args, curl_off_t));
  return set(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().global_init(flags); }
CURLcode curl_global_init_mem(long flags, curl_malloc_callback m, curl_free_callback f, curl_realloc_callback r,
                              curl_strdup_callback s, curl_calloc_callback c) {
  return curl().global_init_mem(flags, m, f, r, s, c);
}
curl_version_info_data* curl_version_info(CURLversion age) { return curl().version_info(age); }
void curl_free(void* p) { curl().free(p); }

CURL* curl_easy_init(void) { return curl().easy_init(); }
void curl_easy_cleanup(CURL* handle) { curl().easy_cleanup(handle); }
void curl_easy_reset(CURL* handle) { curl().easy_reset(handle); }
CURLcode curl_easy_pause(CURL* handle, int bitmask) { return curl().easy_pause(handle, bitmask); }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  const CURLcode code = forward_option(curl().easy_setopt, handle, option, args);
  va_end(args);
  return code;
}

// Every piece of information is written through the one pointer after it.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* into = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, into);
}

CURLM* curl_multi_init(void) { return curl().multi_init(); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return curl().multi_cleanup(multi); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) { return curl().multi_add_handle(multi, handle); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) { return curl().multi_remove_handle(multi, handle); }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list args;
  va_start(args, option);
  const CURLMcode code = forward_option(curl().multi_setopt, multi, option, args);
  va_end(args);
  return code;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
  return curl().multi_socket_action(multi, socket, events, running);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return curl().multi_info_read(multi, left); }

curl_slist* curl_slist_append(curl_slist* list, const char* text) { return curl().slist_append(list, text); }
void curl_slist_free_all(curl_slist* list) { curl().slist_free_all(list); }

CURLU* curl_url(void) { return curl().url(); }
void curl_url_cleanup(CURLU* url) { curl().url_cleanup(url); }
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  return curl().url_get(url, part, out, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return curl().url_set(url, part, text, flags);
}

}  // extern "C"
