/*
 * Ownership payloads are built with PayloadBuilder, turned into hex for a numbered event and
 * decoded again, and the sentence in the resulting view is compared word for word. Further tests
 * cover the accepted spellings of the hex and the error texts. The local key tests each run the
 * commands on a fresh KeyStoreRig, so no key or id carries over from one test to the next.
 */
#include "account_crypto/commands.hpp"

#include <gtest/gtest.h>

#include "account_crypto/payload_view.hpp"
#include "fakes.hpp"
#include "payload_builder.hpp"

namespace pq::account_crypto {
namespace {

using testing::PayloadBuilder;

TEST(DecodeOwnershipPayload, DisplayOfEveryEvent) {
  PayloadBuilder transfer;
  // The amount is in minor units, so 1500 EUR must show as 15.00. This one body serves two events:
  // as event 2 it reads as a transfer out, as event 3 as a transfer in.
  transfer.fill(32, 0x01).raw("EUR").u64(1500);
  PayloadBuilder revoke;
  // An empty reason keeps its parentheses, so the sentence ends in "()".
  revoke.u8(0).text("");
  PayloadBuilder key_revoke;
  key_revoke.fill(48, 0).text("lost phone");
  PayloadBuilder key_reset;
  key_reset.fill(40, 0);
  PayloadBuilder genesis;
  genesis.text("abc").fill(33, 0);
  PayloadBuilder resale;
  // Only the first two amounts and the currency reach the sentence: 1000 and 2500 become the range
  // 10.00 to 25.00. The zero fields are not shown.
  resale.fill(16, 0).u64(1000).u64(2500).u64(0).raw("USD").u64(0).fill(16, 0);
  const std::vector<std::uint8_t> fpr(32, 0xEE);

  // In the acquire rows the first argument picks the wording: 2 gives "DLC", while 0 and 3 both
  // give "game". The second is the amount in minor units, so 999 shows as 9.99 and 5 is padded to
  // 0.05.
  struct Case {
    std::string hex;
    const char* event;
    std::string display;
  } cases[] = {
      {testing::acquire_body(2, 999, "EUR").hex(1), "acquire",
       std::string("Acquire a DLC license (9.99 EUR). Asset ") + testing::kAsset},
      {testing::acquire_body(0, 5, "USD").hex(1), "acquire",
       std::string("Acquire a game license (0.05 USD). Asset ") + testing::kAsset},
      {testing::acquire_body(3, 5, "USD").hex(1), "acquire",
       std::string("Acquire a game license (0.05 USD). Asset ") + testing::kAsset},
      {transfer.hex(2), "transfer_out", "Transfer this license out (payout 15.00 EUR)"},
      {transfer.hex(3), "transfer_in", "Receive this license (payout 15.00 EUR)"},
      {revoke.hex(4), "revoke", "Revoke this license ()"},
      {testing::key_add_body(fpr, "email").hex(5), "key_add", "Add an account key (via email)"},
      {key_revoke.hex(6), "key_revoke", "Revoke an account key (lost phone)"},
      {key_reset.hex(7), "key_reset", "Reset account keys"},
      {genesis.hex(8), "genesis", "Log genesis (abc)"},
      {resale.hex(9), "resale_order", "List for resale (indicative 10.00\u201325.00 USD)"},
  };
  for (const auto& c : cases) {
    auto view = decode_ownership_payload(c.hex);
    // Has to be a fatal assertion, because the lines below dereference the view, which a failed
    // decode does not provide.
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(view->display, c.display);
    EXPECT_EQ(view->event_type, c.event);
    // These ids are not part of the bodies built above, so the same constants are expected
    // whatever the event.
    EXPECT_EQ(view->subject_id, testing::kSubject);
    EXPECT_EQ(view->license_id, testing::kLicense);
    EXPECT_EQ(view->asset_id, testing::kAsset);
  }
}

// Amounts travel in minor units; the description shows them in the
// currency's major unit, so a listing at $8.24 is not read as 824 dollars.
TEST(DecodeOwnershipPayload, AmountsShowInTheCurrencysMajorUnit) {
  // The currency sets the number of decimals: none for JPY and KRW, three for KWD, two for the
  // others here, the unknown XYZ included. Lower-case codes give the same result. The last amount
  // is the largest 64-bit value, whose digits would not survive a detour through a double.
  struct Case {
    std::uint64_t amount;
    const char* currency;
    const char* shown;
  } cases[] = {
      {824, "USD", "8.24"}, {1124, "usd", "11.24"}, {5, "EUR", "0.05"},
      {0, "EUR", "0.00"},   {1500, "JPY", "1500"},  {1500, "KWD", "1.500"},
      {7, "XYZ", "0.07"},   {100, "krw", "100"},    {18446744073709551615ull, "USD", "184467440737095516.15"},
  };
  for (const auto& c : cases) EXPECT_EQ(major_units(c.amount, c.currency), c.shown) << c.amount << " " << c.currency;
  PayloadBuilder resale;
  // Sends 824 and 1124 through a whole payload, to show that both ends of the range are formatted
  // as major_units does it.
  resale.fill(16, 0).u64(824).u64(1124).u64(0).raw("USD").u64(0).fill(16, 0);
  auto view = decode_ownership_payload(resale.hex(9));
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(view->display, "List for resale (indicative 8.24\u201311.24 USD)");
}

// A text of the payload cannot start a line of its own, reorder the
// sentence, hide characters or grow the dialog: what would is shown escaped,
// and a long text is cut with its length named.
TEST(DecodeOwnershipPayload, ShownTextsStayOneVisibleLine) {
  // The sentence of a different event. Rows below embed it in a revoke reason, where it must
  // remain part of that reason.
  const std::string resale = "List for resale (indicative 10.00\u201325.00 USD)";
  // Escapes use upper-case hex padded to at least four digits: a NUL becomes 0000, while U+E0041
  // keeps its five. Letters beyond ASCII pass unchanged, right-to-left Arabic included; the marks
  // and overrides that steer direction do not.
  struct Case {
    const char* what;
    std::string reason;
    std::string shown;
  } cases[] = {
      {"ordinary text", "lost phone", "lost phone"},
      {"letters beyond ASCII", "\u00C4rger \u65E5\u672C \u0645\u0631\u062D\u0628\u0627",
       "\u00C4rger \u65E5\u672C \u0645\u0631\u062D\u0628\u0627"},
      {"line separators", "sold\u2028" + resale + "\u2028", "sold\\u{2028}" + resale + "\\u{2028}"},
      {"paragraph separator and next line", "a\u2029b\u0085c", "a\\u{2029}b\\u{0085}c"},
      {"C0 controls", std::string("a\nb\rc\vd\fe\x07g\x1B") + std::string(1, '\0') + "h",
       "a\\u{000A}b\\u{000D}c\\u{000B}d\\u{000C}e\\u{0007}g\\u{001B}\\u{0000}h"},
      {"DEL and C1 controls",
       "a\x7F"
       "b\u009B",
       "a\\u{007F}b\\u{009B}"},
      {"bidi override", "fraud\u202Ednuf", "fraud\\u{202E}dnuf"},
      {"bidi isolates and marks", "a\u2066b\u2069c\u200Fd\u200Ee\u061Cf\u202Ag",
       "a\\u{2066}b\\u{2069}c\\u{200F}d\\u{200E}e\\u{061C}f\\u{202A}g"},
      {"zero-width and soft hyphen", "p\u200Ba\u200Cy\u200Dp\u2060a\u2064l\uFEFF\u00AD",
       "p\\u{200B}a\\u{200C}y\\u{200D}p\\u{2060}a\\u{2064}l\\u{FEFF}\\u{00AD}"},
      {"other format characters", "a\u0600b\U000E0041c\U0001D173", "a\\u{0600}b\\u{E0041}c\\u{1D173}"},
      {"characters that show nothing", "a\u034Fb\uFE0Fc\U000E0100d\u3164e\u115Ff\uFFA0g\u17B4h\u180Bi",
       "a\\u{034F}b\\u{FE0F}c\\u{E0100}d\\u{3164}e\\u{115F}f\\u{FFA0}g\\u{17B4}h\\u{180B}i"},
      {"blanks other than the space", "a\u00A0b\u2003c\u202Fd\u205Fe\u1680f\u3000g\u2800h",
       "a\\u{00A0}b\\u{2003}c\\u{202F}d\\u{205F}e\\u{1680}f\\u{3000}g\\u{2800}h"},
      // Blanks enough to fill a line of the dialog would show the rest of
      // the text as a line of its own.
      {"40 ideographic spaces",
       [] {
         std::string s;
         for (int k = 0; k < 40; ++k) s += "\u3000";
         return s + "USD";
       }(),
       [] {
         // Each escape takes 8 characters, so 25 of them fill the limit of 200 exactly and the
         // rest is cut. The length named is that of the text before escaping: 40 blanks plus the
         // three letters of USD make 43.
         std::string s;
         for (int k = 0; k < 25; ++k) s += "\\u{3000}";
         return s + "\u2026 (43 characters)";
       }()},
      {"a run of spaces keeps its first", "a b  c   " + resale, "a b \\u{0020}c \\u{0020}\\u{0020}" + resale},
      {"60,000 characters", std::string(60000, 'x'), std::string(200, 'x') + "\u2026 (60000 characters)"},
      {"200 characters, not cut", std::string(200, 'x'), std::string(200, 'x')},
      {"201 characters", std::string(201, 'y'), std::string(200, 'y') + "\u2026 (201 characters)"},
      {"a cut never splits an escape", "ab" + std::string(30000, '\0'),
       // "ab" and 24 escapes of 8 characters fit in 200; the 25th would not.
       [] {
         // 2 + 24 * 8 = 194, and one more escape would make 202, so the cut falls before the
         // limit. The 30002 counts the two letters and 30000 NULs.
         std::string s = "ab";
         for (int k = 0; k < 24; ++k) s += "\\u{0000}";
         return s + "\u2026 (30002 characters)";
       }()},
  };
  for (const auto& c : cases) {
    // Going through a full payload also shows that the closing parenthesis still follows a reason
    // that was cut.
    PayloadBuilder revoke;
    revoke.u8(0).text(c.reason);
    auto view = decode_ownership_payload(revoke.hex(4));
    ASSERT_TRUE(view.ok()) << c.what << ": " << view.error();
    EXPECT_EQ(view->display, "Revoke this license (" + c.shown + ")") << c.what;
  }

  // The decoder refuses a text that is not UTF-8; shown anyway, every such
  // byte is one replacement character and nothing decodes into a control.
  struct Bytes {
    // Decoding resumes one byte after a bad one, so a malformed sequence of four bytes gives four
    // replacement characters. In the last row the first E2 is replaced alone, and the E2 80 A8
    // after it is still recognised as U+2028 and escaped.
    const char* what;
    std::string text;
    std::string shown;
  } bytes[] = {
      {"stray byte",
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"overlong line feed",
       "a\xC0\x8A"
       "b",
       "a\uFFFD\uFFFD"
       "b"},
      {"overlong U+2028", "\xE0\x80\xA8", "\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "ok\xE2\x80", "ok\uFFFD\uFFFD"},
      {"lead byte before a separator", "\xE2\xE2\x80\xA8", "\uFFFD\\u{2028}"},
  };
  for (const auto& b : bytes) EXPECT_EQ(displayable_text(b.text), b.shown) << b.what;
}

TEST(DecodeOwnershipPayload, HexFormsAndErrors) {
  const std::string hex = testing::acquire_body(1, 10, "EUR").hex(1);
  std::string upper = hex;
  // The cast matters because std::toupper is defined only for EOF and values that fit an unsigned
  // char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto expected = decode_ownership_payload(hex);
  ASSERT_TRUE(expected.ok());
  // Upper-case digits, a 0x prefix, even a repeated one, and surrounding white space must all
  // decode to an equal view.
  for (const std::string& form : {upper, "0x" + hex, "0x0x" + hex, " \n" + hex + "\r\n "})
    EXPECT_EQ(decode_ownership_payload(form).value(), *expected) << form;

  // Only a lower-case 0x is stripped, so the X of "0X" is reported, at a position counted from
  // zero. A hundred zeros are 50 bytes with a version byte of 0, yet the length error wins, so
  // length is checked before version. A blank-padded "0x" shrinks to nothing and fails like empty
  // input. The last row replaces the first byte with 02, which is read as the version.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"0X" + hex, "Hex error: Invalid character 'X' at position 1"},
      {"abc", "Hex error: Odd number of digits"},
      {std::string(100, '0'), "Signing error: payload too short"},
      {"", "Signing error: payload too short"},
      {" 0x ", "Signing error: payload too short"},
      {"02" + hex.substr(2), "Signing error: unsupported payload version: 2"},
  };
  for (const auto& c : cases) {
    auto r = decode_ownership_payload(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(LocalKeyCommands, EveryCommandButDecodeNeedsASession) {
  testing::KeyStoreRig rig;
  // Default-constructed, this names no account, and each command below must refuse it.
  account_crypto::SignedInAccount nobody;
  EXPECT_EQ(bind_enrolled_account_key(rig.keys, nobody, "k", "t", "trusted", "f", "s").error(), "Not authenticated");
  EXPECT_EQ(get_local_account_key_info(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_EQ(create_ephemeral_account_key(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_EQ(generate_recovery_phrase(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_EQ(confirm_recovery_phrase(rig.keys, nobody, {}).error(), "Not authenticated");
  EXPECT_EQ(get_device_id(rig.keys, nobody).error(), "Not authenticated");
  // A command that stored something before checking the session would leave an entry here.
  EXPECT_TRUE(rig.store.entries().empty());
}

TEST(LocalKeyCommands, BindAnswersNothingOrTheErrorText) {
  testing::KeyStoreRig rig;
  account_crypto::SignedInAccount session{"acct"};
  // No ephemeral key was created in this fresh rig, so binding one fails; the same arguments with
  // "trusted" succeed next.
  EXPECT_EQ(bind_enrolled_account_key(rig.keys, session, "k1", "software_es256", "ephemeral", "f", "s").error(),
            "Wallet not initialized");
  EXPECT_TRUE(bind_enrolled_account_key(rig.keys, session, "k1", "software_es256", "trusted", "f", "s").ok());
  auto info = get_local_account_key_info(rig.keys, session);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->key_id, "k1");

  auto device = get_device_id(rig.keys, session);
  ASSERT_TRUE(device.ok());
  // The second call must return the first id again, not a new one.
  EXPECT_EQ(get_device_id(rig.keys, session).value(), *device);
}

TEST(LocalKeyCommands, ConfirmWithoutAPhraseMakesNoKey) {
  testing::KeyStoreRig rig;
  account_crypto::SignedInAccount session{"acct"};
  // No phrase was generated beforehand, so the words given here have nothing to be checked against
  // and the command answers with an error.
  EXPECT_EQ(confirm_recovery_phrase(rig.keys, session, {{1, "abandon"}, {2, "a"}, {3, "b"}}).error(),
            "Wallet not initialized");
}

}  // namespace
}  // namespace pq::account_crypto
