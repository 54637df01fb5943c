#include "quillset/base/thread_growth.h"

#include <pthread.h>

namespace quillset {

void name_thread(std::thread& thread, const std::string& name) {
  const std::string cut = name.substr(0, 15);
  pthread_setname_np(thread.native_handle(), cut.c_str());
}

Result<void, std::error_code> start_detached_thread(const std::string& name, ThreadBody body) {
  try {
    std::thread thread(std::move(body));
    name_thread(thread, name);
    thread.detach();
  } catch (const std::system_error& error) {
    return Unexpected(error.code());
  }
  return {};
}

}  // namespace quillset
