#include "ownership_log/payload.hpp"

#include <algorithm>
#include <cstdio>

#include "core/encoding.hpp"
#include "core/white_space.hpp"

namespace pq::ownership_log {

namespace {

constexpr std::uint8_t kMaxEventType = 9;
constexpr std::uint8_t kMaxPriceBinding = 2;

std::string decimal(std::uint64_t v) { return std::to_string(v); }

std::string uuid_at(ByteView data, std::size_t at) { return uuid_text(data.subspan(at, 16)).value(); }

Bytes32 bytes32_at(ByteView data, std::size_t at) {
  Bytes32 out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = data[at + i];
  return out;
}

std::uint64_t u64_at(ByteView data, std::size_t at) { return read_u64_be(data, at).value(); }

// A three-byte currency code; the bytes must be valid UTF-8.
Read<std::string> currency_at(ByteView data, std::size_t at) {
  ByteView bytes = data.subspan(at, 3);
  if (auto e = utf8_error(bytes)) return read_err<std::string>("invalid currency code: " + *e);
  return read_ok(std::string(reinterpret_cast<const char*>(bytes.data()), 3));
}

Read<OwnershipEventBody> body_ok(OwnershipEventBody body) { return read_ok(std::move(body)); }
Read<OwnershipEventBody> body_err(std::string text) { return read_err<OwnershipEventBody>(std::move(text)); }

Read<OwnershipEventBody> parse_body(OwnershipEventType type, ByteView b) {
  switch (type) {
    case OwnershipEventType::Acquire: {
      if (b.size() != 28) return body_err("acquire body must be 28 bytes");
      auto currency = currency_at(b, 17);
      if (!currency.ok()) return body_err(currency.error());
      return body_ok(AcquireBody{uuid_at(b, 0), b[16], currency.value(), u64_at(b, 20)});
    }
    case OwnershipEventType::TransferOut:
    case OwnershipEventType::TransferIn: {
      if (b.size() != 43) return body_err("transfer body must be 43 bytes");
      auto currency = currency_at(b, 32);
      if (!currency.ok()) return body_err(currency.error());
      return body_ok(TransferBody{type == OwnershipEventType::TransferOut, uuid_at(b, 0), uuid_at(b, 16),
                                  currency.value(), u64_at(b, 35)});
    }
    case OwnershipEventType::Revoke: {
      auto text = read_str16(b, 1);
      if (!text.ok()) return body_err(text.error());
      if (text.value().next != b.size()) return body_err("trailing revoke bytes");
      return body_ok(RevokeBody{b[0], std::move(text.value().text)});
    }
    case OwnershipEventType::KeyAdd: {
      if (b.size() < 52) return body_err("key_add body too short");
      auto text = read_str16(b, 50);
      if (!text.ok()) return body_err(text.error());
      if (text.value().next != b.size()) return body_err("trailing key_add bytes");
      return body_ok(KeyAddBody{bytes32_at(b, 0), b[32], b[33], uuid_at(b, 34), std::move(text.value().text)});
    }
    case OwnershipEventType::KeyRevoke: {
      auto text = read_str16(b, 48);
      if (!text.ok()) return body_err(text.error());
      if (text.value().next != b.size()) return body_err("trailing key_revoke bytes");
      return body_ok(KeyRevokeBody{bytes32_at(b, 0), uuid_at(b, 32), std::move(text.value().text)});
    }
    case OwnershipEventType::KeyReset: {
      if (b.size() != 40) return body_err("key_reset body must be 40 bytes");
      return body_ok(KeyResetBody{bytes32_at(b, 0), u64_at(b, 32)});
    }
    case OwnershipEventType::Genesis: {
      auto text = read_str16(b, 0);
      if (!text.ok()) return body_err(text.error());
      const std::size_t end = text.value().next;
      if (b.size() != end + 33) return body_err("genesis body length mismatch");
      return body_ok(GenesisBody{std::move(text.value().text), b[end], bytes32_at(b, end + 1)});
    }
    case OwnershipEventType::ResaleOrder: {
      if (b.size() != 67) return body_err("resale_order body must be 67 bytes");
      auto currency = currency_at(b, 40);
      if (!currency.ok()) return body_err(currency.error());
      return body_ok(ResaleOrderBody{uuid_at(b, 0), u64_at(b, 16), u64_at(b, 24), u64_at(b, 32), currency.value(),
                                     u64_at(b, 43), uuid_at(b, 51)});
    }
  }
  return body_err("unknown event_type: " + decimal(static_cast<std::uint8_t>(type)));
}

// The offending byte as a quoted character, read as the code point of the same
// value; quotes, backslashes and invisible characters are escaped.
std::string quoted_char(unsigned char c) {
  std::string inner;
  switch (c) {
    case '\t':
      inner = "\\t";
      break;
    case '\r':
      inner = "\\r";
      break;
    case '\n':
      inner = "\\n";
      break;
    case '\0':
      inner = "\\0";
      break;
    case '\'':
      inner = "\\'";
      break;
    case '\\':
      inner = "\\\\";
      break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        inner = buf;
      } else if (c < 0x80) {
        inner = std::string(1, static_cast<char>(c));
      } else {
        inner.push_back(static_cast<char>(0xC0 | (c >> 6)));
        inner.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
  }
  return "'" + inner + "'";
}

}  // namespace

std::string_view event_name(OwnershipEventType type) {
  switch (type) {
    case OwnershipEventType::Acquire:
      return "acquire";
    case OwnershipEventType::TransferOut:
      return "transfer_out";
    case OwnershipEventType::TransferIn:
      return "transfer_in";
    case OwnershipEventType::Revoke:
      return "revoke";
    case OwnershipEventType::KeyAdd:
      return "key_add";
    case OwnershipEventType::KeyRevoke:
      return "key_revoke";
    case OwnershipEventType::KeyReset:
      return "key_reset";
    case OwnershipEventType::Genesis:
      return "genesis";
    case OwnershipEventType::ResaleOrder:
      return "resale_order";
  }
  return "unknown";
}

Read<OwnershipPayload> parse_ownership_payload(ByteView p) {
  if (p.size() < kHeaderSize) return read_err<OwnershipPayload>("payload too short");
  if (p[0] != 1) return read_err<OwnershipPayload>("unsupported payload version: " + decimal(p[0]));
  if (p[3] == 0 || p[3] > kMaxEventType) return read_err<OwnershipPayload>("unknown event_type: " + decimal(p[3]));
  const std::size_t body_len = read_u16_be(p, 92).value();
  if (p.size() != kHeaderSize + body_len) return read_err<OwnershipPayload>("payload length mismatch");

  const auto type = static_cast<OwnershipEventType>(p[3]);
  auto body = parse_body(type, p.subspan(kHeaderSize));
  if (!body.ok()) return read_err<OwnershipPayload>(body.error());
  if (p[2] > kMaxPriceBinding) return read_err<OwnershipPayload>("unknown price_binding: " + decimal(p[2]));

  OwnershipPayload out;
  out.version = p[0];
  out.header_byte1 = p[1];
  out.price_binding = p[2];
  out.event_type = type;
  out.subject_id = uuid_at(p, 4);
  out.license_id = uuid_at(p, 20);
  out.asset_id = uuid_at(p, 36);
  out.header_u64 = u64_at(p, 52);
  out.header_bytes32 = bytes32_at(p, 60);
  out.body = std::move(body.value());
  return read_ok(std::move(out));
}

std::vector<std::uint8_t> ownership_signing_message(ByteView payload) {
  std::vector<std::uint8_t> out(kSigningPrefix.size() + 1 + payload.size(), 0);
  std::copy(kSigningPrefix.begin(), kSigningPrefix.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + kSigningPrefix.size() + 1);
  return out;
}

std::string_view strip_payload_hex(std::string_view text) {
  std::string_view s = trim_white_space(text);
  while (s.starts_with("0x")) s.remove_prefix(2);
  return s;
}

Read<std::vector<std::uint8_t>> decode_payload_hex(std::string_view text) {
  return decode_hex_digits(strip_payload_hex(text));
}

Read<std::vector<std::uint8_t>> decode_hex_digits(std::string_view s) {
  using Out = std::vector<std::uint8_t>;
  if (s.size() % 2 != 0) return read_err<Out>("Odd number of digits");
  Out out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(s[i]);
    const auto lo = static_cast<unsigned char>(s[i + 1]);
    const int hi_value = hex_value(s[i]), lo_value = hex_value(s[i + 1]);
    if (hi_value < 0) return read_err<Out>("Invalid character " + quoted_char(hi) + " at position " + decimal(i));
    if (lo_value < 0) return read_err<Out>("Invalid character " + quoted_char(lo) + " at position " + decimal(i + 1));
    out.push_back(static_cast<std::uint8_t>(hi_value << 4 | lo_value));
  }
  return read_ok(std::move(out));
}

}  // namespace pq::ownership_log
