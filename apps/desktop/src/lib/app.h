#pragma once
// The process entry: sets up logging, reads the launch configuration, makes
// sure only one copy runs per settings directory, runs the UI framework until
// its last window closes, and cleans up. Command-line arguments are ignored.

namespace quillset_desktop {

// The process's exit status: 0 for the normal end and for a second copy.
// Fatal start-up failures end the process with status 101 instead.
int run_desktop_app();

// Ends the process with `status` once run_desktop_app has returned: the
// queued log lines and the standard streams are written, and then it ends
// without exit handlers or static destructors. Work that the end cancelled
// may still be running on its threads, inside libraries (libcurl, gRPC,
// OpenSSL, the keyring's bus) whose process-wide state those handlers would
// tear down under it.
[[noreturn]] void end_process(int status);

}  // namespace quillset_desktop
