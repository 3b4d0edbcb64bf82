/*
 * Checks that cutting a stream into blocks gives the same offsets, lengths, gear hashes and
 * digests however the bytes arrive. The streams come mostly from memory_reader, which sets the
 * read size, and the results of cut_stream are held against tables parsed from vectors.md, a plain
 * rerun of the cut rule over a whole buffer, and sha256_hex over the matching bytes. Further tests
 * pin the gear table, the mask choice and the parameter ranges, then the save sizes, read errors
 * and files on disk. The last test drives the paired SHA-256 code on its own.
 */
#include "save_blocks/fastcdc.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "save_blocks/file_blocks.hpp"
#include "save_blocks/sha256_lanes.hpp"
#include "support/temp_dir.hpp"
#include "testdata.hpp"

namespace pq::save_blocks {
namespace {

// ---- the published reference cases -------------------------------------------------

struct ExpectedBlock {
  // Offset and length count bytes from the start of the stream; gear_hash is the rolling hash as
  // it stood when the block ended.
  std::uint64_t offset, length, gear_hash;
  std::string sha256;
};
struct ReferenceCase {
  std::string name;
  ChunkerParams params;
  std::vector<ExpectedBlock> blocks;
};

// Strips spaces only, not tabs. A blank cell has no first non-space character, so it returns empty
// before the subtraction could work on npos.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads the case tables of vectors.md: a "## Case" heading with the sizes,
// level and seed, then one table row per block.
std::vector<ReferenceCase> read_reference_cases(const std::filesystem::path& file) {
  // A file that cannot be opened yields no lines and so an empty list, which the caller's check on
  // the number of cases turns into a failure.
  std::ifstream in(file);
  std::vector<ReferenceCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    char letter = 0;
    unsigned min = 0, avg = 0, max = 0, level = 0;
    unsigned long long seed = 0;
    // All five conversions must succeed, so ordinary prose and other headings fall through to the
    // row parser. The level digit becomes the enum value directly, which relies on Level0 to
    // Level3 being numbered 0 to 3.
    if (std::sscanf(line.c_str(), "## Case %c: min=%u avg=%u max=%u, normalization=Level%u", &letter, &min, &avg, &max,
                    &level) == 5) {
      auto at = line.find("seed=");
      if (at == std::string::npos) continue;
      seed = std::stoull(line.substr(at + 5));
      ReferenceCase c;
      c.name = std::string("Case ") + letter;
      c.params = ChunkerParams{min, avg, max, static_cast<Normalization>(level), seed};
      cases.push_back(c);
      continue;
    }
    // Rows ahead of the first heading belong to no case; the emptiness check also keeps
    // cases.back() below valid.
    if (cases.empty() || !line.starts_with("| ")) continue;
    std::vector<std::string> cells;
    // Dropping the leading pipe makes cells[0] the first column instead of an empty string. The
    // closing pipe adds no cell, because getline finds nothing after it, so cells.back() is the
    // last column.
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trim(cell));
    // Only rows whose first cell starts with a digit are blocks, which drops the column titles and
    // the dashed rule beneath them. The cast matters because isdigit is undefined for negative
    // char values.
    if (cells.size() < 6 || cells[0].empty() || !std::isdigit(static_cast<unsigned char>(cells[0][0]))) continue;
    cases.back().blocks.push_back(
        ExpectedBlock{std::stoull(cells[1]), std::stoull(cells[2]), std::stoull(cells[3]), cells.back()});
  }
  return cases;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A reader over memory that hands out at most `slice` bytes per call, so that
// pairs of bytes straddle the slices at every possible place.
ReadSome memory_reader(const std::string& data, std::size_t slice) {
  // The position sits behind a shared pointer, so a copy of the reader goes on from the same place
  // instead of starting over.
  auto at = std::make_shared<std::size_t>(0);
  // The data is captured by reference and must outlive the reader. A temporary string passed
  // inside the cut_stream call itself is fine, since it lives until that full expression ends.
  return [&data, slice, at](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    // Once everything is handed out the last term is 0, and a read of 0 bytes is how the end of
    // the stream is told.
    std::size_t n = std::min({slice, buffer.size(), data.size() - *at});
    std::memcpy(buffer.data(), data.data() + *at, n);
    *at += n;
    return n;
  };
}

TEST(FastCdc, ReferenceCutPoints) {
  const auto dir = pq::testing::testdata_dir() / "fastcdc";
  if (!std::filesystem::exists(dir / "vectors.md")) GTEST_SKIP() << "no FastCDC reference material in " << dir;
  const std::string fixture = read_all(dir / "SekienAkashita.jpg");
  // A different image would shift the cuts and look like a chunker fault, so its size is checked
  // first.
  ASSERT_EQ(fixture.size(), 109466u);
  const auto cases = read_reference_cases(dir / "vectors.md");
  ASSERT_EQ(cases.size(), 6u);

  for (const ReferenceCase& c : cases) {
    ASSERT_FALSE(c.blocks.empty()) << c.name;
    // The odd slices 1, 3 and 8191 split byte pairs between two reads, and a buffer of 2 holds
    // just one pair. None of this may show in the result, so the 15 combinations share one
    // expected table.
    for (std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{8191}, fixture.size()}) {
      for (std::size_t buffer : {std::size_t{2}, std::size_t{7}, kReadBufferSize}) {
        auto cut = cut_stream(c.params, memory_reader(fixture, slice), buffer);
        ASSERT_TRUE(cut.ok()) << cut.error();
        SCOPED_TRACE(c.name + " slice " + std::to_string(slice) + " buffer " + std::to_string(buffer));
        // This must stop the test on a mismatch, since the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(cut->blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
          EXPECT_EQ(cut->blocks[i].offset, c.blocks[i].offset) << "block " << i;
          EXPECT_EQ(cut->blocks[i].length, c.blocks[i].length) << "block " << i;
          EXPECT_EQ(cut->blocks[i].gear_hash, c.blocks[i].gear_hash) << "block " << i;
          EXPECT_EQ(cut->blocks[i].sha256, c.blocks[i].sha256) << "block " << i;
        }
        EXPECT_EQ(cut->size, fixture.size());
        // The digest of the whole stream depends on neither the sizes of the case nor the slicing,
        // so one value serves them all.
        EXPECT_EQ(cut->sha256, "d9e749d9367fc908876749d6502eb212fee88c9a94892fb07da5ef3ba8bc39ed");
      }
    }
  }
}

