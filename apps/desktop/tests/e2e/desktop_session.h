#pragma once
// A private desktop for one end-to-end test of the real program: an X server
// (Xvfb), a D-Bus session bus (dbus-run-session) on which the accessibility
// bus starts on demand, optionally a real gnome-keyring-daemon with an
// unlocked login keyring, and the test's own home and XDG directories in which
// a stand-in browser is the default http handler. Everything goes with the
// object.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/base/testing/session_bus.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/testing/xvfb_display.h"

struct _XDisplay;  // Xlib's Display, whose header's macros stay out of the tests

namespace quillset_desktop::e2e {

class DesktopSession {
 public:
  enum class Keyring { None, GnomeKeyring };

  // A peer that does not come up is an error, with what it said.
  [[nodiscard]] static quillset::Result<std::unique_ptr<DesktopSession>, std::string> start(Keyring keyring);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& dir() const { return m_dir.path(); }
  const std::string& display() const { return m_display; }
  const std::string& bus_address() const { return m_bus_address; }
  // The accessibility bus behind the session bus, where programs of the
  // session export their windows' accessible trees.
  const std::string& accessibility_bus_address() const { return m_a11y_address; }

  // The environment of a program started on this desktop: display, bus,
  // home and XDG directories, nothing inherited but PATH.
  std::map<std::string, std::string> environment() const;

  // Closes the program's window as a window manager's close button does,
  // for a program whose accessible tree is on a bus of its own; false when
  // the window never showed or never went.
  bool close_window_of(pid_t pid, std::chrono::milliseconds timeout) const;

  // Takes the session bus away from its clients, as a crash of its daemon
  // or the end of a desktop session does.
  [[nodiscard]] quillset::Result<void, std::string> kill_bus() { return m_bus->kill_daemon(); }

  // What the stand-in browser did, one step a line.
  std::string browser_log() const;
  // What the bus and the programs it started (the keyring) wrote to stderr.
  std::string bus_log() const { return m_bus->log(); }

 private:
  DesktopSession() = default;

  quillset::testing::TempDir m_dir;
  std::string m_display;
  std::string m_bus_address;
  std::string m_a11y_address;
  std::unique_ptr<quillset::gui::testing::XvfbServer> m_xvfb;
  std::unique_ptr<quillset::testing::SessionBus> m_bus;
};

// What a program gets from whoever starts it besides its environment and
// standard descriptors, as a shell or nohup hands it on.
struct Inheritance {
  // Ignored when it starts (nohup's SIGHUP).
  std::vector<int> ignored_signals;
  // Open when it starts, without close-on-exec: {the program's number, ours}.
  std::vector<std::pair<int, int>> descriptors;
};

// A program started on a desktop, its standard output and error going to
// files. Killed if it is still running when the object goes.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::map<std::string, std::string>& env,
                 const std::string& output_dir, const std::string& name, const std::vector<std::string>& args = {},
                 const Inheritance& inherited = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return m_pid; }
  // The exit status once it has exited within `timeout`; -1 when it was
  // ended by a signal, -2 when it is still running.
  int wait_for_exit(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  pid_t m_pid = -1;
  std::string m_out_path;
  std::string m_err_path;
};

// Counts the windows mapped on a display from the watcher's creation on:
// the events queue on its own connection until they are read.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool connected() const { return m_display != nullptr; }
  // How many windows were mapped by now.
  int mapped();

 private:
  ::_XDisplay* m_display = nullptr;
  int m_mapped = 0;
};

std::string read_text_file(const std::string& path);

// Whether `path` comes to hold `needle` within `timeout`.
bool wait_for_file_text(const std::string& path, const std::string& needle, std::chrono::milliseconds timeout);

// The text of every file in `dir` (the program's daily log files).
std::string read_directory_text(const std::string& dir);

}  // namespace quillset_desktop::e2e
