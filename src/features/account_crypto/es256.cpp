// ES256 (ECDSA over P-256 with SHA-256): the public key of a secret scalar
// and deterministic signatures (RFC 6979 nonces), blinded.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <memory>

#include "account_crypto/openssl_error.hpp"
#include "account_crypto/p256_modular.hpp"
#include "account_crypto/primitives.hpp"
#include "core/hash.hpp"

namespace pq::account_crypto {

using detail::openssl_error;
using modular::p256_prime_bytes;

namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;

Bn secure_bn() { return Bn(BN_secure_new()); }

const EC_GROUP* p256() {
  static Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return group.get();
}

// The group order n as 32 big-endian bytes.
const std::array<std::uint8_t, 32>& p256_order_bytes() {
  static const std::array<std::uint8_t, 32> order = [] {
    std::array<std::uint8_t, 32> out{};
    BN_bn2binpad(EC_GROUP_get0_order(p256()), out.data(), 32);
    return out;
  }();
  return order;
}

// Constant-time over the length: is a < b for two 32-byte big-endian numbers.
bool less_than_32(const std::uint8_t* a, const std::uint8_t* b) {
  int result = 0, decided = 0;
  for (int i = 0; i < 32; ++i) {
    const int lt = a[i]<b[i], gt = a[i]> b[i];
    result |= lt & !decided;
    decided |= lt | gt;
  }
  return result != 0;
}

// a mod n for 32 big-endian bytes below 2n: n taken off once when a >= n.
void reduce_below_order(std::uint8_t* a) {
  if (less_than_32(a, p256_order_bytes().data())) return;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int d = a[i] - p256_order_bytes()[i] - borrow;
    borrow = d < 0;
    a[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
}

bool is_zero_32(const std::uint8_t* a) {
  std::uint8_t acc = 0;
  for (int i = 0; i < 32; ++i) acc |= a[i];
  return acc == 0;
}

bool in_range(const std::uint8_t* a, const std::array<std::uint8_t, 32>& bound) {
  return !is_zero_32(a) && less_than_32(a, bound.data());
}

// The point's Jacobian X and Z, as OpenSSL keeps them before it makes a point
// affine. The function is marked for retirement in OpenSSL 3 but kept there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool jacobian_x_z(const EC_POINT* point, BIGNUM* x, BIGNUM* z, BN_CTX* ctx) {
  return EC_POINT_get_Jprojective_coordinates_GFp(p256(), point, x, nullptr, z, ctx) == 1;
}
#pragma GCC diagnostic pop

// The DER prefix of a P-256 SubjectPublicKeyInfo: SEQUENCE { SEQUENCE {
// id-ecPublicKey, prime256v1 }, BIT STRING } followed by the 65-byte point.
constexpr std::uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// SHA-256 through OpenSSL's direct state functions: no provider lookup and no
// allocation a call, and a state that copies as a plain struct, which the
// HMAC's saved key states below rely on. The functions are marked for
// retirement in OpenSSL 3 but are kept there, unchanged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void sha256_start(SHA256_CTX& c) { SHA256_Init(&c); }
void sha256_add(SHA256_CTX& c, const void* data, std::size_t size) { SHA256_Update(&c, data, size); }
void sha256_finish(SHA256_CTX& c, std::uint8_t* out) { SHA256_Final(out, &c); }
#pragma GCC diagnostic pop

// HMAC-SHA-256 under a 32-byte key, the key held as the states after its
// inner and outer pad blocks: each MAC under the same key hashes only its
// message and the inner digest.
class HmacSha256 {
 public:
  HmacSha256() { *this = zero_key(); }
  HmacSha256(const HmacSha256&) = default;
  HmacSha256& operator=(const HmacSha256&) = default;
  ~HmacSha256() {
    wipe(&inner_, sizeof inner_);
    wipe(&outer_, sizeof outer_);
  }

  void set_key(const Secret32& key) {
    std::uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<std::uint8_t>((i < 32 ? key[i] : 0) ^ 0x36);
    sha256_start(inner_);
    sha256_add(inner_, pad, 64);
    for (auto& b : pad) b ^= 0x36 ^ 0x5c;
    sha256_start(outer_);
    sha256_add(outer_, pad, 64);
    wipe(pad, sizeof pad);
  }

  // out = HMAC(key, concatenation of parts); out may be one of the parts.
  void mac(std::initializer_list<ByteSpan> parts, Secret32& out) const {
    SHA256_CTX c = inner_;
    for (auto p : parts) sha256_add(c, p.data(), p.size());
    std::uint8_t inner_digest[32];
    sha256_finish(c, inner_digest);
    c = outer_;
    sha256_add(c, inner_digest, 32);
    sha256_finish(c, out.data());
    wipe(inner_digest, sizeof inner_digest);
    wipe(&c, sizeof c);
  }

 private:
  struct ZeroKey {};
  explicit HmacSha256(ZeroKey) { set_key(Secret32{}); }

