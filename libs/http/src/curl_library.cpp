/*
 * Loads libcurl at run time with dlopen and resolves each listed function into a CurlLibrary table
 * of pointers. curl_library keeps one process-wide table, loaded and globally initialised on its
 * first call. Later callers get either that table or the same stored reason it could not be
 * loaded.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace quillset::http::detail {

Result<CurlLibrary, std::string> load_curl_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Unexpected(std::string("cannot load ") + soname + ": " + (reason != nullptr ? reason : "unknown error"));
  }
  CurlLibrary library;
// Each field is looked up under its name with curl_ in front, so easy_init resolves
// curl_easy_init. The first missing symbol closes the handle and ends the load with that name in
// the message.
#define QUILLSET_CURL_RESOLVE(name)                                                       \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, "curl_" #name)); \
  if (library.name == nullptr) {                                                          \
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
  // call_once runs the load only once, so a failed load or global_init is never retried and every
  // later call returns the same error.
  std::call_once(once, [] {
    loaded = load_curl_library(kCurlSoname);
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      loaded = Unexpected(std::string("libcurl could not be initialised"));
    }
  });
  if (!loaded) return Unexpected(loaded.error());
  return &*loaded;
}

}  // namespace quillset::http::detail
