#include "lib/step_down.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quillset_desktop {
namespace {

enum class Stage { Idle, Guarding, Armed, SteppingDown, Done };

struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::Idle;
  std::optional<SocketFileGuard> socket_file;
  platform::single_instance::ListenerStop listener;
};

// Never destroyed: the signal thread may step down while the process ends.
Slot& slot() {
  static auto* const shared = new Slot;
  return *shared;
}

}  // namespace

void expect_step_down() {
  const std::lock_guard lock(slot().mutex);
  if (slot().stage == Stage::Idle) slot().stage = Stage::Guarding;
}

void arm_step_down(SocketFileGuard socket_file, platform::single_instance::ListenerStop listener) {
  Slot& shared = slot();
  {
    const std::lock_guard lock(shared.mutex);
    shared.socket_file.emplace(std::move(socket_file));
    shared.listener = std::move(listener);
    shared.stage = Stage::Armed;
  }
  shared.changed.notify_all();
}

void step_down() {
  Slot& shared = slot();
  {
    std::unique_lock lock(shared.mutex);
    shared.changed.wait(lock, [&] { return shared.stage != Stage::Guarding && shared.stage != Stage::SteppingDown; });
    if (shared.stage != Stage::Armed) return;
    shared.stage = Stage::SteppingDown;
  }
  // Outside the lock: the removal takes the guard's lock file, which a copy
  // that is starting may hold for a while.
  shared.socket_file->release();
  shared.listener.stop();
  {
    const std::lock_guard lock(shared.mutex);
    shared.stage = Stage::Done;
  }
  shared.changed.notify_all();
}

}  // namespace quillset_desktop
