#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include "quillset/logging/log.h"

namespace quillset::http::detail {
namespace {

constexpr std::string_view kLogTarget = "http";

// Said once, where the load fails: the request that needed libcurl only
// reports that it could not reach the service, after the sign-in has already
// sent the user to the browser, and a missing or broken libcurl is a matter
// of the system's packages that only this line names.
void log_load_failure(const char* soname, std::string_view reason) {
  QLOG_ERROR(kLogTarget, "Could not load libcurl", field("operation", "curl_load"), field("library", soname),
             field("reason", reason));
}

}  // namespace

Result<CurlLibrary, std::string> load_curl_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    const std::string reason = error != nullptr ? error : "unknown error";
    log_load_failure(soname, reason);
    return Unexpected(std::string("cannot load ") + soname + ": " + reason);
  }
  CurlLibrary library;
#define QUILLSET_CURL_RESOLVE(name)                                                       \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, "curl_" #name)); \
  if (library.name == nullptr) {                                                          \
    const char* error = ::dlerror();                                                      \
    log_load_failure(soname, error != nullptr ? error : "no curl_" #name);                \
    ::dlclose(handle);                                                                    \
    return Unexpected(std::string(soname) + " has no curl_" #name);                       \
  }
  QUILLSET_CURL_FUNCTIONS(QUILLSET_CURL_RESOLVE)
#undef QUILLSET_CURL_RESOLVE
  return library;
}

Result<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag once;
  static Result<CurlLibrary, std::string> loaded = Unexpected(std::string("libcurl was not loaded"));
  std::call_once(once, [] {
    loaded = load_curl_library(kCurlSoname);
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      log_load_failure(kCurlSoname, "curl_global_init failed");
      loaded = Unexpected(std::string("libcurl could not be initialised"));
    }
  });
  if (!loaded) return Unexpected(loaded.error());
  return &*loaded;
}

}  // namespace quillset::http::detail
