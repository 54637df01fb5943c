// What the dynamic linker maps before the program's first line runs: the
// gRPC stack is linked in, and libcurl with its chain (Kerberos, LDAP, a
// second TLS stack) is opened on the first HTTP request, so a start that only
// shows the window pays for neither. The icons are drawn by the program's own
// painter, so librsvg is neither linked nor opened once they are drawn.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "../support/subprocess.h"
#include "../support/x11_close_window.h"
#include "quillset/base/testing/read_file.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/testing/xvfb_display.h"

namespace {

std::string loaded_objects() {
  std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" QUILLSET_DESKTOP "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

TEST(SharedObjects, StartMapsNeitherTheGrpcStackNorLibcurl) {
  const std::string objects = loaded_objects();
  // The trace itself worked: the toolkit is there.
  ASSERT_NE(objects.find("libgtk-4.so"), std::string::npos) << objects;
  struct Case {
    const char* name;
  };
  const Case absent[] = {{"libcurl"},  {"libgrpc"}, {"libgpr"},     {"libprotobuf"}, {"libabsl_"},
                         {"libupb"},   {"libre2"},  {"libcares"},   {"libaddress_sorting"},
                         {"libkrb5"},  {"libldap"}, {"libgnutls"}, {"libssh2"},  {"librsvg"}};
  for (const Case& c : absent) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(objects.find(std::string(c.name)), std::string::npos) << objects;
  }
}

TEST(SharedObjects, DrawingTheWindowsIconsOpensNoSvgLibrary) {
  const std::string display = quillset::gui::testing::ensure_xvfb_display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  quillset::testing::TempDir dir;
  std::map<std::string, std::string> env = {{"QUILLSET_PLYX_SETTINGS_PATH", dir / "settings.json"},
                                            {"QUILLSET_PLYX_KEYRING_STORE", "mock"},
                                            {"NO_COLOR", "1"},
                                            {"DISPLAY", display},
                                            {"GDK_BACKEND", "x11"},
                                            {"GTK_A11Y", "none"},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillset-test-no-bus"},
                                            {"HOME", dir.path()},
                                            {"XDG_RUNTIME_DIR", dir.path()}};
  quillset_desktop::testing::Child program(QUILLSET_DESKTOP, {}, env);
  // Mapped: the window's elements, its title bar's icons among them, are built.
  ASSERT_TRUE(quillset_desktop::testing::wait_for_window_of(program.pid(), display, std::chrono::seconds(30)));
  const std::string maps = quillset::testing::read_file("/proc/" + std::to_string(program.pid()) + "/maps");
  ASSERT_NE(maps.find("libgtk-4.so"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("librsvg"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libpixbufloader-svg"), std::string::npos) << maps;
  EXPECT_TRUE(quillset_desktop::testing::close_window_of(program.pid(), display, std::chrono::seconds(30)));
  EXPECT_EQ(program.finish().exit_status, 0);
}

}  // namespace