  // The states of the all-zero key every nonce derivation starts from.
  static const HmacSha256& zero_key() {
    static const HmacSha256 states{ZeroKey{}};
    return states;
  }

  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

// The nonce generator of RFC 6979 section 3.2 for a 256-bit order and
// SHA-256: every call to next() gives the next candidate k.
class Rfc6979 {
 public:
  Rfc6979(ByteSpan x, const std::array<std::uint8_t, 32>& h1) {
    // bits2octets(h1): the digest reduced modulo n once.
    std::array<std::uint8_t, 32> h = h1;
    reduce_below_order(h.data());
    std::memset(v_.data(), 0x01, 32);
    const std::uint8_t zero = 0x00, one = 0x01;
    // K starts as 32 zero bytes, the key hmac_ holds when made.
    Secret32 k;
    hmac_.mac({v_.span(), {&zero, 1}, x, h}, k);
    hmac_.set_key(k);
    hmac_.mac({v_.span()}, v_);
    hmac_.mac({v_.span(), {&one, 1}, x, h}, k);
    hmac_.set_key(k);
    hmac_.mac({v_.span()}, v_);
  }

  void next(Secret32& k) {
    for (;;) {
      if (started_) {
        const std::uint8_t zero = 0x00;
        Secret32 key;
        hmac_.mac({v_.span(), {&zero, 1}}, key);
        hmac_.set_key(key);
        hmac_.mac({v_.span()}, v_);
      }
      started_ = true;
      hmac_.mac({v_.span()}, v_);
      if (!is_zero_32(v_.data()) && less_than_32(v_.data(), p256_order_bytes().data())) {
        k = v_;
        return;
      }
    }
  }

 private:
  HmacSha256 hmac_;  // under the current K
  Secret32 v_;
  bool started_ = false;
};

}  // namespace

bool p256_scalar_in_range(ByteSpan scalar) {
  return scalar.size() == 32 && !is_zero_32(scalar.data()) && less_than_32(scalar.data(), p256_order_bytes().data());
}

Result<std::vector<std::uint8_t>> p256_public_key_der(ByteSpan scalar) {
  if (!p256_scalar_in_range(scalar)) return err("secret scalar out of range");
  BnCtx ctx(BN_CTX_secure_new());
  Bn d = secure_bn();
  Point pub(EC_POINT_new(p256()));
  if (!ctx || !d || !pub || !BN_bin2bn(scalar.data(), 32, d.get())) return err(openssl_error("bn"));
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  std::vector<std::uint8_t> der(kP256SpkiSize);
  std::memcpy(der.data(), kP256SpkiPrefix, sizeof kP256SpkiPrefix);
  if (EC_POINT_mul(p256(), pub.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(p256(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, der.data() + sizeof kP256SpkiPrefix, 65,
                         ctx.get()) != 65)
    return err(openssl_error("public key"));
  return der;
}

Result<Signature64> sign_es256(ByteSpan scalar, ByteSpan message) {
  if (!p256_scalar_in_range(scalar)) return err("signature error");
  const Sha256Digest digest = sha256(message);
  BnCtx ctx(BN_CTX_secure_new());
  Bn k = secure_bn(), x = secure_bn(), z = secure_bn();
  Point point(EC_POINT_new(p256()));
  if (!ctx || !k || !x || !z || !point) return err("signature error");

  Rfc6979 nonces(scalar, digest);
  Secret32 k_bytes, x_bytes, z_bytes;
  Signature64 sig{};
  for (;;) {
    nonces.next(k_bytes);
    // Two blinding factors: for the point's x (below p) and for the nonce's
    // inverse (below n). Without randomness, OpenSSL's affine x and the
    // constant-time inverse.
    SecretArray<64> blinding;
    bool blinded = false;
    for (int tries = 0; tries < 4 && !blinded; ++tries) {
      if (!OsRandom::instance().fill(blinding.span()).ok()) break;
      blinded = in_range(blinding.data(), p256_prime_bytes()) && in_range(blinding.data() + 32, p256_order_bytes());
    }
    if (!BN_bin2bn(k_bytes.data(), 32, k.get())) return err("signature error");
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    // r = x(kG) mod n (x < p < 2n); s = k^-1 (e + r d) mod n.
    if (EC_POINT_mul(p256(), point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1) return err("signature error");
    const bool have_x =
        blinded && jacobian_x_z(point.get(), x.get(), z.get(), ctx.get()) &&
        BN_bn2binpad(x.get(), x_bytes.data(), 32) == 32 && BN_bn2binpad(z.get(), z_bytes.data(), 32) == 32 &&
        less_than_32(x_bytes.data(), p256_prime_bytes().data()) && in_range(z_bytes.data(), p256_prime_bytes()) &&
        modular::affine_x(x_bytes.data(), z_bytes.data(), blinding.data(), sig.data());
    if (!have_x && (EC_POINT_get_affine_coordinates(p256(), point.get(), x.get(), nullptr, ctx.get()) != 1 ||
                    BN_bn2binpad(x.get(), sig.data(), 32) != 32))
      return err("signature error");
    reduce_below_order(sig.data());
    if (is_zero_32(sig.data())) continue;
    modular::signature_s(k_bytes.data(), digest.data(), sig.data(), scalar.data(), sig.data() + 32,
                         blinded ? blinding.data() + 32 : nullptr);
    if (is_zero_32(sig.data() + 32)) continue;
    break;
  }
  return sig;
}

}  // namespace pq::account_crypto
