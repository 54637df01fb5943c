/*
 * Tests the channel's lifetime rules: a receiver drains what was queued before it sees
 * disconnection, disconnection waits for the last sender, sending fails without a receiver, and an
 * ender releases a blocked receive.
 */
#include "quillset/base/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Channel, ReceiverDrainsQueueThenSeesDisconnection) {
  auto [tx, rx] = quillset::make_channel<int>();
  // The lambda owns the only sender, so the thread's end disconnects the channel.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
  });
  std::vector<int> got;
  while (auto value = rx.recv()) got.push_back(*value);
  producer.join();
  ASSERT_EQ(got.size(), 100U);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, DisconnectsOnlyWhenTheLastSenderIsGone) {
  auto [tx, rx] = quillset::make_channel<int>();
  auto copy = tx;
  tx.reset();
  // `copy` still lives, so the channel reports Empty rather than Disconnected.
  EXPECT_EQ(rx.try_recv().status, quillset::TryRecvStatus::Empty);
  EXPECT_TRUE(copy.send(5));
  copy.reset();
  auto first = rx.try_recv();
  EXPECT_EQ(first.status, quillset::TryRecvStatus::Value);
  EXPECT_EQ(*first.value, 5);
  // The queued 5 came out first, and only then does Disconnected show.
  EXPECT_EQ(rx.try_recv().status, quillset::TryRecvStatus::Disconnected);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = quillset::make_channel<int>();
  rx.reset();
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, AnEnderEndsABlockedReceiveWhileASenderLives) {
  auto [tx, rx] = quillset::make_channel<int>();
  const auto ender = rx.ender();
  std::thread receiver([rx = std::move(rx)]() mutable { EXPECT_EQ(rx.recv(), std::nullopt); });
  // The receive may or may not have started waiting yet: either way it ends.
  ender.end();
  receiver.join();
  // The receiver moved into the lambda was destroyed when the thread ended.
  EXPECT_FALSE(tx.send(1)) << "the receiver went with its thread";
}

}  // namespace
