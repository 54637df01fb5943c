/*
 * Exercises the in-memory store through Entry: missing reads, overwrites, repeated deletes, exact
 * round trips of unusual secrets, and how different addresses and different stores keep
 * credentials apart.
 */
#include "quillset/keyring/memory_store.h"

#include <gtest/gtest.h>

#include "quillset/keyring/entry.h"

namespace quillset::keyring {
namespace {

TEST(MemoryStore, ReadWriteDeleteOneAddress) {
  auto store = make_memory_store();
  auto entry = Entry::create_in(*store, "quillset", "session-token");
  ASSERT_TRUE(entry);

  auto missing = entry->get_password();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_entry());

  ASSERT_TRUE(entry->set_password("first"));
  ASSERT_TRUE(entry->set_password("second"));
  auto read = entry->get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "second");

  EXPECT_TRUE(entry->delete_credential());
  // A second delete finds nothing and reports NoEntry rather than succeeding.
  auto deleted_again = entry->delete_credential();
  ASSERT_FALSE(deleted_again);
  EXPECT_EQ(deleted_again.error().kind(), ErrorKind::NoEntry);
  EXPECT_FALSE(entry->get_password());
}

TEST(MemoryStore, SecretsAreKeptExactly) {
  auto store = make_memory_store();
  auto entry = Entry::create_in(*store, "quillset", "session-token");
  ASSERT_TRUE(entry);
  // Covers an empty secret, surrounding whitespace, an embedded NUL (hence the explicit length 10)
  // and bytes that are not valid UTF-8.
  for (std::string secret : {std::string(), std::string("  padded\t\n"), std::string("nul\0inside", 10),
                             std::string("\xff\xfe not utf-8")}) {
    ASSERT_TRUE(entry->set_password(secret));
    auto read = entry->get_password();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, secret);
  }
}

TEST(MemoryStore, AddressesAreSeparateAndSharedAcrossEntries) {
  auto store = make_memory_store();
  auto a = Entry::create_in(*store, "quillset", "session-token");
  auto b = Entry::create_in(*store, "quillset-local", "session-token");
  // Differs from a only in the account, as b differs only in the service, so a write through a
  // must reach neither.
  auto c = Entry::create_in(*store, "quillset", "other");
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->set_password("a"));
  EXPECT_FALSE(b->get_password());
  EXPECT_FALSE(c->get_password());

  // An entry made later for the same address reads what the first one wrote, so the credential
  // lives in the store, not in the entry.
  auto later = Entry::create_in(*store, "quillset", "session-token");
  ASSERT_TRUE(later);
  auto read = later->get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "a");

  // A second store starts empty even for the same address, and each store reports a non-empty id.
  auto other_store = make_memory_store();
  auto elsewhere = Entry::create_in(*other_store, "quillset", "session-token");
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->get_password());
  EXPECT_NE(store->id(), "");
}

}  // namespace
}  // namespace quillset::keyring
