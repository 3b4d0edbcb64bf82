// The app's schemes: its pages (app://), the files it may show (asset://)
// and the commands of the page (ipc://).
#include "desktop/host_impl.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <fmt/format.h>

#include "assets/asset_file.hpp"
#include "assets/policy.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "desktop/body_coding.hpp"
#include "framework/invoke.hpp"
#include "json/reader.hpp"

namespace pq::desktop {

using detail::kTarget;

namespace {

constexpr std::size_t kMaxIpcBody = 64u << 20;

// Answers with `length` bytes of `stream` (taken over). WebKit reads the
// stream asynchronously; a stream over a file reads in GIO's worker threads.
void finish_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type, GInputStream* stream,
                   gint64 length, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  gsize len = body.size();
  gpointer data = g_memdup2(body.data(), len ? len : 1);
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(len), g_free);
  finish_stream(request, status, content_type, stream, static_cast<gint64>(len), headers);
}

std::string read_stream(GInputStream* stream, bool& too_big) {
  std::string out;
  too_big = false;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxIpcBody) {
      too_big = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The body of a refused command as the page gets it: a JSON string answer
// becomes its plain text; any other JSON stays as it is.
std::string error_body(const std::string& json) {
  auto value = json::parse(json);
  if (value.ok() && value->is_string()) return std::string(value->as_string());
  return json;
}

}  // namespace

struct IpcResponder::State {
  DesktopHost* host = nullptr;
  WebKitURISchemeRequest* request = nullptr;
  // The page reads a raw deflate body (it said so in its request).
  bool reads_deflate_raw = false;
  std::atomic<bool> answered{false};

  void answer(IpcAnswer a) {
    if (answered.exchange(true)) return;
    WebKitURISchemeRequest* req = request;
    request = nullptr;
    std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                                                             {"Cache-Control", "no-store"}};
    // Coded here, on the thread that answers, not on the main loop's.
    if (reads_deflate_raw && a.status / 100 == 2 && a.body.size() >= kCodedBodyBytes) {
      if (auto coded = deflate_raw(a.body, deflate_ranges(a.body.size()))) {
        a.body = std::move(*coded);
        headers.emplace_back(kBodyCodingHeader, kDeflateRaw);
        headers.emplace_back("Access-Control-Expose-Headers", kBodyCodingHeader);
      } else {
        log::warn(kTarget, "a large answer could not be coded; it goes as it is");
      }
    }
    auto job = [req, a = std::move(a), headers = std::move(headers)]() mutable {
      finish(req, a.status, a.content_type, std::move(a.body), headers);
      g_object_unref(req);
    };
    host->post(std::move(job));
  }
  ~State() {
    if (!answered.load() && request) answer({500, "text/plain; charset=utf-8", "the command ended without an answer"});
  }
};

void IpcResponder::operator()(IpcAnswer answer) const { state_->answer(std::move(answer)); }

void DesktopHost::Impl::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const assets::AssetTable& table = self->config.assets ? *self->config.assets : assets::AssetTable::embedded();
  // The card frame's origin serves its one page, with its own policy, and
  // the app's origin never serves that page.
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const bool card_frame = uri.starts_with(std::string(assets::kCardFrameOrigin) + "/");
  const std::string_view asked = path ? path : "/";
  if (card_frame != (asked == assets::kCardFramePage)) {
    finish(request, 404, "text/plain", "");
    return;
  }
  auto served = assets::resolve_app_request(table, asked);
  if (!served) {
    finish(request, 404, "text/plain", "");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (served->is_page)
    headers.emplace_back("Content-Security-Policy",
                         card_frame ? self->config.card_frame_policy : self->config.page_policy);
  finish(request, 200, served->content_type, std::move(served->bytes), headers);
}

void DesktopHost::Impl::on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto decoded = percent_decode(raw ? raw : "");
  auto resolved = decoded ? assets::resolve_asset_path(self->config.asset_scope_root, *decoded) : std::nullopt;
  if (!resolved) {
    finish(request, 403, "text/plain", "");
    return;
  }
  // The file the check resolved, opened without following links; the body
  // is streamed, never read on this thread.
  auto file = assets::open_asset_file(*resolved);
  if (!file) {
    log::warn(kTarget, "refused an asset request: {}", file.error());
    finish(request, 403, "text/plain", "");
    return;
  }
  const auto size = static_cast<gint64>(file.value().size());
  GInputStream* stream = g_unix_input_stream_new(file.value().release(), TRUE);
  finish_stream(request, 200, assets::content_type_for(resolved->string()), stream, size);
}

void DesktopHost::Impl::on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") {
    finish(request, 204, "text/plain", "",
           {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type, " + std::string(kAcceptBodyCodingHeader)}});
    return;
  }
  IpcRequest req;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "";
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // The page writes the name as one encoded path segment ("plugin%3Aos%7Cplatform").
  auto decoded = percent_decode(p);
  req.command = decoded ? *decoded : std::string(p);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      req.headers.emplace_back(name, value);
      if (g_ascii_strcasecmp(name, "Origin") == 0) req.origin = value;
    }
  }
  bool too_big = false;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  req.body = read_stream(body, too_big);
  if (body) g_object_unref(body);
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  req.webview_label = self->label_of(from);
  if (from && webkit_web_view_get_uri(from)) req.page_url = webkit_web_view_get_uri(from);

  auto state = std::make_shared<IpcResponder::State>();
  state->host = self->self;
  state->reads_deflate_raw = accepts_deflate_raw(req.headers);
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  IpcResponder responder(state);
  if (too_big) {
    responder({413, "text/plain; charset=utf-8", "the command's arguments are too large"});
    return;
  }
  if (self->callbacks.on_ipc) {
    self->callbacks.on_ipc(std::move(req), responder);
    return;
  }
  self->invoke_application(std::move(req), responder);
}

// One call from the page, handed to the attached application.
void DesktopHost::Impl::invoke_application(IpcRequest request, IpcResponder respond) {
  if (!application) {
    respond({503, "text/plain; charset=utf-8", "the application is starting"});
    return;
  }
  fw::InvokeMessage message;
  message.command = std::move(request.command);
  message.body = std::move(request.body);
  message.headers = std::move(request.headers);
  // Every call from a page carries its frame's origin; one without it is
  // treated as coming from an opaque origin, which the guard refuses.
  if (!request.origin) message.headers.emplace_back("Origin", "null");
  message.caller.webview_label = request.webview_label;
  message.caller.window_label = request.webview_label;
  if (!request.page_url.empty()) message.caller.url = request.page_url;
  message.app = application;
  application->handle_ipc(std::move(message), [respond](fw::InvokeResponse answer) {
    if (answer.ok)
      respond({200, "application/json", std::move(answer.json)});
    else
      respond({400, "text/plain; charset=utf-8", error_body(answer.json)});
  });
}

}  // namespace pq::desktop
