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
  transfer.fill(32, 0x01).raw("EUR").u64(1500);
  PayloadBuilder revoke;
  revoke.u8(0).text("");
  PayloadBuilder key_revoke;
  key_revoke.fill(48, 0).text("lost phone");
  PayloadBuilder key_reset;
  key_reset.fill(40, 0);
  PayloadBuilder genesis;
  genesis.text("abc").fill(33, 0);
  PayloadBuilder resale;
  resale.fill(16, 0).u64(1000).u64(2500).u64(0).raw("USD").u64(0).fill(16, 0);
  const std::vector<std::uint8_t> fpr(32, 0xEE);

  struct Case {
    std::string hex;
    const char* event;
    std::string display;
  } cases[] = {
      {testing::acquire_body(2, 999, "EUR").hex(1), "acquire",
       std::string("Acquire a DLC license (999 EUR). Asset ") + testing::kAsset},
      {testing::acquire_body(0, 5, "USD").hex(1), "acquire",
       std::string("Acquire a game license (5 USD). Asset ") + testing::kAsset},
      {testing::acquire_body(3, 5, "USD").hex(1), "acquire",
       std::string("Acquire a game license (5 USD). Asset ") + testing::kAsset},
      {transfer.hex(2), "transfer_out", "Transfer this license out (payout 1500 EUR)"},
      {transfer.hex(3), "transfer_in", "Receive this license (payout 1500 EUR)"},
      {revoke.hex(4), "revoke", "Revoke this license ()"},
      {testing::key_add_body(fpr, "email").hex(5), "key_add", "Add an account key (via email)"},
      {key_revoke.hex(6), "key_revoke", "Revoke an account key (lost phone)"},
      {key_reset.hex(7), "key_reset", "Reset account keys"},
      {genesis.hex(8), "genesis", "Log genesis (abc)"},
      {resale.hex(9), "resale_order", "List for resale (indicative 1000\u20132500 USD)"},
  };
  for (const auto& c : cases) {
    auto view = decode_ownership_payload(c.hex);
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(view->display, c.display);
    EXPECT_EQ(view->event_type, c.event);
    EXPECT_EQ(view->subject_id, testing::kSubject);
    EXPECT_EQ(view->license_id, testing::kLicense);
    EXPECT_EQ(view->asset_id, testing::kAsset);
  }
}

TEST(DecodeOwnershipPayload, ShownTextsLoseControlAndBidiCharacters) {
  // U+202E RIGHT-TO-LEFT OVERRIDE would turn the rest of the sentence around.
  PayloadBuilder revoke;
  revoke.u8(0).text(
      "fraud\xE2\x80\xAE"
      "dnuf\ner\x07");
  auto view = decode_ownership_payload(revoke.hex(4));
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->display, "Revoke this license (frauddnufer)");
  EXPECT_EQ(displayable_text("a\xE2\x81\xA6"
                             "b\xD8\x9C"
                             "c\xC2\x85"
                             "d\xC3\xA9"),
            "abcd\xC3\xA9");
}

TEST(DecodeOwnershipPayload, HexFormsAndErrors) {
  const std::string hex = testing::acquire_body(1, 10, "EUR").hex(1);
  std::string upper = hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto expected = decode_ownership_payload(hex);
  ASSERT_TRUE(expected.ok());
  for (const std::string& form : {upper, "0x" + hex, "0x0x" + hex, " \n" + hex + "\r\n "})
    EXPECT_EQ(decode_ownership_payload(form).value(), *expected) << form;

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
  account_crypto::SignedInAccount nobody;
  EXPECT_EQ(bind_enrolled_account_key(rig.keys, nobody, "k", "t", "trusted", "f", "s").error(), "Not authenticated");
  EXPECT_EQ(get_local_account_key_info(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_EQ(create_ephemeral_account_key(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_EQ(generate_recovery_phrase(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_EQ(confirm_recovery_phrase(rig.keys, nobody, {}).error(), "Not authenticated");
  EXPECT_EQ(get_device_id(rig.keys, nobody).error(), "Not authenticated");
  EXPECT_TRUE(rig.store.entries().empty());
}

TEST(LocalKeyCommands, BindAnswersNothingOrTheErrorText) {
  testing::KeyStoreRig rig;
  account_crypto::SignedInAccount session{"acct"};
  EXPECT_EQ(bind_enrolled_account_key(rig.keys, session, "k1", "software_es256", "ephemeral", "f", "s").error(),
            "Wallet not initialized");
  EXPECT_TRUE(bind_enrolled_account_key(rig.keys, session, "k1", "software_es256", "trusted", "f", "s").ok());
  auto info = get_local_account_key_info(rig.keys, session);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->key_id, "k1");

  auto device = get_device_id(rig.keys, session);
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(get_device_id(rig.keys, session).value(), *device);
}

TEST(LocalKeyCommands, ConfirmWithoutAPhraseMakesNoKey) {
  testing::KeyStoreRig rig;
  account_crypto::SignedInAccount session{"acct"};
  EXPECT_EQ(confirm_recovery_phrase(rig.keys, session, {{1, "abandon"}, {2, "a"}, {3, "b"}}).error(),
            "Wallet not initialized");
}

}  // namespace
}  // namespace pq::account_crypto