// 10240 bytes are ten blocks of 1024. The hash restarts at 0 for each block and sees the same
// bytes, so the ten gear hashes are equal. Reads of 1000 bytes keep the block edges away from the
// read edges.
TEST(FastCdc, AllZerosAtSmallSizesCutAtTheLargest) {
  const std::string zeros(10240, '\0');
  auto cut = cut_stream(ChunkerParams{64, 256, 1024}, memory_reader(zeros, 1000));
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->blocks.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(cut->blocks[i].offset, i * 1024);
    EXPECT_EQ(cut->blocks[i].length, 1024u);
    EXPECT_EQ(cut->blocks[i].gear_hash, 14169102344523991076ULL);
  }
}

// The cut rule over a whole buffer, block by block, as the algorithm states it:
// no cut up to the smallest size; pairs of bytes with the small mask before
// the average size and the large mask after it; the largest size at most.
std::vector<std::pair<std::uint64_t, std::uint64_t>> whole_buffer_cuts(const std::string& data,
                                                                       const ChunkerParams& p) {
  const CutMasks masks = cut_masks(p);
  // The seed is mixed into the table entries and not into the running hash, so a seed of 0 leaves
  // the table as it is.
  auto gear = [&](unsigned char b) { return kGearTable[b] ^ p.seed; };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;  // length, gear hash
  // Each block starts with a fresh hash and sees nothing of the bytes before it. The loop ends
  // because a cut is never 0: the scan starts no lower than byte 64 for accepted parameters.
  for (std::size_t start = 0; start < data.size();) {
    const auto* src = reinterpret_cast<const unsigned char*>(data.data()) + start;
    std::size_t remaining = data.size() - start;
    std::uint64_t hash = 0;
    std::size_t cut = remaining;
    // A remainder no longer than the smallest size is taken whole, and its hash stays 0 because
    // nothing was scanned.
    if (remaining > p.min_size) {
      std::size_t center = p.avg_size;
      if (remaining > p.max_size)
        cut = remaining = p.max_size;
      else if (remaining < center)
        center = remaining;
      // Counts pairs, not bytes. With an odd smallest size of 65 it starts at pair 32, which is
      // byte 64.
      std::size_t index = p.min_size / 2;
      bool found = false;
      // An odd last byte is never hashed: with 101 bytes remaining the last pair is bytes 98 and
      // 99, and byte 100 simply joins the block.
      for (; !found && index < remaining / 2; ++index) {
        // The small mask has at least as many one bits as the large one (23 against 21 at the save
        // sizes), so a cut is less likely before the average size and more likely after it.
        const std::uint64_t mask = index < center / 2 ? masks.small : masks.large;
        const std::size_t a = index * 2;
        // Two single-byte steps folded into one: ((h << 1) + g(a)) << 1 plus g(b) equals (h << 2)
        // + (g(a) << 1) + g(b). After this half the hash is doubled, so it is tested against the
        // mask shifted by one, and a cut here reports the doubled value.
        hash = (hash << 2) + (gear(src[a]) << 1);
        if ((hash & (mask << 1)) == 0) {
          cut = a;
          found = true;
          break;
        }
        hash += gear(src[a + 1]);
        if ((hash & mask) == 0) {
          // The byte that triggered the cut is hashed but left out of the block; it becomes the
          // first byte of the next one.
          cut = a + 1;
          found = true;
          break;
        }
      }
    }
    // Blocks ended by the largest size or the end of the data keep the hash reached so far, and
    // the streaming cutter must report the same.
    out.emplace_back(cut, hash);
    start += cut;
  }
  return out;
}

