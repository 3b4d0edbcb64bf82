// SHA-256 throughput of our hasher next to OpenSSL's one-shot digest on the
// same buffer: the wrapper must cost nothing measurable. BM_Sha256_Ratio runs
// both alternately and reports ours_over_reference (goal: at most 1.05).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "../side_by_side.hpp"
#include "core/hash.hpp"

namespace {

std::vector<std::uint8_t> buffer(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

void BM_Sha256_Ours(benchmark::State& state) {
  auto data = buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    pq::Sha256 h;
    h.update(data);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256_OpenSsl(benchmark::State& state) {
  auto data = buffer(static_cast<std::size_t>(state.range(0)));
  unsigned char out[32];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A fresh hasher per input against OpenSSL's one-shot with a digest fetched
// once (no lookup per call), as for small inputs.
void BM_Sha256_Ratio(benchmark::State& state) {
  auto data = buffer(static_cast<std::size_t>(state.range(0)));
  unsigned char out[32];
  unsigned int len = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  bench::side_by_side(
      state, 64,
      [&] {
        pq::Sha256 h;
        h.update(data);
        benchmark::DoNotOptimize(h.finish());
      },
      [&] {
        EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
      });
  EVP_MD_free(md);
}

}  // namespace

BENCHMARK(BM_Sha256_Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha256_OpenSsl)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha256_Ratio)->Arg(64)->Arg(4096)->UseManualTime();
