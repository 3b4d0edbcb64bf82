/*
 * Checks, against the real zstd library, how chunks are hashed, resolved from a manifest, decoded
 * as a stream and verified once installed. Most tests build a chunk description from known bytes
 * with chunk_of, then push the stored bytes through decode, which feeds a StreamingChunkDecoder
 * and gathers what its sink receives. The installed-file test instead writes bytes to disk and
 * turns the same descriptions back into manifest entries with full. Expected error texts are
 * spelled out, so rewording a message in the decoder or verifier breaks these tests. A raw size of
 * 0 means throughout that no size was declared.
 */
#include "downloads/chunks.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace pq::downloads {
namespace {

namespace fs = std::filesystem;

// The buffer starts at the worst-case compressed size, so the one-shot call has room for any
// input; the second resize cuts it to the length actually written.
std::string zstd(std::string_view raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  return out;
}

// Both hashes are computed from the bytes given, so a chunk built here is consistent unless the
// caller passes mismatched stored and raw bytes, a false size or an unknown encoding. Cases that
// need a wrong hash build ResolvedChunk directly.
ResolvedChunk chunk_of(std::string_view stored, std::string_view raw, std::string encoding, std::uint64_t raw_size) {
  return ResolvedChunk{sha256_hex(stored), sha256_hex(raw), std::move(encoding), raw_size};
}

// A chunk through the streaming decoder in pieces of `piece` bytes, the raw
// bytes gathered; the largest piece handed to the sink in `largest`.
Result<std::string> decode(std::string_view stored, const ResolvedChunk& chunk, StoredHash mode = StoredHash::Check,
                           std::size_t piece = std::string_view::npos, std::size_t* largest = nullptr) {
  std::string out;
  StreamingChunkDecoder d(chunk, mode, [&](std::string_view raw) {
    out += raw;
    if (largest) *largest = std::max(*largest, raw.size());
    return Status{};
  });
  // With the default piece of npos the first substr is clamped to the whole input, and adding npos
  // to 0 then puts the offset past the end, so the loop runs once. Empty input feeds nothing and
  // goes straight to finish.
  for (std::size_t at = 0; at < stored.size(); at += piece) PQ_TRY_STATUS(d.feed(stored.substr(at, piece)));
  PQ_TRY(auto length, d.finish());
  // The length reported by finish must equal what the sink received, so output lost or counted
  // twice fails even in tests that only look at success.
  if (length != out.size()) return err("length " + std::to_string(length) + " for " + std::to_string(out.size()));
  return out;
}

// Inverse of resolving: the object form carries both hashes, the raw size and the encoding. The
// optional field is left unset, since a resolved chunk has no counterpart for it.
ManifestChunk full(const ResolvedChunk& c) {
  return ManifestChunk{ManifestChunkObject{c.hash, c.raw_hash, c.raw_size, std::nullopt, c.encoding}};
}

TEST(ChunkHashes, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(chunk_list_digest({}), sha256_hex(""));
  ResolvedChunk a{std::string(64, 'a'), std::string(64, 'a'), "identity", 0};
  ResolvedChunk b{std::string(64, 'b'), std::string(64, 'b'), "identity", 0};
  // The list digest covers the hex text of the hashes joined without a separator, 128 characters
  // for two chunks. An empty list therefore hashes the empty string, and swapping two chunks
  // changes the result.
  EXPECT_EQ(chunk_list_digest({a, b}), sha256_hex(a.hash + b.hash));
  EXPECT_NE(chunk_list_digest({a, b}), chunk_list_digest({b, a}));
}

TEST(ChunkHashes, ResolvingManifestChunks) {
  const std::string upper(64, 'A');
  auto legacy = resolve_manifest_chunk(ManifestChunk{upper});
  ASSERT_TRUE(legacy.ok());
  // A bare hash resolves to an identity chunk: lowercased, used for both stored and raw bytes,
  // with size 0 because the legacy form states none.
  EXPECT_EQ(*legacy, (ResolvedChunk{std::string(64, 'a'), std::string(64, 'a'), "identity", 0}));
  // One digit too few, one too many, and the right length with a character outside hex.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto r = resolve_manifest_chunk(ManifestChunk{bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid legacy chunk hash: " + bad);
    // Only the first hash is bad here, which is enough to refuse the object. The message shows
    // both hashes after lowercasing, so the valid upper-case one appears as 64 small a's.
    auto f = resolve_manifest_chunk(ManifestChunk{ManifestChunkObject{bad, upper, 1, 1, "zstd"}});
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), "invalid chunk hashes: " + to_lower_ascii(bad) + " / " + std::string(64, 'a'));
  }
  auto z = resolve_manifest_chunk(ManifestChunk{ManifestChunkObject{upper, upper, 7, 3, "ZSTD"}});
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->encoding, "zstd");
  // The two numbers differ on purpose: 7 is the raw size and 3 the optional field, so a mix-up
  // between them would show.
  EXPECT_EQ(z->raw_size, 7u);
}

