/*
 * Turns a backend answer into an "api-error" event for the web interface. emit_api_error first
 * drops answers by status, then needs a sink in the process-wide cell, and only then has
 * api_error_event scan the body and choose a kind. CodeScanner checks the whole body without
 * building a tree, so a malformed body gives no code even if one was already read.
 */
#include "api/events.hpp"

#include <cstdio>

namespace pq::api {

namespace {

std::atomic<EventSink*> g_api_error_sink{nullptr};

// A strict reader of one JSON text that keeps only what the event needs: the
// last top-level "code" member of an object when it is a string.
class CodeScanner {
 public:
  explicit CodeScanner(std::string_view s) : s_(s) {}

  // The text must be exactly one value with optional whitespace around it; leftover characters
  // make it fail. The code field counts only when this returns true, since it may be set before a
  // later syntax error.
  bool run() {
    ws();
    if (!value(0)) return false;
    ws();
    return i_ == s_.size();
  }
  std::optional<std::string> code;

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_++]);
      if (h < 0) return false;
      v = v * 16 + unsigned(h);
    }
    return true;
  }
  // Appends a code point as one to four UTF-8 bytes.
  static void put(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  // Reads a quoted string and decodes its escapes into out; a null out checks the syntax without
  // copying. Raw control characters, unknown escapes and a missing closing quote fail.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        if (out) *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': if (out) *out += e; break;
        case 'b': if (out) *out += '\b'; break;
        case 'f': if (out) *out += '\f'; break;
        case 'n': if (out) *out += '\n'; break;
        case 'r': if (out) *out += '\r'; break;
        case 't': if (out) *out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          if (out) put(*out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool number() {
    eat('-');
    // After a leading zero no further digit is taken, so "01" stops at the 1 and the caller fails
    // on it, finding neither a comma, a closing bracket nor the end.
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }
  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      // Bounds the recursion, and with it the stack a hostile or broken body can use: 127 nested
      // containers pass, the 128th fails.
      if (depth >= 127) return false;
      ++i_;
      ws();
      char close = c == '{' ? '}' : ']';
      if (eat(close)) return true;
      for (;;) {
        if (c == '{') {
          std::string key;
          if (!string(&key)) return false;
          ws();
          if (!eat(':')) return false;
          ws();
          // Depth 0 limits the match to members of the outermost object. The key is compared after
          // decoding, so an escaped spelling of "code" matches too.
          if (depth == 0 && key == "code") {
            std::size_t at = i_;
            std::string text;
            if (i_ < s_.size() && s_[i_] == '"') {
              if (!string(&text)) return false;
              code = std::move(text);
            } else {
              i_ = at;
              if (!value(depth + 1)) return false;
              // The last duplicate wins, even when it is no string: {"code":"A","code":1} ends
              // with no code.
              code.reset();
            }
          } else if (!value(depth + 1)) {
            return false;
          }
        } else if (!value(depth + 1)) {
          return false;
        }
        ws();
        if (eat(close)) return true;
        if (!eat(',')) return false;
        ws();
      }
    }
    if (c == '"') return string(nullptr);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
};

}  // namespace

bool set_api_error_sink(EventSink* sink) {
  EventSink* expected = nullptr;
  // The exchange succeeds only while the cell is null, so of two racing callers one wins and the
  // other gets false.
  return g_api_error_sink.compare_exchange_strong(expected, sink);
}

EventSink* api_error_sink() { return g_api_error_sink.load(std::memory_order_acquire); }

std::optional<std::string> top_level_code(std::string_view body) {
  CodeScanner scan(body);
  if (!scan.run()) return std::nullopt;
  return scan.code;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string ApiErrorEvent::to_json() const {
  std::string out = "{\"kind\":";
  append_json_string(out, kind);
  out += ",\"method\":";
  append_json_string(out, method);
  out += ",\"path\":";
  append_json_string(out, path);
  out += ",\"status\":" + std::to_string(status) + ",\"code\":";
  if (code) append_json_string(out, *code);
  else out += "null";
  out += ",\"trace_id\":";
  if (trace_id) append_json_string(out, *trace_id);
  else out += "null";
  out += '}';
  return out;
}

std::optional<ApiErrorEvent> api_error_event(std::string_view method, std::string_view path, std::uint16_t status,
                                             std::string_view body, std::optional<std::string> trace_id,
                                             bool decoded) {
  std::optional<std::string> code = top_level_code(body);
  std::string_view kind;
  // The order matters: a status from 500 up is "server" whatever the body holds. A 400 needs the
  // validation code, and a 2xx is reported only if it was not decoded; a 404 gives no event.
  if (status >= 500) kind = "server";
  else if (status == 400 && code && *code == "FST_ERR_VALIDATION") kind = "validation";
  else if (status >= 200 && status <= 299 && !decoded) kind = "parse";
  else return std::nullopt;
  // Without a "?", find returns npos and substr keeps the whole path; "/a?b=1" becomes "/a", which
  // leaves query values out of the event.
  return ApiErrorEvent{std::string(kind), std::string(method), std::string(path.substr(0, path.find('?'))), status,
                       std::move(code), std::move(trace_id)};
}

void emit_api_error(std::string_view method, std::string_view path, std::uint16_t status, std::string_view body,
                    std::optional<std::string> trace_id, bool decoded) {
  // Cheap exits first: most answers qualify for nothing.
  bool may_qualify = status >= 500 || status == 400 || (status >= 200 && status <= 299 && !decoded);
  // This test must let through each status that api_error_event can accept, or its events are
  // lost. It is wider for 400, whose code is known only after the scan.
  if (!may_qualify) return;
  EventSink* sink = api_error_sink();
  if (!sink) return;
  auto event = api_error_event(method, path, status, body, std::move(trace_id), decoded);
  if (!event) return;
  (void)sink->emit("api-error", event->to_json());
}

}  // namespace pq::api
