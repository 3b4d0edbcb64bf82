#include "account_crypto/primitives.hpp"

#include <argon2.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/hash.hpp"

namespace pq::account_crypto {

namespace {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

std::string openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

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
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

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

// Arithmetic modulo the P-256 group order n and the field prime p on four
// 64-bit limbs (least significant first) in Montgomery form, with no branch
// or memory access that depends on the values unless said: for the nonce's
// inverse and the point's x, which general big-number code computes several
// times slower.
namespace modular {

using Limbs = std::array<std::uint64_t, 4>;
using Wide = unsigned __int128;

// t (five limbs, below 2m) reduced below m.
constexpr Limbs reduce_once(const Limbs& m, const std::uint64_t* t) {
  Limbs d{};
  std::uint64_t borrow = 0;
  for (int j = 0; j < 4; ++j) {
    const Wide x = Wide(t[j]) - m[j] - borrow;
    d[j] = static_cast<std::uint64_t>(x);
    borrow = static_cast<std::uint64_t>(x >> 64) & 1;
  }
  // All ones when t - m is negative: t is kept.
  const std::uint64_t keep = 0 - ((t[4] - borrow) >> 63);
  Limbs r{};
  for (int j = 0; j < 4; ++j) r[j] = (t[j] & keep) | (d[j] & ~keep);
  return r;
}

// Signed numbers in five limbs of 62 bits, least significant first: the
// lower four in [0, 2^62), the top one signed.
using Signed62 = std::array<std::int64_t, 5>;
using SignedWide = __int128;

constexpr std::uint64_t kMask62 = (std::uint64_t{1} << 62) - 1;

constexpr Signed62 to_signed62(const Limbs& x) {
  return {static_cast<std::int64_t>(x[0] & kMask62), static_cast<std::int64_t>(((x[0] >> 62) | (x[1] << 2)) & kMask62),
          static_cast<std::int64_t>(((x[1] >> 60) | (x[2] << 4)) & kMask62),
          static_cast<std::int64_t>(((x[2] >> 58) | (x[3] << 6)) & kMask62), static_cast<std::int64_t>(x[3] >> 56)};
}

struct Modulus {
  Limbs m;
  std::uint64_t neg_inv;  // -m^-1 modulo 2^64
  Limbs r_squared;        // R^2 mod m (R = 2^256), which takes a number into Montgomery form
  Signed62 m62;
};

constexpr Modulus make_modulus(const Limbs& m) {
  Modulus out{m, 1, {}, to_signed62(m)};
  // -m^-1 modulo 2^64, by Newton's iteration (each step doubles the bits).
  std::uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - m[0] * inv;
  out.neg_inv = 0 - inv;
  std::uint64_t t[5] = {1, 0, 0, 0, 0};
  for (int i = 0; i < 512; ++i) {  // doubled modulo m, 512 times
    t[4] = t[3] >> 63;
    for (int j = 3; j > 0; --j) t[j] = (t[j] << 1) | (t[j - 1] >> 63);
    t[0] <<= 1;
    const Limbs r = reduce_once(m, t);
    for (int j = 0; j < 4; ++j) t[j] = r[j];
  }
  out.r_squared = Limbs{t[0], t[1], t[2], t[3]};
  return out;
}

// The group order n and the field prime p.
constexpr Modulus kOrder =
    make_modulus({0xF3B9CAC2FC632551u, 0xBCE6FAADA7179E84u, 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFF00000000u});
constexpr Modulus kField =
    make_modulus({0xFFFFFFFFFFFFFFFFu, 0x00000000FFFFFFFFu, 0x0000000000000000u, 0xFFFFFFFF00000001u});

// a b R^-1 mod m, for a and b below m.
Limbs mul(const Modulus& mod, const Limbs& a, const Limbs& b) {
  const Limbs& n = mod.m;
  std::uint64_t t[6] = {};
  for (int i = 0; i < 4; ++i) {
    Wide c = 0;
    for (int j = 0; j < 4; ++j) {
      c += Wide(a[j]) * b[i] + t[j];
      t[j] = static_cast<std::uint64_t>(c);
      c >>= 64;
    }
    c += t[4];
    t[4] = static_cast<std::uint64_t>(c);
    t[5] = static_cast<std::uint64_t>(c >> 64);
    const std::uint64_t m = t[0] * mod.neg_inv;
    c = (Wide(m) * n[0] + t[0]) >> 64;
    for (int j = 1; j < 4; ++j) {
      c += Wide(m) * n[j] + t[j];
      t[j - 1] = static_cast<std::uint64_t>(c);
      c >>= 64;
    }
    c += t[4];
    t[3] = static_cast<std::uint64_t>(c);
    t[4] = t[5] + static_cast<std::uint64_t>(c >> 64);
  }
  return reduce_once(n, t);
}

Limbs from_bytes(const std::uint8_t* b) {
  Limbs x{};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) x[i] = (x[i] << 8) | b[24 - 8 * i + k];
  return x;
}

void to_bytes(const Limbs& x, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) out[31 - 8 * i - k] = static_cast<std::uint8_t>(x[i] >> (8 * k));
}

// (a + b) mod m for a and b below m.
Limbs add(const Modulus& mod, const Limbs& a, const Limbs& b) {
  std::uint64_t t[5];
  Wide c = 0;
  for (int j = 0; j < 4; ++j) {
    c += Wide(a[j]) + b[j];
    t[j] = static_cast<std::uint64_t>(c);
    c >>= 64;
  }
  t[4] = static_cast<std::uint64_t>(c);
  return reduce_once(mod.m, t);
}

// x^-1 R mod n, the inverse in Montgomery form, as x^(n-2) (n is prime) for
// 0 < x < n. The exponent is public: only its bits choose the steps.
Limbs order_inverse(const Limbs& x) {
  const Modulus& mod = kOrder;
  // Powers x^0 .. x^15 in Montgomery form, for four exponent bits at a time.
  std::array<Limbs, 16> powers;
  powers[0] = mul(mod, Limbs{1, 0, 0, 0}, mod.r_squared);
  powers[1] = mul(mod, x, mod.r_squared);
  for (int i = 2; i < 16; ++i) powers[i] = mul(mod, powers[i - 1], powers[1]);
  Limbs e = mod.m;
  e[0] -= 2;
  Limbs acc = powers[0];
  for (int nibble = 63; nibble >= 0; --nibble) {
    for (int s = 0; s < 4; ++s) acc = mul(mod, acc, acc);
    if (const unsigned bits = (e[nibble / 16] >> (4 * (nibble % 16))) & 15) acc = mul(mod, acc, powers[bits]);
  }
  wipe(powers.data(), sizeof powers);
  return acc;
}

// The inverse of a blinded value by the divsteps of Bernstein and Yang, 62
// at a time: each batch decides its steps on the low 64 bits of f and g
// alone and gathers them in a matrix, which then moves the whole numbers.
// Its steps and their count follow the value, so it is only ever given a
// blinded one, a product with a random factor that is never shown: its
// timing tells nothing of the secret.

// The transition of 62 divsteps: f' 2^62 = u f + v g, g' 2^62 = q f + r g.
struct Transition {
  std::int64_t u, v, q, r;
};

// 62 divsteps (delta, f, g) -> (1 - delta, g, (g - f) / 2) when delta > 0 and
// g is odd, (1 + delta, f, (g + f) / 2) when g is odd otherwise, and
// (1 + delta, f, g / 2) when g is even; f and g are the low 64 bits of the
// numbers, which decide every step of the batch. The halvings of an even g
// are taken together.
Transition divsteps_62(std::int64_t& delta, std::uint64_t f, std::uint64_t g) {
  std::uint64_t u = 1, v = 0, q = 0, r = 1;
  int left = 62;
  for (;;) {
    const int zeros = std::countr_zero(g | (~std::uint64_t{0} << left));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    delta += zeros;
    left -= zeros;
    if (left == 0) break;
    // g is odd: f swapped in and subtracted when delta > 0 (and delta
    // negated), added otherwise. The step's halving, which adds its 1 to
    // delta, is the first of the next round's.
    const std::uint64_t swap = 0 - static_cast<std::uint64_t>(delta > 0);
    const std::uint64_t tf = (f ^ g) & swap, tu = (u ^ q) & swap, tv = (v ^ r) & swap;
    g += (f ^ swap) - swap;
    q += (u ^ swap) - swap;
    r += (v ^ swap) - swap;
    f ^= tf;
    u ^= tu;
    v ^= tv;
    const std::int64_t sign = static_cast<std::int64_t>(swap);
    delta = (delta ^ sign) - sign;
  }
  return {static_cast<std::int64_t>(u), static_cast<std::int64_t>(v), static_cast<std::int64_t>(q),
          static_cast<std::int64_t>(r)};
}

std::uint64_t low_64(const Signed62& x) {
  return static_cast<std::uint64_t>(x[0]) | (static_cast<std::uint64_t>(x[1]) << 62);
}

// (a, b) <- (u a + v b + ma m, q a + r b + mb m) / 2^62, exactly, with the
// transition's u, v, q, r and m given in five limbs.
void combine(const Transition& t, Signed62& a, Signed62& b, std::uint64_t ma, std::uint64_t mb, const Signed62& m) {
  SignedWide ca = SignedWide(t.u) * a[0] + SignedWide(t.v) * b[0] + SignedWide(ma) * m[0];
  SignedWide cb = SignedWide(t.q) * a[0] + SignedWide(t.r) * b[0] + SignedWide(mb) * m[0];
  ca >>= 62;
  cb >>= 62;
  for (int i = 1; i < 5; ++i) {
    ca += SignedWide(t.u) * a[i] + SignedWide(t.v) * b[i] + SignedWide(ma) * m[i];
    cb += SignedWide(t.q) * a[i] + SignedWide(t.r) * b[i] + SignedWide(mb) * m[i];
    a[i - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(ca) & kMask62);
    b[i - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(cb) & kMask62);
    ca >>= 62;
    cb >>= 62;
  }
  a[4] = static_cast<std::int64_t>(ca);
  b[4] = static_cast<std::int64_t>(cb);
}

// (f, g) <- (u f + v g, q f + r g) / 2^62, exactly.
void apply_to_fg(const Transition& t, Signed62& f, Signed62& g) { combine(t, f, g, 0, 0, Signed62{}); }

// (d, e) <- (u d + v e, q d + r e) / 2^62 modulo m: the multiples of m that
// clear the low 62 bits added first. Each batch may add up to m to the
// numbers' size, which five limbs hold many times over.
void apply_to_de(const Modulus& mod, const Transition& t, Signed62& d, Signed62& e) {
  const auto d0 = static_cast<std::uint64_t>(d[0]), e0 = static_cast<std::uint64_t>(e[0]);
  const auto u = static_cast<std::uint64_t>(t.u), v = static_cast<std::uint64_t>(t.v);
  const auto q = static_cast<std::uint64_t>(t.q), r = static_cast<std::uint64_t>(t.r);
  const std::uint64_t md = ((u * d0 + v * e0) * mod.neg_inv) & kMask62;
  const std::uint64_t me = ((q * d0 + r * e0) * mod.neg_inv) & kMask62;
  combine(t, d, e, md, me, mod.m62);
}

// Five 64-bit limbs, two's complement: a Signed62 as one 320-bit number.
using Limbs5 = std::array<std::uint64_t, 5>;

Limbs5 to_limbs5(const Signed62& x) {
  const auto l = [&](int i) { return static_cast<std::uint64_t>(x[i]); };
  return {l(0) | (l(1) << 62), (l(1) >> 2) | (l(2) << 60), (l(2) >> 4) | (l(3) << 58), (l(3) >> 6) | (l(4) << 56),
          static_cast<std::uint64_t>(x[4] >> 8)};
}

template <std::size_t N>
void add_to(std::array<std::uint64_t, N>& x, const std::array<std::uint64_t, N>& y) {
  Wide c = 0;
  for (std::size_t j = 0; j < N; ++j) {
    c += Wide(x[j]) + y[j];
    x[j] = static_cast<std::uint64_t>(c);
    c >>= 64;
  }
}

template <std::size_t N>
void subtract_from(std::array<std::uint64_t, N>& x, const std::array<std::uint64_t, N>& y) {
  std::uint64_t borrow = 0;
  for (std::size_t j = 0; j < N; ++j) {
    const Wide d = Wide(x[j]) - y[j] - borrow;
    x[j] = static_cast<std::uint64_t>(d);
    borrow = static_cast<std::uint64_t>(d >> 64) & 1;
  }
}

bool is_negative(const Limbs5& x) { return (x[4] >> 63) != 0; }

// x >= m, for x >= 0.
bool at_least(const Limbs& m, const Limbs5& x) {
  if (x[4] != 0) return true;
  for (int j = 3; j >= 0; --j)
    if (x[j] != m[j]) return x[j] > m[j];
  return true;
}

// The divsteps reach g = 0 within 741 steps for numbers below 2^256; a few
// batches more are allowed before the caller's constant-time way takes over.
constexpr int kMaxBatches = 16;

// x^-1 R mod m for 0 < x < m (m prime), by the divsteps: for blinded values
// only. False when the steps did not end as they must.
bool inverse_of_blinded(const Modulus& mod, const Limbs& x, Limbs& out) {
  Signed62 f = mod.m62, g = to_signed62(x), d{}, e{1, 0, 0, 0, 0};
  std::int64_t delta = 1;
  bool done = false;
  for (int batch = 0; batch < kMaxBatches && !done; ++batch) {
    const Transition t = divsteps_62(delta, low_64(f), low_64(g));
    apply_to_fg(t, f, g);
    apply_to_de(mod, t, d, e);
    done = (g[0] | g[1] | g[2] | g[3] | g[4]) == 0;
  }
  // Now f = gcd(m, x) = 1 up to its sign, and f = d x mod m.
  constexpr std::int64_t ones = static_cast<std::int64_t>(kMask62);
  const bool plus_one = f == Signed62{1, 0, 0, 0, 0}, minus_one = f == Signed62{ones, ones, ones, ones, -1};
  bool ok = done && (plus_one || minus_one);
  if (ok) {
    Limbs5 y = to_limbs5(d);
    if (minus_one) {  // y = -y
      for (auto& w : y) w = ~w;
      add_to(y, Limbs5{1, 0, 0, 0, 0});
    }
    const Limbs5 m5{mod.m[0], mod.m[1], mod.m[2], mod.m[3], 0};
    for (int i = 0; i < 2 * kMaxBatches + 2 && is_negative(y); ++i) add_to(y, m5);
    for (int i = 0; i < 2 * kMaxBatches + 2 && !is_negative(y) && at_least(mod.m, y); ++i) subtract_from(y, m5);
    ok = !is_negative(y) && !at_least(mod.m, y);
    if (ok) out = mul(mod, Limbs{y[0], y[1], y[2], y[3]}, mod.r_squared);
    wipe(y.data(), sizeof y);
  }
  for (Signed62* v : {&f, &g, &d, &e}) wipe(v->data(), sizeof *v);
  return ok;
}

// The s of an ECDSA signature, k^-1 (e + r d) mod n, from 32 big-endian bytes
// each: the nonce k, the digest e, r, and the secret d (k, r and d in [1, n)).
// With a blinding factor b in [1, n) (fresh and random for each signature,
// never shown), k^-1 is found as b (k b)^-1 by the divsteps above;
// without one, as k^(n-2), in constant time.
void signature_s(const std::uint8_t* k, const std::uint8_t* e, const std::uint8_t* r, const std::uint8_t* d,
                 std::uint8_t* out, const std::uint8_t* blinding = nullptr) {
  const Modulus& mod = kOrder;
  Limbs kv = from_bytes(k), dv = from_bytes(d), kinv;
  if (blinding) {
    Limbs bv = from_bytes(blinding);
    // (k b R^-1)^-1 R = k^-1 b^-1 R^2, times b R^-1: k^-1 R.
    Limbs blinded = mul(mod, kv, bv), blinded_inverse{};
    if (inverse_of_blinded(mod, blinded, blinded_inverse))
      kinv = mul(mod, blinded_inverse, bv);
    else
      kinv = order_inverse(kv);
    for (Limbs* secret : {&bv, &blinded, &blinded_inverse}) wipe(secret->data(), sizeof *secret);
  } else {
    kinv = order_inverse(kv);
  }
  std::uint64_t wide_e[5] = {0, 0, 0, 0, 0};
  const Limbs ev = from_bytes(e);
  std::copy(ev.begin(), ev.end(), wide_e);
  // r d R^-1, then times R^2 R^-1: r d.
  Limbs sum = add(mod, reduce_once(mod.m, wide_e), mul(mod, mul(mod, from_bytes(r), dv), mod.r_squared));
  // k^-1 R times the sum, times R^-1.
  const Limbs s = mul(mod, kinv, sum);
  to_bytes(s, out);
  for (Limbs* secret : {&kv, &dv, &kinv, &sum}) wipe(secret->data(), sizeof *secret);
}

// The affine x = X / Z^2 mod p of a point in Jacobian coordinates, from 32
// big-endian bytes each (X and Z below p, Z not 0), with a blinding factor b
// in [1, p) (fresh and random, never shown): (Z^2 b)^-1 by the divsteps,
// times b. False when the inverse was not found.
bool affine_x(const std::uint8_t* x_bytes, const std::uint8_t* z_bytes, const std::uint8_t* blinding,
              std::uint8_t* out) {
  const Modulus& mod = kField;
  Limbs xv = from_bytes(x_bytes), zv = from_bytes(z_bytes), bv = from_bytes(blinding);
  // Z^2 R^-1, times b: Z^2 b R^-2; its inverse Z^-2 b^-1 R^3; times b: Z^-2
  // R^2; times X: X Z^-2 R, which one more product with 1 brings to X Z^-2.
  Limbs zz = mul(mod, zv, zv), blinded = mul(mod, zz, bv), blinded_inverse{}, x{};
  const bool ok = inverse_of_blinded(mod, blinded, blinded_inverse);
  if (ok) {
    x = mul(mod, mul(mod, mul(mod, blinded_inverse, bv), xv), Limbs{1, 0, 0, 0});
    to_bytes(x, out);
  }
  for (Limbs* secret : {&xv, &zv, &bv, &zz, &blinded, &blinded_inverse, &x}) wipe(secret->data(), sizeof *secret);
  return ok;
}

}  // namespace modular