TEST(ChunkDecoding, ChecksEachStepInOrder) {
  const std::string raw = "hello hello hello hello";
  const std::string packed = zstd(raw);
  struct Case {
    std::string name;
    std::string stored;
    ResolvedChunk chunk;
    std::string failure;  // empty: decodes to raw
  };
  auto wrong = std::string(64, '0');
  ResolvedChunk zc = chunk_of(packed, raw, "zstd", raw.size());
  // Larger than the decoder's output step, so the output comes in several steps.
  std::string big(1u << 20, '\0');
  // Varied bytes keep the content from being one repeated value; the formula is fixed, so each run
  // compresses the same data.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string big_packed = zstd(big);
  // Each failing row breaks one thing, so the message tells which check fired. The last row
  // declares 1048575 bytes for an output of 1048576, which pins the limit to the exact byte.
  std::vector<Case> cases = {
      {"identity", raw, chunk_of(raw, raw, "identity", raw.size()), ""},
      {"empty encoding", raw, chunk_of(raw, raw, "", 0), ""},
      {"zstd", packed, zc, ""},
      {"zstd twice", packed + packed, chunk_of(packed + packed, raw + raw, "zstd", 0), ""},
      {"raw size 0 passes any length", raw, chunk_of(raw, raw, "identity", 0), ""},
      {"stored hash", packed, ResolvedChunk{wrong, zc.raw_hash, "zstd", 0},
       "stored chunk hash mismatch for " + wrong + ": got " + zc.hash},
      {"encoding", raw, chunk_of(raw, raw, "gzip", 0), "unsupported chunk encoding 'gzip' for " + sha256_hex(raw)},
      {"raw hash", raw, ResolvedChunk{sha256_hex(raw), wrong, "identity", 0},
       "raw chunk hash mismatch for " + sha256_hex(raw) + ": got " + sha256_hex(raw) + ", expected " + wrong},
      {"raw size", raw, chunk_of(raw, raw, "identity", 5),
       "raw chunk size mismatch for " + sha256_hex(raw) + ": got 23, expected 5"},
      {"not zstd", raw, chunk_of(raw, raw, "zstd", 0), "zstd decompress failed for " + sha256_hex(raw) + ": "},
      {"cut frame", packed.substr(0, packed.size() - 2), chunk_of(packed.substr(0, packed.size() - 2), raw, "zstd", 0),
       "zstd decompress failed for "},
      {"output beyond raw size", packed, chunk_of(packed, raw, "zstd", 10),
       "zstd decompress failed for " + zc.hash + ": output exceeds 10 bytes"},
      {"big sized", big_packed, chunk_of(big_packed, big, "zstd", big.size()), ""},
      {"big unsized", big_packed, chunk_of(big_packed, big, "zstd", 0), ""},
      {"big one byte short of its output", big_packed, chunk_of(big_packed, big, "zstd", big.size() - 1),
       "zstd decompress failed for " + sha256_hex(big_packed) + ": output exceeds 1048575 bytes"},
  };
  // The expected output is chosen by the stored bytes, not the case name. A new case that should
  // decode to other content needs a branch here.
  auto expected = [&](const Case& c) {
    return c.stored == big_packed ? big : c.stored == packed + packed ? raw + raw : raw;
  };
  for (const auto& c : cases) {
    // Decoded piece by piece (as large chunks are), the outcome is the same
    // whatever the size of the pieces. A chunk whose stored bytes were
    // already checked skips only that hash: the wrong stored hash then
    // passes, as its raw bytes match, and every other outcome stays the same.
    for (auto mode : {StoredHash::Check, StoredHash::AlreadyChecked}) {
      // Pieces of 3 bytes split frame headers and blocks across feeds, while size plus one hands
      // over everything in a single feed.
      for (std::size_t piece : {std::size_t{3}, std::size_t{4096}, c.stored.size() + 1}) {
        SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece) +
                     (mode == StoredHash::Check ? "" : ", stored hash already checked"));
        auto r = decode(c.stored, c.chunk, mode, piece);
        if (c.failure.empty() || (mode == StoredHash::AlreadyChecked && c.name == "stored hash")) {
          ASSERT_TRUE(r.ok()) << r.error();
          EXPECT_EQ(*r, expected(c));
        } else {
          ASSERT_FALSE(r.ok());
          // Only the beginning is compared, because some rows stop where the zstd library's own
          // wording or a computed hash follows.
          EXPECT_EQ(r.error().substr(0, c.failure.size()), c.failure) << r.error();
        }
      }
    }
  }
}

