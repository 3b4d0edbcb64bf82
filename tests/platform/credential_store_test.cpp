/*
 * Checks the in-memory credential store: a missing name reads as nullopt, a second write replaces
 * the first, and a forced write failure reaches the caller with its text.
 */
#include "platform/credential_store.hpp"
#include "fakes/memory_credential_store.hpp"

#include <gtest/gtest.h>

namespace pq::platform {
namespace {

TEST(MemoryCredentialStore, ReadWriteReplaceDelete) {
  MemoryCredentialStore store;
  EXPECT_FALSE(store.read("a").has_value());
  ASSERT_TRUE(store.write("a", "1").ok());
  ASSERT_TRUE(store.write("a", "2").ok());
  EXPECT_EQ(store.read("a"), "2");
  store.remove("a");
  store.remove("a");  // absent: ignored
  EXPECT_FALSE(store.read("a").has_value());

  store.fail_writes("store locked");
  auto st = store.write("b", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "store locked");
  // "a" was removed above, so entries() is empty if the failed write left nothing.
  EXPECT_TRUE(store.entries().empty());
}

}  // namespace
}  // namespace pq::platform
