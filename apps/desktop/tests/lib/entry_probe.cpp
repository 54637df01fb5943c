// The program's entry, run exactly as main runs it, followed by a flush of
// the daily file's queue: the program itself does not wait for the queue at
// exit, so only this lets a test read every line the entry logged.

#include "debug/diagnostics.h"
#include "lib/app.h"

int main() {
  const int status = quillset_desktop::run_desktop_app();
  quillset_desktop::debug::diagnostics::flush_log_file();
  return status;
}
