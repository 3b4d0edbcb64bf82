#pragma once
// What the updater reads and checks before it trusts a release: the version
// order, the release manifest and the release file's signature.
//
// The manifest is JSON: {"version", "notes"?, "pub_date"?, "platforms":
// {"<os>-<arch>": {"url", "signature"}}}. The signature is the base64 form of
// a signature file of four lines: an untrusted comment; the base64 form of the
// algorithm tag ("Ed": the file itself is signed, "ED": its BLAKE2b-512 hash),
// the 8-byte key id and the 64-byte Ed25519 signature; "trusted comment: "
// and its text; the base64 form of the Ed25519 signature of the first
// signature followed by the trusted comment's text. The public key is the
// base64 form of a key file of two lines: an untrusted comment, and the
// base64 form of "Ed", the key id and the 32-byte public key.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq::updater {

// A semantic version: major.minor.patch, an optional pre-release after "-"
// and build metadata after "+" (ignored when comparing).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // dot-separated identifiers; empty: a release
  std::string text;

  static std::optional<Version> parse(std::string_view text);
  // Precedence order: a pre-release comes before its release; pre-release
  // identifiers compare numerically when both are numbers, else as text, and
  // a numeric one comes first.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The release of `target` ("linux-x86_64") in a manifest.
Result<Release> read_manifest(std::string_view text, std::string_view target);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the configured key text.
Result<PublicKey> read_public_key(std::string_view text);

// Ok when `signature` (the manifest's text) signs `data` with `key`.
Status verify_release(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key);

}  // namespace pq::updater