TEST(FastCdc, StreamingCutsEqualWholeBufferCuts) {
  // A fixed start makes the 300 rounds the same in every run, so a failing round can be repeated.
  std::uint64_t x = 12345;
  auto next = [&x](std::uint64_t bound) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x % bound;
  };
  for (int round = 0; round < 300; ++round) {
    ChunkerParams p;
    // The ranges are chosen so that the sizes are valid and in order: min is 64 to 763, avg at
    // least the larger of min and 256, max at least the larger of avg and 1024.
    p.min_size = static_cast<std::uint32_t>(64 + next(700));
    p.avg_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(p.min_size, 256) + next(2000));
    p.max_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(p.avg_size, 1024) + next(4000));
    p.level = static_cast<Normalization>(next(4));
    p.seed = round % 3 == 0 ? x : 0;
    ASSERT_TRUE(check_chunker_params(p).ok());

    // The size may come out as 0, in which case both sides must give no blocks.
    std::string data(next(40000), '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(next(256));
    // Runs of zeros reach the largest size.
    if (round % 2 && data.size() > 100) {
      std::size_t from = next(data.size());
      // Up to 9000 zeros, more than the highest possible max of 6761, clipped at the end of the
      // data.
      std::fill(data.begin() + from, data.begin() + from + std::min<std::size_t>(data.size() - from, 9000), '\0');
    }
    const auto expected = whole_buffer_cuts(data, p);
    const std::size_t slice = 1 + next(5000);
    auto cut = cut_stream(p, memory_reader(data, slice), 2 + next(3000));
    ASSERT_TRUE(cut.ok());
    SCOPED_TRACE(::testing::Message() << "min " << p.min_size << " avg " << p.avg_size << " max " << p.max_size
                                      << " level " << static_cast<int>(p.level) << " size " << data.size() << " slice "
                                      << slice);
    ASSERT_EQ(cut->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(cut->blocks[i].length, expected[i].first) << "block " << i;
      ASSERT_EQ(cut->blocks[i].gear_hash, expected[i].second) << "block " << i;
      // The digests taken beside the gear are those of the block's bytes.
      ASSERT_EQ(cut->blocks[i].sha256,
                sha256_hex(std::string_view(data).substr(cut->blocks[i].offset, cut->blocks[i].length)))
          << "block " << i;
    }
    ASSERT_EQ(cut->sha256, sha256_hex(data));
  }
}

// ---- the tables ----------------------------------------------------------------------

