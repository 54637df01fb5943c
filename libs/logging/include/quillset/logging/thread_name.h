#pragma once
// Names of operating-system threads, as log lines show them.

#include <string>
#include <string_view>

namespace quillset::logging {

// The calling thread's name as the system holds it (at most 15 bytes on
// Linux). Asking the system costs a system call, so the name is read once per
// thread and remembered; name threads through set_current_thread_name (or
// before their first event) so that log lines follow a rename. The text is
// the calling thread's own and lives as long as the thread.
const std::string& current_thread_name();

// Names the calling thread; longer names are cut to what the system keeps.
void set_current_thread_name(std::string_view name);

}  // namespace quillset::logging
