#include "quillset/logging/thread_name.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <array>
#include <optional>

namespace quillset::logging {
namespace {

thread_local std::optional<std::string> t_name;

std::string read_name() {
  std::array<char, 17> buffer{};
  if (::prctl(PR_GET_NAME, buffer.data()) != 0) return {};
  return std::string(buffer.data());
}

}  // namespace

const std::string& current_thread_name() {
  if (!t_name) t_name = read_name();
  return *t_name;
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps 15 bytes and a terminator; longer names are refused outright.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
  t_name = read_name();
}

}  // namespace quillset::logging
