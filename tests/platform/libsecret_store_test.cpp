// Runs against a real Secret Service: the test starts its own session bus
// and keyring daemon (see CMakeLists.txt) and skips when none is reachable.
#include "platform/libsecret_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pq::platform {
namespace {

TEST(LibsecretCredentialStore, RoundTripUnderOneServiceName) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  std::string service = "pylora-quenfel@com.example.test";
  LibsecretCredentialStore store([&] { return service; });
  const std::string value = R"({"u1":"token with \"quotes\" and ünïcode"})";
  auto st = store.write("device-refresh-tokens", value);
  if (!st) GTEST_SKIP() << "Secret Service unavailable: " << st.error();
  EXPECT_EQ(store.read("device-refresh-tokens"), value);
  ASSERT_TRUE(store.write("device-refresh-tokens", "{}").ok());
  EXPECT_EQ(store.read("device-refresh-tokens"), "{}");

  service = "pylora-quenfel";  // another service sees none of it
  EXPECT_EQ(store.read("device-refresh-tokens"), std::nullopt);
  service = "pylora-quenfel@com.example.test";
  store.remove("device-refresh-tokens");
  store.remove("device-refresh-tokens");
  EXPECT_EQ(store.read("device-refresh-tokens"), std::nullopt);
}

}  // namespace
}  // namespace pq::platform
