#include "core/hash.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace pq {
namespace {

TEST(Sha256, KnownVectorsOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string long_in = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(long_in), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  Sha256 h;
  for (char c : long_in) h.update(std::string_view(&c, 1));
  EXPECT_EQ(hex_encode(h.finish()), sha256_hex(long_in));
  // The hasher starts over after finish.
  h.update("abc");
  EXPECT_EQ(hex_encode(h.finish()), sha256_hex("abc"));
  // A finish with nothing added since is the digest of nothing.
  EXPECT_EQ(hex_encode(h.finish()), sha256_hex(""));

  // A moved hasher keeps what it was given; the one moved into drops its own.
  Sha256 a;
  a.update("ab");
  Sha256 b;
  b.update("unrelated");
  b = std::move(a);
  b.update("c");
  EXPECT_EQ(hex_encode(b.finish()), sha256_hex("abc"));
  Sha256 c(std::move(b));
  c.update("abc");
  EXPECT_EQ(hex_encode(c.finish()), sha256_hex("abc"));
}

TEST(Fnv1a64, KnownValues) {
  static_assert(fnv1a64("") == 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

}  // namespace
}  // namespace pq
