/*
 * Checks signing, public key encoding, AES-GCM and Argon2id against published vectors, comparing
 * exact bytes where the output is deterministic, and gives OS randomness a basic check. Signatures
 * also go through the verifiers in testing, which are themselves held to the Wycheproof sets so
 * that the key tests can rely on their verdicts. The short vectors stand in the code, while the
 * large sets are loaded from files at run time.
 */
#include "account_crypto/primitives.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "vectors.hpp"
#include "verify.hpp"

namespace pq::account_crypto {
namespace {

using testing::unhex;

// Views the first 32 bytes without a copy or a size check, so v must hold at least 32 and outlive
// the span.
std::span<const std::uint8_t, 32> as32(const std::vector<std::uint8_t>& v) {
  return std::span<const std::uint8_t, 32>(v.data(), 32);
}

// RFC 6979 derives the nonce from key and message, which makes signatures repeatable and lets r
// and s be compared byte for byte. The s for "sample" lies above half the group order; a signer
// that replaced it with n - s would fail here.
TEST(Es256, Rfc6979P256Sha256VectorsKeepUpperHalfS) {
  const auto d = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  struct Case {
    const char* message;
    const char* r;
    const char* s;
  } cases[] = {
      {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const auto& c : cases) {
    auto sig = sign_es256(d, as_bytes(c.message));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(hex_encode(std::span(sig->data(), 32)), c.r) << c.message;
    EXPECT_EQ(hex_encode(std::span(sig->data() + 32, 32)), c.s) << c.message;
  }
  auto der = p256_public_key_der(d);
  ASSERT_TRUE(der.ok());
  EXPECT_EQ(hex_encode(*der),
            "3059301306072a8648ce3d020106082a8648ce3d030107034200"
            "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
}

TEST(Es256, SignaturesVerifyAndScalarRangeIsChecked) {
  const std::string n_hex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  std::vector<std::uint8_t> n_minus_1 = unhex(n_hex);
  // The last byte of n is 0x51, so this yields n - 1 without a borrow. With 1 it marks the two
  // ends of the valid range.
  n_minus_1.back() -= 1;
  for (const auto& d : {unhex(std::string(63, '0') + "1"), n_minus_1}) {
    auto der = p256_public_key_der(d);
    ASSERT_TRUE(der.ok());
    ASSERT_EQ(der->size(), kP256SpkiSize);
    auto sig = sign_es256(d, as_bytes("message"));
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(testing::verify_es256(*der, as_bytes("message"), *sig));
    EXPECT_FALSE(testing::verify_es256(*der, as_bytes("messagf"), *sig));
  }
  // 0 and n lie just outside the range, the third is the largest 32-byte value, and the last has
  // the wrong length. Signing and key export must both refuse them.
  for (const auto& bad : {unhex(std::string(64, '0')), unhex(n_hex), unhex(std::string(64, 'f')), unhex("01")}) {
    auto sig = sign_es256(bad, as_bytes("m"));
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error(), "signature error");
    EXPECT_FALSE(p256_public_key_der(bad).ok());
  }
}

// Each message gives another nonce, whose inverse the signature holds.
TEST(Es256, SignaturesOfManyMessagesVerify) {
  const auto d = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  auto der = p256_public_key_der(d);
  ASSERT_TRUE(der.ok());
  // Many nonces put varied input through the modular inverse, and the fixed key and messages keep
  // a failure repeatable.
  for (int i = 0; i < 300; ++i) {
    const std::string message = "message " + std::to_string(i);
    auto sig = sign_es256(d, as_bytes(message));
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(testing::verify_es256(*der, as_bytes(message), *sig)) << message;
  }
}

// The oracle that the key tests rely on must refuse what Wycheproof refuses.
TEST(Es256, WycheproofP1363VerificationSet) {
  PQ_LOAD_VECTORS_OR_SKIP(v, "wycheproof/ecdsa_secp256r1_sha256_p1363_test.json");
  int checked = 0;
  for (const auto& group : v["testGroups"]) {
    const auto der = unhex(group["publicKeyDer"].get<std::string>());
    for (const auto& t : group["tests"]) {
      // Any result other than "valid" must be refused by the verifier.
      const bool expect = t["result"] == "valid";
      EXPECT_EQ(testing::verify_es256(der, unhex(t["msg"].get<std::string>()), unhex(t["sig"].get<std::string>())),
                expect)
          << "tcId " << t["tcId"];
      ++checked;
    }
  }
  EXPECT_EQ(checked, v["numberOfTests"].get<int>());
}

TEST(Ed25519, Rfc8032Section71Vectors) {
  struct Case {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const auto seed = unhex(c.secret);
    EXPECT_EQ(hex_encode(ed25519_public_key(as32(seed))), c.public_key);
    EXPECT_EQ(hex_encode(sign_ed25519(as32(seed), unhex(c.message))), c.signature);
    const auto der = ed25519_public_key_der(as32(seed));
    ASSERT_EQ(der.size(), kEd25519SpkiSize);
    // 12 bytes of algorithm header, then the raw 32-byte key, make 44 in all.
    EXPECT_EQ(hex_encode(der), std::string("302a300506032b6570032100") + c.public_key);
  }
}

TEST(Ed25519, WycheproofVerificationSet) {
  PQ_LOAD_VECTORS_OR_SKIP(v, "wycheproof/ed25519_test.json");
  for (const auto& group : v["testGroups"]) {
    const auto pk = unhex(group["publicKey"]["pk"].get<std::string>());
    for (const auto& t : group["tests"]) {
      EXPECT_EQ(testing::verify_ed25519(pk, unhex(t["msg"].get<std::string>()), unhex(t["sig"].get<std::string>())),
                t["result"] == "valid")
          << "tcId " << t["tcId"] << " " << t["comment"];
    }
  }
}

TEST(AesGcm, WycheproofVectorsFor256BitKeysAnd96BitNonces) {
  PQ_LOAD_VECTORS_OR_SKIP(v, "wycheproof/aes_gcm_test.json");
  int checked = 0;
  for (const auto& group : v["testGroups"]) {
    // Other sizes are skipped: as32 needs a 32-byte key, and the rest of the loop works with
    // 12-byte nonces and 16-byte tags.
    if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128) continue;
    for (const auto& t : group["tests"]) {
      const auto key = unhex(t["key"].get<std::string>());
      const auto iv = unhex(t["iv"].get<std::string>());
      const auto aad = unhex(t["aad"].get<std::string>());
      const auto msg = unhex(t["msg"].get<std::string>());
      auto sealed = unhex(t["ct"].get<std::string>());
      const auto tag = unhex(t["tag"].get<std::string>());
      // The functions under test handle ciphertext and tag as one buffer, tag last, whereas the
      // vectors list them apart.
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      const bool valid = t["result"] == "valid";
      auto opened = aes256gcm_open(as32(key), iv, sealed, aad);
      EXPECT_EQ(opened.ok, valid) << "tcId " << t["tcId"];
      if (valid) {
        EXPECT_EQ(opened.plaintext, msg) << "tcId " << t["tcId"];
        // The same key, nonce and data seal to the same bytes, so the reverse direction can be
        // checked exactly.
        auto again = aes256gcm_seal(as32(key), iv, msg, aad);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, sealed) << "tcId " << t["tcId"];
      } else {
        EXPECT_EQ(opened.failure, OpenFailure::TagMismatch) << "tcId " << t["tcId"];
      }
      ++checked;
    }
  }
  // Fails if the size filter let no group through, which would otherwise pass as an empty test.
  EXPECT_GT(checked, 0);
}

TEST(Argon2id, Rfc9106Vector) {
  std::vector<std::uint8_t> out(32);
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  // The first argument holds memory in KiB, passes and lanes. 32 KiB is the least that four lanes
  // allow, at 8 KiB each.
  ASSERT_TRUE(argon2id({32, 3, 4}, password, salt, out, secret, ad).ok());
  EXPECT_EQ(hex_encode(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, ParameterErrorsComeBackAsText) {
  // Filled with 0xAA so that the last check can tell a cleared buffer from an untouched one.
  std::vector<std::uint8_t> out(32, 0xAA);
  // Argon2 wants at least 8 bytes of salt, and "short" has 5.
  auto st = argon2id({19'456, 2, 1}, as_bytes("pw"), as_bytes("short"), out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Salt is too short");
  EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0));
}

TEST(Random, OsSourceFillsBuffers) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(OsRandom::instance().fill(a).ok());
  ASSERT_TRUE(OsRandom::instance().fill(b).ok());
  // Both arrays start as zeros, so a source that wrote nothing would leave them equal; two random
  // 64-byte fills practically never match.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pq::account_crypto
