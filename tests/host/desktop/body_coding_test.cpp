// The large answers' bodies coded for the page: whatever the body and however
// many pieces it is coded in, it reads back as one raw deflate stream, fed in
// the small pieces the web view hands on, and ends where the stream ends.
#include "desktop/body_coding.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>

namespace pq::desktop {
namespace {

// Inflates CODED fed SLICE bytes at a time; none when it is not one whole
// raw deflate stream ending at its last byte.
std::optional<std::string> inflate_raw(std::string_view coded, std::size_t slice) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (fed == coded.size()) break;
      const std::size_t n = std::min(slice, coded.size() - fed);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    out.append(buf, sizeof buf - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && fed == coded.size();
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// A list as the library answers it: long, and repeating its keys.
std::string listed(std::size_t bytes) {
  std::string text = "[";
  for (int i = 0; text.size() < bytes; ++i)
    text += R"({"id":")" + std::to_string(i * 7919) + R"(","title":"Game )" + std::to_string(i) +
            R"(","installed":false,"tags":[{"name":"Racing"}]},)";
  text.resize(bytes);
  return text;
}

std::string noise(std::size_t bytes) {
  std::mt19937 gen(7);
  std::string text(bytes, '\0');
  for (char& c : text) c = static_cast<char>(gen());
  return text;
}

TEST(BodyCoding, EveryBodyReadsBackAsOneStreamWhateverItsPieces) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "["},
      {"a list of a megabyte", listed(std::size_t{1} << 20)},
      {"a list of nine megabytes and a few bytes", listed((std::size_t{9} << 20) + 7)},
      {"bytes that do not code smaller", noise((std::size_t{3} << 20) + 1)},
  };
  for (const auto& c : cases) {
    for (unsigned ranges : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(ranges) + " pieces");
      auto coded = deflate_raw(c.body, ranges);
      ASSERT_TRUE(coded.has_value());
      // As the web view hands it on (8 KiB a read) and all at once.
      for (std::size_t slice : {std::size_t{8192}, coded->size() + 1}) {
        auto back = inflate_raw(*coded, slice);
        ASSERT_TRUE(back.has_value()) << "not one whole stream, fed " << slice << " bytes at a time";
        EXPECT_TRUE(*back == c.body);
      }
    }
  }
  // A list codes to a fraction of itself.
  const std::string list = listed(std::size_t{8} << 20);
  EXPECT_LT(deflate_raw(list, deflate_ranges(list.size()))->size(), list.size() / 4);
}

TEST(BodyCoding, TheRequestAsksByItsHeaderInAnyCase) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Headers headers;
    bool accepts;
  };
  const Case cases[] = {
      {{}, false},
      {{{"Content-Type", "application/json"}}, false},
      {{{"X-Accept-Body-Coding", "deflate-raw"}}, true},
      {{{"x-accept-body-coding", "deflate-raw"}}, true},
      {{{"X-Accept-Body-Coding", "gzip, deflate-raw"}}, true},
      {{{"X-Accept-Body-Coding", " deflate-raw\t"}}, true},
      {{{"X-Accept-Body-Coding", "gzip"}}, false},
      {{{"X-Accept-Body-Coding", "deflate-raw2"}}, false},
      {{{"X-Accept-Body-Coding", ""}}, false},
      {{{"X-Body-Coding", "deflate-raw"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "none" : c.headers[0].first + ": " + c.headers[0].second);
    EXPECT_EQ(accepts_deflate_raw(c.headers), c.accepts);
  }
}

TEST(BodyCoding, PiecesAreAFewMegabytesAndNoMoreThanTheProcessors) {
  const unsigned most = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(deflate_ranges(0), 1u);
  EXPECT_EQ(deflate_ranges(std::size_t{3} << 20), 1u);
  EXPECT_EQ(deflate_ranges(std::size_t{8} << 20), std::min(2u, most));
  EXPECT_EQ(deflate_ranges(std::size_t{137} << 20), most);
}

}  // namespace
}  // namespace pq::desktop