// The field prime p as 32 big-endian bytes.
const std::array<std::uint8_t, 32>& p256_prime_bytes() {
  static const std::array<std::uint8_t, 32> prime = [] {
    std::array<std::uint8_t, 32> out{};
    modular::to_bytes(modular::kField.m, out.data());
    return out;
  }();
  return prime;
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
// The DER prefix of an Ed25519 SubjectPublicKeyInfo, then the 32-byte key.
constexpr std::uint8_t kEd25519SpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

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

void wipe(void* data, std::size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

Status OsRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

OsRandom& OsRandom::instance() {
  static OsRandom source;
  return source;
}

Status argon2id(const Argon2Cost& cost, ByteSpan password, ByteSpan salt, std::span<std::uint8_t> out, ByteSpan secret,
                ByteSpan associated) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated.data());
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = cost.iterations;
  ctx.m_cost = cost.memory_kib;
  ctx.lanes = cost.lanes;
  ctx.threads = cost.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    wipe(out.data(), out.size());
    return err(argon2_error_message(rc));
  }
  return {};
}

Result<std::vector<std::uint8_t>> aes256gcm_seal(std::span<const std::uint8_t, 32> key, ByteSpan nonce,
                                                 ByteSpan plaintext, ByteSpan aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
  if (!ctx || nonce.size() != kGcmNonceSize ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
    wipe(out);
    return err(openssl_error("encryption failed"));
  }
  return out;
}

