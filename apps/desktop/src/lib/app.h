#pragma once
// The process entry: sets up logging, reads the launch configuration, makes
// sure only one copy runs per settings directory, runs the UI framework until
// its last window closes, and cleans up. Command-line arguments are ignored.

namespace quillset_desktop {

// The process's exit status: 0 for the normal end and for a second copy.
// Fatal start-up failures end the process with status 101 instead.
int run_desktop_app();

}  // namespace quillset_desktop