TEST(ChunkDecoding, AChunkStoppedInsideItsFrameLeavesNothingForTheNextOnTheThread) {
  // Chunks decoded one after another on one thread, as an install does: one
  // cut short, one stopped at its declared size, then whole ones.
  const std::string first = "first chunk first chunk first chunk";
  const std::string second = "the second chunk, another text altogether";
  const std::string first_packed = zstd(first);
  const std::string second_packed = zstd(second);
  const std::string cut = first_packed.substr(0, first_packed.size() / 2);
  EXPECT_FALSE(decode(cut, chunk_of(cut, first, "zstd", 0)).ok());
  // The frame is intact but declares 4 raw bytes, so decoding is abandoned with output still
  // pending, a different way to stop than running out of input.
  EXPECT_FALSE(decode(first_packed, chunk_of(first_packed, first, "zstd", 4)).ok());
  // Two rounds make each good chunk also follow another good one, so leftovers from success would
  // show as well as leftovers from the failures above.
  for (int round = 0; round < 2; ++round) {
    auto got = decode(second_packed, chunk_of(second_packed, second, "zstd", second.size()));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, second);
    got = decode(first_packed, chunk_of(first_packed, first, "zstd", 0));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, first);
  }
}

TEST(ChunkDecoding, ADeclaredRawSizeIsALimitNotAnAllocation) {
  // A small chunk that claims 256 MiB (or more than memory holds) is refused
  // once its real output is known; the output came in the decoder's steps,
  // none of them sized by the claim.
  const std::string raw(64 * 1024, 'x');
  const std::string packed = zstd(raw);
  // 256 shifted left by 20 is 268435456 bytes, against 65536 really produced. The largest value is
  // near the top of the 64-bit range, where adding to the declared size could wrap.
  for (std::uint64_t declared : {std::uint64_t{256} << 20, std::uint64_t{1} << 62, UINT64_MAX - 1}) {
    SCOPED_TRACE(declared);
    std::size_t largest = 0;
    auto r =
        decode(packed, chunk_of(packed, raw, "zstd", declared), StoredHash::Check, std::string_view::npos, &largest);
    ASSERT_FALSE(r.ok());
    // Both hashes are right, so the size comparison is the only check left to refuse the chunk.
    EXPECT_NE(r.error().find("raw chunk size mismatch"), std::string::npos) << r.error();
    EXPECT_LE(largest, ZSTD_DStreamOutSize());
  }
}