OpenResult aes256gcm_open(std::span<const std::uint8_t, 32> key, ByteSpan nonce, ByteSpan sealed, ByteSpan aad) {
  OpenResult r;
  if (sealed.size() < kGcmTagSize) {
    r.failure = OpenFailure::TagMismatch;
    return r;
  }
  if (nonce.empty()) {
    r.error = "empty nonce";
    return r;
  }
  const std::size_t ct_len = sealed.size() - kGcmTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  r.plaintext.resize(ct_len);
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + ct_len, kGcmTagSize);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), r.plaintext.data(), &len, sealed.data(), static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) {
    wipe(r.plaintext);
    r.plaintext.clear();
    r.error = openssl_error("decryption failed");
    return r;
  }
  if (EVP_DecryptFinal_ex(ctx.get(), r.plaintext.data() + len, &len) != 1) {
    ERR_clear_error();
    wipe(r.plaintext);
    r.plaintext.clear();
    r.failure = OpenFailure::TagMismatch;
    return r;
  }
  r.ok = true;
  return r;
}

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

Key32 ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Key32 pk{};
  SecretArray<crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

std::vector<std::uint8_t> ed25519_public_key_der(std::span<const std::uint8_t, 32> seed) {
  const Key32 pk = ed25519_public_key(seed);
  std::vector<std::uint8_t> der(kEd25519SpkiSize);
  std::memcpy(der.data(), kEd25519SpkiPrefix, sizeof kEd25519SpkiPrefix);
  std::memcpy(der.data() + sizeof kEd25519SpkiPrefix, pk.data(), pk.size());
  return der;
}

Signature64 sign_ed25519(std::span<const std::uint8_t, 32> seed, ByteSpan message) {
  ensure_sodium();
  Key32 pk{};
  SecretArray<crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  Signature64 sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  return sig;
}

}  // namespace pq::account_crypto