TEST(FastCdc, GearTableIsTheMd5Table) {
  // One context serves all 256 digests, because each EVP_DigestInit_ex starts it afresh.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (int b = 0; b < 256; ++b) {
    std::string input(64, static_cast<char>(b));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, input.data(), input.size());
    EVP_DigestFinal_ex(ctx, md, &len);
    std::uint64_t expected = 0;
    // The entry is the first 8 digest bytes read with the highest byte first: a digest starting 01
    // 02 gives 0x0102 at the top.
    for (int k = 0; k < 8; ++k) expected = (expected << 8) | md[k];
    EXPECT_EQ(kGearTable[b], expected) << "byte " << b;
  }
  EVP_MD_CTX_free(ctx);
}

// The table index is the rounded log2 of the average, plus the level for the small mask and minus
// it for the large one. An average of 16384 gives 14, so Level3 picks 17 and 11 while Level0 picks
// 14 twice; leaving the level out acts as one step.
TEST(FastCdc, MaskChoice) {
  struct Case {
    ChunkerParams params;
    std::uint64_t small, large;
  };
  const Case cases[] = {
      // the cloud-save sizes: MASKS[23] before the average, MASKS[21] after it
      {kSaveBlockParams, 0x0000d93777537000, 0x0000d91767537000},
      {ChunkerParams{64, 256, 1024}, kCutMasks[9], kCutMasks[7]},
      {ChunkerParams{8192, 16384, 32768}, kCutMasks[15], kCutMasks[13]},
      {ChunkerParams{8192, 16384, 32768, Normalization::Level3}, kCutMasks[17], kCutMasks[11]},
      {ChunkerParams{4096, 16384, 65535, Normalization::Level0}, kCutMasks[14], kCutMasks[14]},
  };
  for (const Case& c : cases) {
    CutMasks m = cut_masks(c.params);
    EXPECT_EQ(m.small, c.small) << c.params.avg_size;
    EXPECT_EQ(m.large, c.large) << c.params.avg_size;
  }
  // Ties the two literals above to their places in the table.
  EXPECT_EQ(kCutMasks[21], 0x0000d91767537000u);
  EXPECT_EQ(kCutMasks[23], 0x0000d93777537000u);
}

// Rounding is to the nearest power on the log scale: 11 and 12 lie on either side of 2^3.5, about
// 11.3, and so give 3 and 4.
TEST(FastCdc, RoundedLog2) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {1024, 10},  {16384, 14},   {65536, 16},   {1500, 11}, {12288, 14}, {24576, 15}, {1100, 10},
      {65535, 16}, {4194304, 22}, {4194303, 22}, {3, 2},     {5, 2},      {11, 3},     {12, 4}};
  for (auto [value, bits] : cases) EXPECT_EQ(rounded_log2(value), bits) << value;
}

TEST(FastCdc, ParameterRanges) {
  EXPECT_TRUE(check_chunker_params(kSaveBlockParams).ok());
  EXPECT_TRUE(check_chunker_params(ChunkerParams{64, 256, 1024}).ok());
  // Each entry breaks one rule: the first three fall one below a lower bound, the next three pass
  // an upper bound by one, and the last two have the sizes out of order.
  const ChunkerParams refused[] = {
      {63, 256, 1024},         {64, 255, 1024},     {64, 256, 1023},     {1048577, 4194304, 16777216},
      {64, 4194305, 16777216}, {64, 256, 16777217}, {4096, 2048, 65536}, {64, 8192, 4096}};
  for (const ChunkerParams& p : refused) {
    EXPECT_FALSE(check_chunker_params(p).ok()) << p.min_size << " " << p.avg_size << " " << p.max_size;
    EXPECT_FALSE(cut_stream(p, memory_reader("", 1)).ok());
  }
}

// ---- the cloud-save sizes ---------------------------------------------------------------

