#pragma once
// The running copy's step-down: once quitting begins, this process stops
// being the copy a launch hands over to. Its socket file is removed while it
// still is ours (SocketFileGuard::release) and its listener stops accepting
// (ListenerStop::stop). Three threads ask for it and may race: the signal
// thread the moment a quit signal arrives, the UI thread's quit handler and
// the entry's end. The first caller does it, the others wait until it is
// done, so that no caller goes on while this copy still takes connections.
// What it undoes is held process-wide and never destroyed: a caller never
// meets an object of the entry's that has gone.

#include "lib/socket_file_guard.h"
#include "platform/single_instance/guard.h"

namespace quillset_desktop {

// The single-instance guard is about to run: a step-down asked for from now
// on waits for its outcome (arm_step_down), which may be a socket to remove.
void expect_step_down();

// What the guard left to undo, once it has run, whatever its outcome (a
// guard that bound nothing removes nothing). Called once.
void arm_step_down(SocketFileGuard socket_file, platform::single_instance::ListenerStop listener);

// From any thread, any number of times; nothing before expect_step_down.
void step_down();

}  // namespace quillset_desktop
