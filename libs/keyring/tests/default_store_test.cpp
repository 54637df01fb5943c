// The default store is process-wide state; CTest runs every case below in a
// process of its own, so each one starts with nothing installed.
#include "quillset/keyring/default_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "quillset/keyring/entry.h"
#include "quillset/keyring/memory_store.h"

namespace quillset::keyring {
namespace {

// Before any install, Entry::create has no store to use and fails with NoDefaultStore instead of
// returning an entry.
TEST(DefaultStore, StartsEmptyAndEntriesNeedAStore) {
  EXPECT_EQ(default_store(), nullptr);
  auto entry = Entry::create("quillset", "session-token");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().kind(), ErrorKind::NoDefaultStore);
  EXPECT_EQ(entry.error().display(), "No default credential store is installed");
}

// Install keeps the first store: a second install returns the store already in place, and a
// builder handed to default_store_or_install is never run.
TEST(DefaultStore, FirstInstallStaysInstalled) {
  auto first = make_memory_store();
  auto second = make_memory_store();
  EXPECT_EQ(install_default_store(first), first);
  EXPECT_EQ(install_default_store(second), first);
  EXPECT_EQ(default_store(), first);

  // Reports a test failure if it is ever called, since a store is already installed.
  auto made = default_store_or_install([&]() -> Result<std::shared_ptr<CredentialStore>, Error> {
    ADD_FAILURE() << "a store is installed: nothing should be built";
    return second;
  });
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, first);
}

// Two entries made separately for the same service and account see one secret, since both resolve
// to the single installed store.
TEST(DefaultStore, EntriesShareTheInstalledStore) {
  install_default_store(make_memory_store());
  auto writer = Entry::create("quillset", "session-token");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->set_password("secret"));
  auto reader = Entry::create("quillset", "session-token");
  ASSERT_TRUE(reader);
  auto read = reader->get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "secret");
}

// A failing builder leaves nothing installed, so each later call runs a builder again: two
// failures count two attempts, and the third call's store becomes the installed one.
TEST(DefaultStore, FailedBuildInstallsNothingAndTheNextCallTriesAgain) {
  int attempts = 0;
  auto failing = [&]() -> Result<std::shared_ptr<CredentialStore>, Error> {
    ++attempts;
    return Unexpected(Error(ErrorKind::NoStorageAccess, "no bus"));
  };
  auto first = default_store_or_install(failing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "The credential store cannot be reached: no bus");
  EXPECT_EQ(default_store(), nullptr);

  ASSERT_FALSE(default_store_or_install(failing));
  EXPECT_EQ(attempts, 2);

  auto store = make_memory_store();
  auto installed = default_store_or_install([&]() -> Result<std::shared_ptr<CredentialStore>, Error> { return store; });
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, store);
  EXPECT_EQ(default_store(), store);
}

// Eight threads wait on the go flag and are released together; though the builder sleeps 20 ms,
// only one build may run and every thread must receive the installed store.
TEST(DefaultStore, ConcurrentFirstAccessesBuildOneStore) {
  std::atomic<int> builds = 0;
  std::atomic<bool> go = false;
  std::vector<std::shared_ptr<CredentialStore>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) {
        std::this_thread::yield();
      }
      auto store = default_store_or_install([&]() -> Result<std::shared_ptr<CredentialStore>, Error> {
        ++builds;
        // A slow build widens the window in which a second one could start.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return make_memory_store();
      });
      if (store) {
        // A failed call leaves seen[i] null, which then differs from the installed store and fails
        // the check below.
        seen[i] = *store;
      }
    });
  }
  go = true;
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(builds, 1);
  for (const auto& store : seen) {
    EXPECT_EQ(store, default_store());
  }
}

}  // namespace
}  // namespace quillset::keyring
