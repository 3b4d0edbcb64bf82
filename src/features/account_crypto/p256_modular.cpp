#include "account_crypto/p256_modular.hpp"

#include <algorithm>
#include <bit>

#include "account_crypto/primitives.hpp"

namespace pq::account_crypto::modular {

namespace {

// Arithmetic modulo the P-256 group order n and the field prime p on four
// 64-bit limbs (least significant first) in Montgomery form, with no branch
// or memory access that depends on the values unless said: for the nonce's
// inverse and the point's x, which general big-number code computes several
// times slower.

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

}  // namespace

// The s of an ECDSA signature, k^-1 (e + r d) mod n, from 32 big-endian bytes
// each: the nonce k, the digest e, r, and the secret d (k, r and d in [1, n)).
// With a blinding factor b in [1, n) (fresh and random for each signature,
// never shown), k^-1 is found as b (k b)^-1 by the divsteps above;
// without one, as k^(n-2), in constant time.
void signature_s(const std::uint8_t* k, const std::uint8_t* e, const std::uint8_t* r, const std::uint8_t* d,
                 std::uint8_t* out, const std::uint8_t* blinding) {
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

// The field prime p as 32 big-endian bytes.
const std::array<std::uint8_t, 32>& p256_prime_bytes() {
  static const std::array<std::uint8_t, 32> prime = [] {
    std::array<std::uint8_t, 32> out{};
    modular::to_bytes(modular::kField.m, out.data());
    return out;
  }();
  return prime;
}

}  // namespace pq::account_crypto::modular
