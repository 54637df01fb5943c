// What the dynamic linker maps before the program's first line runs: the
// gRPC stack is linked in, and libcurl with its chain (Kerberos, LDAP, a
// second TLS stack) is opened on the first HTTP request, so a start that only
// shows the window pays for neither.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
                         {"libkrb5"},  {"libldap"}, {"libgnutls"}, {"libssh2"}};
  for (const Case& c : absent) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(objects.find(std::string(c.name)), std::string::npos) << objects;
  }
}

}  // namespace