std::string pseudo_random(std::size_t n, std::uint64_t seed) {
  // The seed must not be 0, as the shifts and xors would then leave x at 0 and every byte zero.
  std::string s(n, '\0');
  std::uint64_t x = seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

TEST(FastCdc, SaveSizesAllZerosGivesLargestBlocks) {
  const std::size_t mib = 1024 * 1024;
  const std::string zeros(40 * mib, '\0');
  auto cut = cut_stream(kSaveBlockParams, memory_reader(zeros, 1 << 20));
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->blocks.size(), 3u);
  // The third block is what remains after two of the largest size, 40 - 32 = 8 MiB.
  const std::uint64_t lengths[] = {16 * mib, 16 * mib, 8 * mib};
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cut->blocks[i].offset, offset);
    EXPECT_EQ(cut->blocks[i].length, lengths[i]);
    EXPECT_EQ(cut->blocks[i].sha256, sha256_hex(std::string_view(zeros).substr(0, lengths[i])));
    offset += lengths[i];
  }
  EXPECT_EQ(cut->sha256, sha256_hex(zeros));
}

TEST(FastCdc, SaveSizesSmallStreamsAreOneBlock) {
  for (std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{1048575}, std::size_t{1048576}, std::size_t{1048577}}) {
    // The size doubles as the seed, which is never 0 here.
    const std::string data = pseudo_random(size, size);
    auto cut = cut_stream(kSaveBlockParams, memory_reader(data, 65536));
    ASSERT_TRUE(cut.ok());
    ASSERT_EQ(cut->blocks.size(), 1u) << size;
    EXPECT_EQ(cut->blocks[0].offset, 0u);
    EXPECT_EQ(cut->blocks[0].length, size);
    EXPECT_EQ(cut->blocks[0].sha256, sha256_hex(data));
    EXPECT_EQ(cut->sha256, sha256_hex(data));
  }
  // A stream that ends at once is valid: it has no blocks, not one block of length 0, yet still
  // has a digest.
  auto empty = cut_stream(kSaveBlockParams, memory_reader("", 1));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->blocks.empty());
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->sha256, sha256_hex(""));
}

TEST(FastCdc, SaveSizesBlocksCoverTheStreamAndFollowTheContent) {
  const std::size_t mib = 1024 * 1024;
  std::string data = pseudo_random(48 * mib, 7);
  auto cut = cut_stream(kSaveBlockParams, memory_reader(data, 300000));
  ASSERT_TRUE(cut.ok());
  // Cutting only at the largest size would give 48 / 16 = 3 blocks, so more than three proves that
  // the content made cuts.
  ASSERT_GT(cut->blocks.size(), 3u);
  std::uint64_t offset = 0;
  for (const CutBlock& b : cut->blocks) {
    EXPECT_EQ(b.offset, offset);
    EXPECT_LE(b.length, 16 * mib);
    // The last block ends with the stream and may be shorter than the smallest size.
    if (&b != &cut->blocks.back()) {
      EXPECT_GE(b.length, mib);
    }
    EXPECT_EQ(b.sha256, sha256_hex(std::string_view(data).substr(b.offset, b.length)));
    offset += b.length;
  }
  EXPECT_EQ(offset, data.size());
  EXPECT_EQ(cut->sha256, sha256_hex(data));

  // Inserting bytes near the start moves the first cut only: later blocks keep their hashes.
  std::string shifted = data;
  shifted.insert(100, "inserted bytes");
  // Read in other slices than the first time, so equal hashes also show that slicing does not
  // matter.
  auto recut = cut_stream(kSaveBlockParams, memory_reader(shifted, 1 << 20));
  ASSERT_TRUE(recut.ok());
  ASSERT_EQ(recut->blocks.size(), cut->blocks.size());
  EXPECT_NE(recut->blocks[0].sha256, cut->blocks[0].sha256);
  for (std::size_t i = 1; i < cut->blocks.size(); ++i) EXPECT_EQ(recut->blocks[i].sha256, cut->blocks[i].sha256);
}

TEST(FastCdc, ReadErrorsEndTheCut) {
  int calls = 0;
  // Never returns 0, so the stream has no end and only the error on the third call can stop the
  // cut. The bytes already read give no partial result.
  ReadSome failing = [&calls](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    if (++calls > 2) return err("Input/output error");
    std::memset(buffer.data(), 1, buffer.size());
    return buffer.size();
  };
  auto cut = cut_stream(kSaveBlockParams, failing);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "Input/output error");
}

