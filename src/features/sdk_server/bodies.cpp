/*
 * Turns what a game sends into typed records, or into a rejection holding the status and full text
 * of the answer. The body readers share read_body_as, which runs a record's codec over a
 * PathSource; that wrapper forwards to the text source while tracking the open objects and arrays,
 * so a failure can be placed and sorted into 400 or 422. The events query takes a separate path:
 * split at '&', form-decoded, then parsed as a number.
 */
#include "sdk_server/bodies.hpp"

#include "core/encoding.hpp"
#include "core/text.hpp"

PQ_JSON_DEFINE_CODEC(pq::sdk_server::SdkSampleBody);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::SessionReportBody);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::CreateLobbyBody);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::JoinByCodeBody);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::JoinBody);

namespace pq::sdk_server {

namespace {

constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDataPrefix = "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kQueryPrefix = "Failed to deserialize query string: ";

// The text source with the path of the member being read: a frame per open
// object or array, holding the current key or element index. Faults raised by
// the record codecs (types, values, missing or duplicate fields, short
// arrays) are data faults; every other fault is the grammar's.
class PathSource {
 public:
  static constexpr bool kText = true;
  explicit PathSource(json::Reader& r) : inner_(r) {}

  bool peek(json::Kind& k) { return inner_.peek(k); }
  bool null() { return inner_.null(); }
  bool boolean(bool& b) { return inner_.boolean(b); }
  bool number(json::Number& n) { return inner_.number(n); }
  bool string(std::string_view& s) { return inner_.string(s); }

  bool seq_begin() {
    if (!inner_.seq_begin()) return false;
    // Pushed only once the array has opened, so a value that is no array is reported under the
    // path of its parent.
    frames_.push_back(Frame{true, 0, {}, false});
    return true;
  }
  bool seq_next(bool& has, bool first) {
    // Between elements the place is the array itself.
    frames_.back().in_value = false;
    if (!inner_.seq_next(has, first)) return false;
    if (!has) {
      frames_.pop_back();
    } else if (!first) {
      // The first element keeps index 0 and each later one adds 1, so the third is read under [2].
      ++frames_.back().index;
    }
    if (has) frames_.back().in_value = true;
    return true;
  }
  bool seq_end_exact(std::size_t read) {
    frames_.back().in_value = false;
    if (!inner_.seq_end_exact(read)) return false;
    // Popped only on success; after a failure the frame stays, marked as outside a value, and the
    // path names the array.
    frames_.pop_back();
    return true;
  }

  bool map_begin() {
    if (!inner_.map_begin()) return false;
    frames_.push_back(Frame{false, 0, {}, false});
    return true;
  }
  bool map_next_key(bool& has, std::string_view& key, bool first) {
    frames_.back().in_value = false;
    if (!inner_.map_next_key(has, key, first)) return false;
    if (!has) {
      // The closed object's frame goes while its parent stays inside its value. A fault raised
      // after the end of the third sample is therefore placed at "samples[2]".
      frames_.pop_back();
    } else {
      // Copied, so the path does not depend on how long the reader's view stays valid.
      frames_.back().key.assign(key);
      frames_.back().in_value = false;
    }
    return true;
  }
  bool map_value() {
    if (!inner_.map_value()) return false;
    frames_.back().in_value = true;
    return true;
  }
  bool map_end_single() {
    if (!inner_.map_end_single()) return false;
    frames_.pop_back();
    return true;
  }

  bool skip() { return inner_.skip(); }
  bool value(json::Value& out) { return inner_.value(out); }
  template <class F>
  bool buffered(F&& f) {
    if (inner_.buffered(std::forward<F>(f))) return true;
    // Every failure of a buffered read is classed as a data fault, which leads to 422.
    data_fault_ = true;
    return false;
  }

  bool invalid_type(std::string_view expecting) {
    if (inner_.invalid_type(expecting)) return true;
    // The inner source decides whether this was a real type mismatch or broken JSON text.
    data_fault_ = inner_.type_fault();
    return false;
  }
  bool fail(std::string_view msg) {
    data_fault_ = true;
    return inner_.fail(msg);
  }
  bool enum_kind_error() { return inner_.enum_kind_error(); }

  bool ok() const { return inner_.ok(); }
  const std::string& error() const { return inner_.error(); }
  std::string take_error() { return inner_.take_error(); }

  bool data_fault() const { return data_fault_; }

