#include "quillset/base/thread_growth.h"

#include <pthread.h>

#include <thread>

namespace quillset {

Result<void, std::error_code> start_detached_thread(const std::string& name, ThreadBody body) {
  try {
    std::thread thread(std::move(body));
    // Linux refuses a longer name outright.
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(thread.native_handle(), cut.c_str());
    thread.detach();
  } catch (const std::system_error& error) {
    return Unexpected(error.code());
  }
  return {};
}

}  // namespace quillset
