#include "updater/release.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/encoding.hpp"
#include "core/try.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace pq::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero, small enough for 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool identifiers(std::string_view s, bool numeric_without_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (numeric_without_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The lines of a key or signature file; a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto lines = split(text, '\n');
  for (auto& l : lines)
    if (l.ends_with('\r')) l.remove_suffix(1);
  return lines;
}

std::optional<std::string> decoded_text(std::string_view b64) {
  auto bytes = base64_decode(b64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string key_id_text(std::span<const std::uint8_t> id) {
  // Shown as the key file's comment shows it: the id read as a little-endian number.
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

const json::Value* member(const json::Object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Result<std::optional<std::string>> optional_text(const json::Object& o, std::string_view key) {
  const json::Value* v = member(o, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return err(fmt::format("the release manifest's \"{}\" is not a text", key));
  return std::optional<std::string>(v->as_string());
}

Result<std::string> required_text(const json::Object& o, std::string_view key, std::string_view where) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_string()) return err(fmt::format("the release manifest has no \"{}\" text{}", key, where));
  return v->as_string();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  v.text = std::string(text);
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!identifiers(rest.substr(plus + 1), false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!identifiers(v.pre, true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  auto parts = split(rest, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  auto a = split(pre, '.'), b = split(o.pre, '.');
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn)
      c = a[i].size() != b[i].size() ? a[i].size() <=> b[i].size() : a[i].compare(b[i]) <=> 0;
    else if (an != bn)
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

Result<Release> read_manifest(std::string_view text, std::string_view target) {
  auto doc = json::parse(text);
  if (!doc) return err(fmt::format("the release manifest is not JSON: {}", doc.error()));
  if (!doc->is_object()) return err(std::string("the release manifest is not a JSON object"));
  const json::Object& root = doc->as_object();
  Release release;
  PQ_TRY(auto version_text, required_text(root, "version", ""));
  auto version = Version::parse(version_text);
  if (!version) return err(fmt::format("the release manifest's version {} is not a semantic version", version_text));
  release.version = std::move(*version);
  PQ_TRY(release.notes, optional_text(root, "notes"));
  PQ_TRY(release.pub_date, optional_text(root, "pub_date"));
  const json::Value* platforms = member(root, "platforms");
  if (!platforms || !platforms->is_object())
    return err(std::string("the release manifest has no \"platforms\" object"));
  const json::Value* entry = member(platforms->as_object(), target);
  if (!entry || !entry->is_object()) return err(fmt::format("the release manifest has no release for {}", target));
  const std::string where = fmt::format(" for {}", target);
  PQ_TRY(release.url, required_text(entry->as_object(), "url", where));
  PQ_TRY(release.signature, required_text(entry->as_object(), "signature", where));
  return release;
}

Result<PublicKey> read_public_key(std::string_view text) {
  const std::string bad = "the updater's public key is not a valid key";
  auto file = decoded_text(text);
  if (!file) return err(bad);
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return err(bad);
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return err(bad);
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Status verify_release(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key) {
  if (sodium_init() < 0) return err(std::string("the signature checker could not start"));
  const std::string bad = "the update's signature is malformed";
  auto file = decoded_text(signature);
  if (!file) return err(bad);
  auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return err(bad);
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return err(bad);
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return err(bad);
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return err(fmt::format("the update is signed with key {}, not with the configured key {}",
                           key_id_text(std::span(sig->data() + 2, 8)), key_id_text(key.key_id)));
  const std::uint8_t* sig_bytes = sig->data() + 10;
  const std::string mismatch = "the update's signature does not match the configured public key";
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), key.key.data()) != 0) return err(mismatch);
  } else if (crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), key.key.data()) != 0) {
    return err(mismatch);
  }
  // The trusted comment is signed together with the file's signature.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  std::string_view comment = lines[2].substr(kTrusted.size());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return err(std::string("the update's trusted comment does not match its signature"));
  return {};
}

}  // namespace pq::updater