  // "samples[2].frames": keys joined by '.', element indexes in brackets; a
  // key read but not yet followed by its value is left out.
  std::string path() const {
    std::string out;
    for (const Frame& f : frames_) {
      // A frame outside a value is the innermost one, so the path ends with its parent.
      if (!f.in_value) break;
      if (f.is_array) {
        out += '[' + std::to_string(f.index) + ']';
      } else {
        if (!out.empty()) out += '.';
        out += f.key;
      }
    }
    return out;
  }

 private:
  struct Frame {
    bool is_array = false;
    std::size_t index = 0;  // arrays: the element being read
    std::string key;        // objects: the member being read
    bool in_value = false;
  };
  json::TextSource inner_;
  std::vector<Frame> frames_;
  bool data_fault_ = false;
};

template <class T>
Result<T, InputRejection> read_body_as(std::string_view body) {
  // The source reads through this reader, so the reader has to be declared first and outlive it.
  json::Reader r(body);
  PathSource src(r);
  T out{};
  if (json::Codec<T>::read(src, out)) {
    // A complete value may still be followed by other text; that is refused as a syntax fault,
    // without a path.
    if (r.finish()) return out;
    return make_err(InputRejection{http::status::bad_request, std::string(kSyntaxPrefix) + r.take_error()});
  }
  // The fault's class picks both prefix and status, which must agree: data faults give 422, the
  // rest 400.
  const bool data = src.data_fault();
  std::string path = src.path();
  std::string text(data ? kDataPrefix : kSyntaxPrefix);
  if (!path.empty()) text += path + ": ";
  text += src.take_error();
  return make_err(
      InputRejection{data ? http::status::unprocessable_entity : http::status::bad_request, std::move(text)});
}

// Form decoding: "+" is a blank, "%XY" a byte; a '%' without two hexadecimal
// digits stays as it is. Bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked only after all bytes are decoded, because one character may span several escapes, as
  // in "%C3%A9".
  return utf8_lossy(out);
}

// Returns the reason for a refusal, or nullopt on success; out is written only on success. One
// leading '+' is accepted, but in a query it must arrive as "%2B", since a bare '+' decodes to a
// blank.
std::optional<std::string> read_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return "cannot parse integer from empty string";
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return "invalid digit found in string";
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5 still
    // fits and gives UINT64_MAX, while a 6 overflows.
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    // Scanning goes on after an overflow, so a later non-digit is still reported as an invalid
    // digit.
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return "number too large to fit in target type";
  out = value;
  return std::nullopt;
}

}  // namespace

SdkResponse rejection_answer(const InputRejection& rejection) {
  return text_answer(rejection.status, kPlainTextContentType, rejection.text);
}

// Only builds the refusal; the readers below do not measure a body themselves.
InputRejection body_too_large() {
  return InputRejection{http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"};
}

Result<SessionReportBody, InputRejection> read_session_report(std::string_view body) {
  return read_body_as<SessionReportBody>(body);
}
Result<CreateLobbyBody, InputRejection> read_create_lobby(std::string_view body) {
  return read_body_as<CreateLobbyBody>(body);
}
Result<JoinByCodeBody, InputRejection> read_join_by_code(std::string_view body) {
  return read_body_as<JoinByCodeBody>(body);
}
Result<JoinBody, InputRejection> read_join(std::string_view body) { return read_body_as<JoinBody>(body); }
Result<InviteBody, InputRejection> read_invite(std::string_view body) { return read_body_as<InviteBody>(body); }

Result<EventsQuery, InputRejection> read_events_query(std::string_view query) {
  auto refuse = [](std::string reason) {
    return make_err(InputRejection{http::status::bad_request, std::string(kQueryPrefix) + reason});
  };
  EventsQuery out;
  std::size_t start = 0;
  // With <=, an empty query makes one pass over an empty pair and ends; empty pairs, as in
  // "a=1&&after=5", are skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    // Compared after decoding, so an escaped spelling of the key matches too. Other keys are
    // ignored without reading their values.
    if (key != "after") continue;
    // A bare "after" without '=' counts as an empty value, which read_u64 refuses.
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // A second "after" is refused before its value is parsed, even if both values are equal.
    if (out.after) return refuse("duplicate field `after`");
    std::uint64_t n = 0;
    if (auto fault = read_u64(value, n)) return refuse(*fault);
    out.after = n;
  }
  // Without an "after" key the cursor stays empty, which differs from an explicit 0.
  return out;
}

}  // namespace pq::sdk_server