TEST(ChunkDecoding, GoldenFrames) {
  // The shared outside test material lies beside the checkout (or where
  // PQ_TESTDATA_DIR says); a checkout without it skips the golden frames.
  const char* env = std::getenv("PQ_TESTDATA_DIR");
  // A variable that is set but empty counts as unset and falls back to the compile-time path of
  // the same name.
  const fs::path root = fs::path(env && *env ? env : PQ_TESTDATA_DIR) / "zstd";
  if (!fs::exists(root / "expected.tsv")) GTEST_SKIP() << "test data not found at " << root;
  std::ifstream tsv(root / "expected.tsv");
  std::string line;
  int seen = 0;
  while (std::getline(tsv, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cols(line);
    std::string file, expect, size, hash;
    std::getline(cols, file, '\t');
    std::getline(cols, expect, '\t');
    std::getline(cols, size, '\t');
    std::getline(cols, hash, '\t');
    auto stored = read_file(root / file);
    ASSERT_TRUE(stored.ok()) << file;
    // Counted before the verdict is examined, so rows that leave the loop early through continue
    // are still included in the total.
    ++seen;
    if (expect == "ok") {
      ResolvedChunk c{sha256_hex(*stored), hash, "zstd", std::stoull(size)};
      auto r = decode(*stored, c);
      // Decoders before 1.5.6 refuse the two-byte zero sequence count (a
      // known decoder erratum); everything else must decode.
      if (file.find("zeroSeq_2B") != std::string::npos && ZSTD_versionNumber() < 10506) {
        EXPECT_FALSE(r.ok()) << file;
        continue;
      }
      ASSERT_TRUE(r.ok()) << file << ": " << r.error();
      EXPECT_EQ(r->size(), std::stoull(size)) << file;
      EXPECT_EQ(sha256_hex(*r), hash) << file;
    } else {
      // Refused by the decoder, or, where an older decoder accepts the
      // frame, never handed on because its output cannot match a manifest.
      ResolvedChunk c{sha256_hex(*stored), sha256_hex("anything a manifest names"), "zstd", 0};
      EXPECT_FALSE(decode(*stored, c).ok()) << file;
    }
  }
  // Guards against an index that is cut short or read as empty, which would otherwise pass without
  // testing anything. Adding or removing a row means changing this number.
  EXPECT_EQ(seen, 7);
}

class InstalledFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Each call overwrites the same file. The temporary stream is destroyed at the end of its
  // statement, so the bytes are flushed and closed before the path is returned.
  fs::path put(const std::string& bytes) {
    fs::path p = dir.path() / "f.bin";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
};

TEST_F(InstalledFile, VerifiesChunkByChunk) {
  const std::string a = "first chunk ", b = "second";
  auto ca = chunk_of(a, a, "identity", a.size());
  auto cb = chunk_of(b, b, "identity", b.size());
  auto cb0 = chunk_of(b, b, "identity", 0);
  auto ca0 = chunk_of(a, a, "identity", 0);
  struct Case {
    std::string name;
    std::string content;
    std::vector<ResolvedChunk> chunks;
    std::uint64_t size;
    std::string failure;
  };
  // Installed files are split by the raw sizes of their chunks, 12 and 6 bytes here. An unsized
  // chunk can only take the rest of the file, so it is accepted last and refused earlier. One byte
  // short leaves 5 bytes for the second chunk, which is reported as truncation rather than as a
  // hash mismatch.
  const std::vector<Case> cases = {
      {"whole", a + b, {ca, cb}, a.size() + b.size(), ""},
      {"size 0 skips the size check", a + b, {ca, cb}, 0, ""},
      {"last chunk without size reads the rest", a + b, {ca, cb0}, 0, ""},
      {"one unsized chunk is the whole file", a, {ca0}, 0, ""},
      {"extra byte", a + b + "x", {ca, cb}, 0, "extra bytes after last chunk in bin/f"},
      {"one byte short", a + b.substr(1), {ca, cb}, 0, "truncated file at chunk " + cb.hash},
      {"unsized chunk not last",
       a + b,
       {ca0, cb},
       0,
       "chunk " + ca0.hash + " is missing raw_size; cannot split installed file"},
      {"changed byte",
       a + "S" + b.substr(1),
       {ca, cb},
       0,
       "hash mismatch for bin/f: expected " + cb.raw_hash + ", got " + sha256_hex("S" + b.substr(1))},
      {"size", a + b, {ca, cb}, 99, "size mismatch for bin/f: expected 99, got 18"},
  };
  for (const auto& c : cases) {
    // The manifest path differs from the name on disk, f.bin, which shows that messages quote the
    // manifest's path.
    ManifestFile mf{"bin/f", c.size, {}};
    for (const auto& ch : c.chunks) mf.chunks.push_back(full(ch));
    auto r = verify_installed_file(put(c.content), mf);
    if (c.failure.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.content.size()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // Compared in full, unlike the decoder cases, since no library text is part of these
      // messages.
      EXPECT_EQ(r.error(), c.failure) << c.name;
    }
  }
  // With no chunks and size 0 there is nothing to compare, yet a file that cannot be opened must
  // still be an error.
  auto missing = verify_installed_file(dir.path() / "nope", ManifestFile{"nope", 0, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pq::downloads
