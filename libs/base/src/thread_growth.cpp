/*
 * Starts threads that name themselves before their body runs; the detached variant turns the
 * constructor's std::system_error into a returned error code.
 */
#include "quillset/base/thread_growth.h"

#include <pthread.h>

namespace quillset {

std::thread start_named_thread(const std::string& name, ThreadBody body) {
  std::string cut = name.substr(0, 15);
  std::thread thread([cut, body = std::move(body)]() mutable {
    pthread_setname_np(pthread_self(), cut.c_str());
    body();
  });
  pthread_setname_np(thread.native_handle(), cut.c_str());
  return thread;
}

Result<void, std::error_code> start_detached_thread(const std::string& name, ThreadBody body) {
  try {
    // Detached at once, so the returned std::thread is never destroyed while joinable.
    start_named_thread(name, std::move(body)).detach();
  } catch (const std::system_error& error) {
    return Unexpected(error.code());
  }
  return {};
}

}  // namespace quillset
