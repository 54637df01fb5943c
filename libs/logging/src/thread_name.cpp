#include "quillset/logging/thread_name.h"

#include <pthread.h>

#include <array>

namespace quillset::logging {

std::string current_thread_name() {
  std::array<char, 64> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps 15 bytes and a terminator; longer names are refused outright.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace quillset::logging