TEST(FastCdc, CutFileReadsRegularFilesOnly) {
  pq::testing::TempDir dir;
  const std::string data = pseudo_random(3 * 1024 * 1024 + 5, 3);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // cut.
  std::ofstream(dir / "save.dat", std::ios::binary) << data;
  std::filesystem::create_symlink(dir / "save.dat", dir / "link.dat");
  std::filesystem::create_directory(dir / "folder");

  auto cut = cut_file(kSaveBlockParams, dir / "save.dat");
  ASSERT_TRUE(cut.ok()) << cut.error();
  auto expected = cut_stream(kSaveBlockParams, memory_reader(data, 4096));
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(cut->sha256, expected->sha256);
  ASSERT_EQ(cut->blocks.size(), expected->blocks.size());
  for (std::size_t i = 0; i < cut->blocks.size(); ++i) EXPECT_EQ(cut->blocks[i].sha256, expected->blocks[i].sha256);

  auto missing = cut_file(kSaveBlockParams, dir / "missing.dat");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // The link is refused although its target is a regular file that was just cut.
  EXPECT_FALSE(cut_file(kSaveBlockParams, dir / "link.dat").ok());
  auto folder = cut_file(kSaveBlockParams, dir / "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "not a regular file");
}

// The paired digests take the same bytes at different places in their
// 64-byte blocks: every phase of one against the other, fed in slices that
// end inside, at and across block edges.
TEST(Sha256Lanes, BothDigestsOfTheSameBytesAtAnyPhase) {
  if (!sha256_lanes_available()) GTEST_SKIP() << "no SHA instructions";
  const std::string data = pseudo_random(1500, 11);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  const auto hex = [](const std::array<std::uint8_t, 32>& d) { return hex_encode(std::span<const std::uint8_t>(d)); };
  for (std::size_t lead : {0, 1, 55, 56, 63, 64, 65, 127, 200}) {
    for (std::size_t slice : {1, 7, 64, 65, 119, 128, 1000}) {
      Sha256Lane whole, rest;
      // The first digest takes the lead alone, so from here on the two stand at different places
      // in their 64-byte blocks: a lead of 200 puts them 200 - 192 = 8 bytes apart.
      sha256_update(whole, bytes, lead);
      for (std::size_t at = lead; at < data.size(); at += slice)
        sha256_update_both(whole, rest, bytes + at, std::min(slice, data.size() - at));
      EXPECT_EQ(hex(sha256_finish(whole)), sha256_hex(data)) << lead << " " << slice;
      EXPECT_EQ(hex(sha256_finish(rest)), sha256_hex(std::string_view(data).substr(lead))) << lead << " " << slice;
    }
  }
  // Two inputs of their own, in slices of other sizes, one ending first.
  const std::string other = pseudo_random(700, 12);
  const auto* other_bytes = reinterpret_cast<const std::uint8_t*>(other.data());
  for (std::size_t slice : {1, 64, 100, 333}) {
    Sha256Lane a, b;
    for (std::size_t at = 0, at_other = 0; at < data.size() || at_other < other.size();) {
      // The second input moves by a different step, 43 bytes against 64 for instance, and runs out
      // first. Its count is then 0, and the pair call must carry on with the other alone.
      const std::size_t n = std::min(slice, data.size() - at), m = std::min(slice * 2 / 3 + 1, other.size() - at_other);
      sha256_update_pair(a, bytes + at, n, b, other_bytes + at_other, m);
      at += n;
      at_other += m;
    }
    EXPECT_EQ(hex(sha256_finish(a)), sha256_hex(data)) << slice;
    EXPECT_EQ(hex(sha256_finish(b)), sha256_hex(other)) << slice;
  }
  // The padding needs 9 bytes, so 55 is the last size that finishes within one block and 56 spills
  // into a second; 119 and 120 are the same edge one block later.
  for (std::size_t size : {0, 55, 56, 64, 119, 120}) {
    Sha256Lane lane;
    sha256_update(lane, bytes, size);
    EXPECT_EQ(hex(sha256_finish(lane)), sha256_hex(std::string_view(data).substr(0, size))) << size;
  }
}

}  // namespace
}  // namespace pq::save_blocks
