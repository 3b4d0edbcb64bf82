/*
 * Builds ownership payloads byte by byte and checks what the decoder, the UTF-8 check, the byte
 * readers, the signing message and the hex reader make of them. The put_ helpers append big-endian
 * numbers, filler and length-prefixed text to a byte vector, and payload() sets a 94-byte header
 * in front of a body and derives body_len from it. A test of a body rule therefore changes the
 * body before calling payload(), while a test of a header rule patches bytes in the finished
 * result. The tests share no state.
 */
#include "ownership_log/payload.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pq::ownership_log {
namespace {

using B = std::vector<std::uint8_t>;

// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. On failure the caller goes on with an empty vector, so it needs its
// own size check.
B from_hex(std::string_view hex) {
  auto r = decode_payload_hex(hex);
  EXPECT_TRUE(r.ok()) << hex;
  return r.ok() ? r.value() : B{};
}

// High byte first: 28 is written as 00 1c. The cast keeps the low eight bits.
void put_u16(B& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Shifts by 56, 48 and so on down to 0, which puts the most significant byte first.
void put_u64(B& b, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_fill(B& b, std::size_t n, std::uint8_t v) { b.insert(b.end(), n, v); }
// The prefix counts bytes, not characters. The cast would wrap at 65536, so texts must stay
// shorter than that.
void put_text(B& b, std::string_view s) {
  put_u16(b, static_cast<std::uint16_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// A header with distinct filler in every field; body_len follows the body.
B payload(std::uint8_t event_type, const B& body, std::uint8_t price_binding = 1, std::uint8_t version = 1) {
  // The four leading bytes are not in the order of the parameters: event_type is the first
  // argument but sits at offset 3. Tests that patch the header rely on version at 0, header_byte1
  // at 1 and event_type at 3.
  B p{version, 0xAB, price_binding, event_type};
  put_fill(p, 16, 0x11);  // subject_id
  put_fill(p, 16, 0x22);  // license_id
  put_fill(p, 16, 0x33);  // asset_id
  put_u64(p, 0x0102030405060708ULL);
  put_fill(p, 32, 0x44);
  // The fields so far take 4 + 48 + 8 + 32 = 92 bytes, so body_len fills offsets 92 and 93 and the
  // body starts at 94. For bodies under 256 bytes, patching offset 93 alone changes the stated
  // length.
  put_u16(p, static_cast<std::uint16_t>(body.size()));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// 16 + 1 + 3 + 8 = 28 bytes, as long as the currency has three bytes. Another length would trip
// the body size rule before the currency is looked at.
B acquire_body(std::uint8_t asset_kind = 1, std::string_view currency = "EUR", std::uint64_t amount = 1999) {
  B b;
  put_fill(b, 16, 0x55);
  b.push_back(asset_kind);
  b.insert(b.end(), currency.begin(), currency.end());
  put_u64(b, amount);
  return b;
}

// The bytes are literals and not built with payload(), so a mistake shared by the helpers and the
// decoder cannot hide here.
TEST(OwnershipPayload, HandWrittenAcquirePinsEveryHeaderAndBodyOffset) {
  // 94-byte header then a 28-byte acquire body, written out byte by byte.
  const B p = from_hex(
      "01"                                                                // version
      "7f"                                                                // header_byte1
      "02"                                                                // price_binding
      "01"                                                                // event_type acquire
      "000102030405060708090a0b0c0d0e0f"                                  // subject_id
      "f0e0d0c0b0a090807060504030201000"                                  // license_id
      "a1a2a3a4b1b2c1c2d1d2e1e2e3e4e5e6"                                  // asset_id
      "00000000000004d2"                                                  // header_u64 = 1234
      "0101010101010101010101010101010101010101010101010101010101010199"  // header_bytes32
      "001c"                                                              // body_len = 28
      "ffeeddccbbaa99887766554433221100"                                  // id_a
      "02"                                                                // asset_kind
      "555344"                                                            // "USD"
      "0000000000002710");                                                // amount = 10000
  // 94 + 28 = 122. A digit pair lost from the literals shows up here and not as a puzzling decode
  // error.
  ASSERT_EQ(p.size(), 122u);
  auto r = parse_ownership_payload(p);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& d = r.value();
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.header_byte1, 0x7f);
  EXPECT_EQ(d.price_binding, 2);
  EXPECT_EQ(d.event_type, OwnershipEventType::Acquire);
  EXPECT_EQ(d.subject_id, "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(d.license_id, "f0e0d0c0-b0a0-9080-7060-504030201000");
  EXPECT_EQ(d.asset_id, "a1a2a3a4-b1b2-c1c2-d1d2-e1e2e3e4e5e6");
  EXPECT_EQ(d.header_u64, 1234u);
  // The first and last bytes differ, so a field read one byte too early or too late is noticed.
  EXPECT_EQ(d.header_bytes32[0], 0x01);
  EXPECT_EQ(d.header_bytes32[31], 0x99);
  // std::get throws if the variant holds another type, so this line also checks that the event
  // type chose the right body.
  const auto& body = std::get<AcquireBody>(d.body);
  EXPECT_EQ(body.id_a, "ffeeddcc-bbaa-9988-7766-554433221100");
  EXPECT_EQ(body.asset_kind, 2);
  EXPECT_EQ(body.currency, "USD");
  EXPECT_EQ(body.amount, 10000u);
}

TEST(OwnershipPayload, EveryBodyLayoutDecodesItsFields) {
  {
    // The two ids have different filler, so the check of id_b shows that the second one was read.
    // The size is 16 + 16 + 3 + 8 = 43 bytes.
    B b;
    put_fill(b, 16, 0x01);
    put_fill(b, 16, 0x02);
    b.insert(b.end(), {'E', 'U', 'R'});
    put_u64(b, 1500);
    // Types 2 and 3 share one layout and one struct; only the outgoing flag tells them apart, true
    // for 2.
    for (std::uint8_t type : {2, 3}) {
      auto r = parse_ownership_payload(payload(type, b));
      ASSERT_TRUE(r.ok()) << r.error();
      const auto& t = std::get<TransferBody>(r.value().body);
      EXPECT_EQ(t.outgoing, type == 2);
      EXPECT_EQ(t.id_b, "02020202-0202-0202-0202-020202020202");
      EXPECT_EQ(t.currency, "EUR");
      EXPECT_EQ(t.amount, 1500u);
    }
  }
  {
    // One code byte, then a length-prefixed reason that must end exactly where the body ends.
    B b{0x07};
    put_text(b, "refund");
    auto r = parse_ownership_payload(payload(4, b));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<RevokeBody>(r.value().body).code, 7);
    EXPECT_EQ(std::get<RevokeBody>(r.value().body).reason, "refund");
  }
  {
    // The fixed part is 32 + 1 + 1 + 16 = 50 bytes, followed by the text. The neighbouring codes 3
    // and 4 differ so that swapping them would fail.
    B b;
    put_fill(b, 32, 0xF1);
    b.push_back(3);
    b.push_back(4);
    put_fill(b, 16, 0x09);
    put_text(b, "email");
    auto r = parse_ownership_payload(payload(5, b));
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& k = std::get<KeyAddBody>(r.value().body);
    EXPECT_EQ(k.key_fpr[31], 0xF1);
    EXPECT_EQ(k.key_type_code, 3);
    EXPECT_EQ(k.trust_level_code, 4);
    EXPECT_EQ(k.id_a, "09090909-0909-0909-0909-090909090909");
    EXPECT_EQ(k.added_via, "email");
  }
  {
    // Like the key_add body without its two code bytes, so the text starts at offset 48.
    B b;
    put_fill(b, 32, 0xF2);
    put_fill(b, 16, 0x0A);
    put_text(b, "lost");
    auto r = parse_ownership_payload(payload(6, b));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<KeyRevokeBody>(r.value().body).reason, "lost");
    EXPECT_EQ(std::get<KeyRevokeBody>(r.value().body).id_a, "0a0a0a0a-0a0a-0a0a-0a0a-0a0a0a0a0a0a");
  }
  {
    B b;
    put_fill(b, 32, 0xF3);
    put_u64(b, 42);
    auto r = parse_ownership_payload(payload(7, b));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<KeyResetBody>(r.value().body).value, 42u);
  }
  {
    // The text comes first here, so the later offsets depend on its length: with "abc" the code is
    // at 2 + 3 = 5 and the 32 bytes start at 6.
    B b;
    put_text(b, "abc");
    b.push_back(0x05);
    put_fill(b, 32, 0xF4);
    auto r = parse_ownership_payload(payload(8, b));
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& g = std::get<GenesisBody>(r.value().body);
    EXPECT_EQ(g.label, "abc");
    EXPECT_EQ(g.code, 5);
    EXPECT_EQ(g.genesis_bytes32[0], 0xF4);
  }
  {
    // 16 + 8 + 8 + 8 + 3 + 8 + 16 = 67 bytes. The four numbers all differ, so two fields read in
    // the wrong order cannot pass.
    B b;
    put_fill(b, 16, 0x0B);
    put_u64(b, 1000);
    put_u64(b, 2500);
    put_u64(b, 7);
    b.insert(b.end(), {'U', 'S', 'D'});
    put_u64(b, 8);
    put_fill(b, 16, 0x0C);
    auto r = parse_ownership_payload(payload(9, b));
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& o = std::get<ResaleOrderBody>(r.value().body);
    EXPECT_EQ(o.indicative_min, 1000u);
    EXPECT_EQ(o.indicative_max, 2500u);
    EXPECT_EQ(o.value_a, 7u);
    EXPECT_EQ(o.currency, "USD");
    EXPECT_EQ(o.value_b, 8u);
    EXPECT_EQ(o.id_b, "0c0c0c0c-0c0c-0c0c-0c0c-0c0c0c0c0c0c");
  }
}

TEST(OwnershipPayload, EdgeBodiesThatDecode) {
  // Code 0 followed by a zero length: the smallest revoke body, whose reason is empty and not an
  // error.
  auto revoke = parse_ownership_payload(payload(4, B{0, 0, 0}));
  ASSERT_TRUE(revoke.ok()) << revoke.error();
  EXPECT_EQ(std::get<RevokeBody>(revoke.value().body).reason, "");

  // 50 fixed bytes and a zero length give 52, the shortest key_add body that decodes. ErrorTable
  // has the 51-byte one that does not.
  B key_add(50, 0x00);
  put_u16(key_add, 0);
  auto added = parse_ownership_payload(payload(5, key_add));
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(std::get<KeyAddBody>(added.value().body).added_via, "");

  // Any asset kind is accepted; header_byte1 is any value.
  auto p = payload(1, acquire_body(0xFF));
  // payload() wrote 0xAB at this offset; replacing it with zero must not matter.
  p[1] = 0x00;
  EXPECT_TRUE(parse_ownership_payload(p).ok());
}

TEST(OwnershipPayload, ErrorTable) {
  // Takes the payload by value, so a patch stays within its own case.
  auto with = [](B p, std::size_t at, std::uint8_t v) {
    p[at] = v;
    return p;
  };
  // Zeros for the fixed part, then the text with a correct length, then surplus zeros. The fixed
  // size must match the layout, 50 for key_add, 48 for key_revoke and 0 for genesis, or the length
  // would be read from the wrong place.
  auto text_body = [](std::size_t fixed, std::string_view text, std::size_t extra) {
    B b(fixed, 0x00);
    put_text(b, text);
    put_fill(b, extra, 0x00);
    return b;
  };
  // After the label come one code byte and 32 more, 33 in all; 34 is one too many.
  B genesis_extra;
  put_text(genesis_extra, "abc");
  put_fill(genesis_extra, 34, 0);
  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. The expected index is 1 because it
  // counts from the start of the text, not of the body.
  B bad_utf8{0x00};
  put_u16(bad_utf8, 3);
  bad_utf8.insert(bad_utf8.end(), {'a', 0xC3, 0x28});
  // 0xE2 opens a three-byte sequence but the text ends there, which is reported as incomplete and
  // not as invalid.
  B cut_utf8{0x00};
  put_u16(cut_utf8, 3);
  cut_utf8.insert(cut_utf8.end(), {'a', 'b', 0xE2});
  // The prefix promises ten bytes and three follow. body_len is still right, so the failure comes
  // from the text reader.
  B long_text{0x00};
  put_u16(long_text, 10);
  put_fill(long_text, 3, 'a');
  // Shortened before payload() runs, so body_len says 27 and agrees with the size. Cutting the
  // finished payload would fail as a length mismatch instead.
  B acquire_27 = acquire_body();
  acquire_27.pop_back();
  // Still three bytes, so the body keeps its 28 and the currency check is reached.
  B bad_currency = acquire_body(1, "E\xFFR");
  // 56 bytes pass the minimum of 52; the text then claims five bytes where four remain.
  B key_add_cut(50, 0x00);
  put_u16(key_add_cut, 5);
  put_fill(key_add_cut, 4, 'x');

  // Some cases fix the order of the checks as well as the texts. An acquire body of 27 bytes with
  // price binding 3 must report the body size, so that check comes first. In the same way a stated
  // length of 4 over a 5-byte body reports the mismatch and not the acquire size.
  struct Case {
    const char* name;
    B bytes;
    std::string error;
  } cases[] = {
      {"93 bytes", B(93, 0x01), "payload too short"},
      {"empty", B{}, "payload too short"},
      {"version 2", with(payload(1, acquire_body()), 0, 2), "unsupported payload version: 2"},
      {"version 0 on a bare header", B(94, 0x00), "unsupported payload version: 0"},
      {"event type 0", with(payload(1, acquire_body()), 3, 0), "unknown event_type: 0"},
      {"event type 10", with(payload(1, acquire_body()), 3, 10), "unknown event_type: 10"},
      {"body_len too large", with(payload(1, acquire_body()), 93, 29), "payload length mismatch"},
      {"body_len too small, body rule never reached", with(payload(1, B(5, 0)), 93, 4), "payload length mismatch"},
      {"acquire 27", payload(1, acquire_27), "acquire body must be 28 bytes"},
      {"acquire 27 with bad price binding", payload(1, acquire_27, 3), "acquire body must be 28 bytes"},
      {"price binding 3", payload(1, acquire_body(), 3), "unknown price_binding: 3"},
      {"currency not utf-8", payload(1, bad_currency),
       "invalid currency code: invalid utf-8 sequence of 1 bytes from index 1"},
      {"transfer 42", payload(2, B(42, 0)), "transfer body must be 43 bytes"},
      {"transfer_in 44", payload(3, B(44, 0)), "transfer body must be 43 bytes"},
      {"revoke empty", payload(4, B{}), "truncated u16"},
      {"revoke code only", payload(4, B{9}), "truncated u16"},
      {"revoke text past end", payload(4, long_text), "truncated utf8 field"},
      {"revoke bad utf-8", payload(4, bad_utf8), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"revoke cut utf-8", payload(4, cut_utf8), "incomplete utf-8 byte sequence from index 2"},
      {"revoke trailing", payload(4, B{0, 0, 0, 0}), "trailing revoke bytes"},
      {"key_add 51", payload(5, B(51, 0)), "key_add body too short"},
      {"key_add trailing", payload(5, text_body(50, "", 1)), "trailing key_add bytes"},
      {"key_add text past end", payload(5, key_add_cut), "truncated utf8 field"},
      {"key_revoke 10", payload(6, B(10, 0)), "truncated u16"},
      {"key_revoke 49", payload(6, B(49, 0)), "truncated u16"},
      {"key_revoke trailing", payload(6, text_body(48, "r", 2)), "trailing key_revoke bytes"},
      {"key_reset 39", payload(7, B(39, 0)), "key_reset body must be 40 bytes"},
      {"genesis empty", payload(8, B{}), "truncated u16"},
      {"genesis one byte more", payload(8, genesis_extra), "genesis body length mismatch"},
      {"genesis short", payload(8, text_body(0, "abc", 32)), "genesis body length mismatch"},
      {"resale_order 68", payload(9, B(68, 0)), "resale_order body must be 67 bytes"},
  };
  for (const auto& c : cases) {
    auto r = parse_ownership_payload(c.bytes);
    // Stops at the first payload that decodes against expectation, since there is no error to read
    // from it.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }

  // A payload longer than any body_len can describe always fails on length.
  B huge = payload(1, acquire_body());
  // body_len holds at most 65535, so 65536 body bytes are one more than any header can state. The
  // header here still says 28.
  huge.resize(94 + 65536, 0);
  auto r = parse_ownership_payload(huge);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "payload length mismatch");
}

// The count in an invalid message is the number of bytes that were acceptable before the break: E2
// 82 41 gives 2 and F0 9F 98 41 gives 3. ED A0 and F4 90 give 1, because the second byte is
// already outside the range allowed after that lead. Input that ends inside a good sequence is
// called incomplete.
TEST(OwnershipPayload, Utf8CheckTexts) {
  struct Case {
    B bytes;
    const char* error;  // nullptr: valid
  } cases[] = {
      {{'a', 0xC3, 0xA9}, nullptr},
      {{0xF0, 0x9F, 0x98, 0x80}, nullptr},
      {{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'x', 0xC0, 0xAF}, "invalid utf-8 sequence of 1 bytes from index 1"},   // overlong lead
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {{0xE2, 0x82, 0x41}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xF0, 0x9F, 0x98, 0x41}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 'b', 0xF0, 0x9F, 0x98}, "incomplete utf-8 byte sequence from index 2"},
      {{0xC3}, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto e = utf8_error(c.bytes);
    if (c.error == nullptr) {
      EXPECT_FALSE(e.has_value()) << *e;
    } else {
      ASSERT_TRUE(e.has_value()) << c.error;
      EXPECT_EQ(*e, c.error);
    }
  }
}

// With eight bytes, offset 1 leaves only seven and offset 100 starts past the end; both must give
// an error and not a read outside the buffer.
TEST(OwnershipPayload, ByteReadersAtTheEdges) {
  const B eight(8, 0xFF);
  EXPECT_EQ(read_u64_be(eight, 0).value(), ~0ULL);
  EXPECT_EQ(read_u64_be(eight, 1).error(), "truncated u64");
  EXPECT_EQ(read_u64_be(eight, 100).error(), "truncated u64");
  EXPECT_EQ(uuid_text(B(15, 0)).error(), "uuid must be 16 bytes");
  B seq;
  for (std::uint8_t i = 0; i < 16; ++i) seq.push_back(i);
  EXPECT_EQ(uuid_text(seq).value(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  // The leading filler byte shows that next is a position in the whole buffer and not a length: 1
  // + 2 for the prefix + 3 for the text = 6.
  B text{0xAA};
  put_text(text, "hé");
  auto s = read_str16(text, 1);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().text, "hé");
  EXPECT_EQ(s.value().next, text.size());
}

TEST(OwnershipPayload, SigningMessageIsPrefixZeroThenPayload) {
  const B p = payload(7, B(40, 0x5A));
  // Only the 94 header bytes are passed, without their body. The message is 19 prefix bytes, one
  // zero and those 94, so 114; with empty input the first 20 remain, since the bytes are not
  // checked for being a payload.
  const auto m = ownership_signing_message(B(p.begin(), p.begin() + 94));
  ASSERT_EQ(m.size(), 114u);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 19), "pylora.ownership.v1");
  EXPECT_EQ(m[19], 0);
  EXPECT_TRUE(std::equal(p.begin(), p.begin() + 94, m.begin() + 20));
  EXPECT_EQ(ownership_signing_message(B{}).size(), 20u);
}

// Outer white space is trimmed first and then repeated 0x prefixes, so " 0x0x " yields no bytes.
// Only a lower-case x counts as a prefix, and white space between digits is an error. For a
// non-ASCII byte the message shows the character with that byte's number: C3 is printed as U+00C3,
// which is C3 83 in UTF-8.
TEST(OwnershipPayload, HexTextForms) {
  // The Unicode case splits its literal because a hex escape in C++ takes in all hex digits that
  // follow, and the 0a0b would become part of it.
  struct Case {
    std::string text;
    std::string result;  // hex of the bytes, or the error
    bool ok;
  } cases[] = {
      {"0a0B", "0a0b", true},
      {"0x0x0a0b", "0a0b", true},
      {" \t0x0a0b\r\n", "0a0b", true},
      {"\xC2\xA0"
       "0a0b\xE3\x80\x80",
       "0a0b", true},  // Unicode white space
      {"", "", true},
      {" 0x0x ", "", true},
      {"abc", "Odd number of digits", false},
      {"0X0a", "Invalid character 'X' at position 1", false},
      {"0a0g", "Invalid character 'g' at position 3", false},
      {"x 0a0b", "Invalid character 'x' at position 0", false},
      {"0a 0", "Invalid character ' ' at position 2", false},
      {"0a\n0", "Invalid character '\\n' at position 2", false},
      {"\xC3\xA9", "Invalid character '\xC3\x83' at position 0", false},
  };
  for (const auto& c : cases) {
    auto r = decode_payload_hex(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) {
      std::string hex;
      // Writes the high half of the byte first, in lower case, which is why "0a0B" is expected
      // back as "0a0b".
      for (auto b : r.value()) {
        static constexpr char k[] = "0123456789abcdef";
        hex += k[b >> 4];
        hex += k[b & 15];
      }
      EXPECT_EQ(hex, c.result) << c.text;
    } else {
      EXPECT_EQ(r.error(), c.result) << c.text;
    }
  }
}

}  // namespace
}  // namespace pq::ownership_log
