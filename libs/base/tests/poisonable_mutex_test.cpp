/*
 * Checks that a guard left by an exception poisons the mutex for good while keeping the value
 * written, and that an exception caught inside the guard's scope does not poison it.
 */
#include "quillset/base/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(PoisonableMutex, HolderLeavingByExceptionPoisonsForGood) {
  quillset::PoisonableMutex<int> mutex(1);
  {
    auto guard = mutex.lock();
    EXPECT_FALSE(guard.poisoned());
    *guard = 2;
  }
  EXPECT_FALSE(mutex.is_poisoned());

  // The guard is destroyed during unwinding, before the catch runs; that is what poisons the
  // mutex.
  std::thread([&] {
    try {
      auto guard = mutex.lock();
      *guard = 3;
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }).join();

  EXPECT_TRUE(mutex.is_poisoned());
  // A poisoned mutex can still be locked; the guard reports the poisoning and keeps the 3 written
  // before the throw.
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 3);
}

TEST(PoisonableMutex, ExceptionCaughtInsideTheScopeDoesNotPoison) {
  quillset::PoisonableMutex<int> mutex;
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

}  // namespace
