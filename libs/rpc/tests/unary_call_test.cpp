/*
 * Runs start_unary_call against a ScriptedServer over one shared channel, once per scripted reply,
 * and checks that the outcome callback runs on the thread waiting in Waiter::run_until and carries
 * either the reply bytes or the status code and message. Waiter is a shared task queue: resume()
 * gives the call a function that queues tasks, and run_until runs them on the test thread until
 * the outcome is set. After each case the server's last recorded call is checked for method and
 * authorization metadata, and at the end all cases must have used one connection.
 */
#include "quillset/rpc/unary_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quillset/rpc/channel.h"
#include "quillset/rpc/testing/scripted_server.h"

namespace quillset::rpc {
namespace {

using namespace std::chrono_literals;
using rpc::testing::ScriptedReply;
using rpc::testing::ScriptedServer;

// The tasks a call hands on, run by the thread that waits for its end. The
// queue is shared with the call, which may still hold it when the wait ends.
class Waiter {
 public:
  Resume resume() const {
    // Captures the shared_ptr rather than this, so a task pushed after the Waiter is gone still
    // lands in a live queue.
    return [queue = m_queue](MoveOnlyFunction<void()> task) {
      {
        std::lock_guard lock(queue->mutex);
        queue->tasks.push_back(std::move(task));
      }
      queue->ready.notify_one();
    };
  }

  // finished is checked before each wait, so once the task that set the outcome has run, the loop
  // returns instead of waiting for a task that never comes.
  void run_until(const std::function<bool()>& finished) const {
    while (!finished()) {
      std::unique_lock lock(m_queue->mutex);
      m_queue->ready.wait(lock, [&] { return !m_queue->tasks.empty(); });
      MoveOnlyFunction<void()> task = std::move(m_queue->tasks.front());
      m_queue->tasks.pop_front();
      // The lock is released before the task runs, so the task may push further tasks through
      // resume() without deadlocking on the same mutex.
      lock.unlock();
      task();
    }
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MoveOnlyFunction<void()>> tasks;
  };
  std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
};

ScriptedReply ok_bytes(std::string bytes, std::chrono::milliseconds delay = 0ms) {
  ScriptedReply reply;
  reply.payload = std::move(bytes);
  reply.delay = delay;
  return reply;
}

TEST(UnaryCall, EndsWithTheReplyBytesOrTheStatusOnTheWaitingThread) {
  ScriptedReply failing;
  failing.code = grpc::StatusCode::UNAVAILABLE;
  failing.message = "server is restarting";
  ScriptedReply no_message;
  no_message.send_payload = false;
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::chrono::milliseconds deadline;
    int code;  // 0: the reply's bytes arrive
    std::string text;  // the bytes, or the status message
  };
  // The length 6 is passed explicitly because the literal holds a NUL byte and would otherwise be
  // cut there.
  const std::string bytes("\x08\x02\x00\x2a\x01z", 6);
  // In the deadline case the server holds the reply for 500 ms while the deadline is 50 ms, so the
  // deadline passes first and the call ends with code 4, gRPC's DEADLINE_EXCEEDED.
  const Case cases[] = {
      {"the reply's bytes, NUL included", ok_bytes(bytes), 30s, 0, bytes},
      {"an empty reply message", ok_bytes(""), 30s, 0, ""},
      {"a failing status as the server sent it", failing, 30s, 14, "server is restarting"},
      {"OK without a reply message is Internal", no_message, 30s, 13, "No message returned for unary request"},
      {"a deadline that passes", ok_bytes(bytes, 500ms), 50ms, 4, "Deadline Exceeded"},
  };
  ScriptedServer server;
  // Every case reuses this channel, which the final connection_count check depends on.
  Result<std::shared_ptr<Channel>, ChannelError> channel = create_channel(server.endpoint(), ChannelOptions{});
  ASSERT_TRUE(channel.has_value()) << channel.error().message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(c.reply);
    UnaryRequest request;
    request.method = "/quillset.test.Service/Method";
    request.payload = "\x08\x01";
    request.metadata = {{"authorization", "Bearer t0ken"}, {"x-other", "value"}};
    // The deadline is absolute on the system clock, taken just before the call starts.
    request.deadline = std::chrono::system_clock::now() + c.deadline;
    Waiter waiter;
    std::optional<UnaryOutcome> outcome;
    std::thread::id ended_on;
    // outcome and ended_on are captured by reference; run_until returns only after the outcome is
    // set, so they outlive the callback.
    start_unary_call(**channel, std::move(request), waiter.resume(), [&](UnaryOutcome result) {
      ended_on = std::this_thread::get_id();
      outcome.emplace(std::move(result));
    });
    waiter.run_until([&] { return outcome.has_value(); });

    // Shows that the callback was handed through resume() rather than run on the thread where the
    // reply arrived.
    EXPECT_EQ(ended_on, std::this_thread::get_id());
    if (c.code == 0) {
      ASSERT_TRUE(outcome->has_value()) << outcome->error().code << " " << outcome->error().message;
      EXPECT_EQ(**outcome, c.text);
    } else {
      ASSERT_FALSE(outcome->has_value());
      EXPECT_EQ(outcome->error().code, c.code);
      EXPECT_EQ(outcome->error().message, c.text);
    }
    const auto calls = server.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "/quillset.test.Service/Method");
    EXPECT_EQ(calls.back().authorization, "Bearer t0ken");
  }
  // Five calls over one channel must share a single connection.
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace quillset::rpc
