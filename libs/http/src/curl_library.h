#pragma once
// libcurl, loaded on the first request rather than at start: Debian's build
// pulls in Kerberos, LDAP, SASL, GnuTLS, libssh2 and more, some thirty shared
// objects that a window which is only waiting would map and relocate for
// nothing. Only the functions this layer calls are resolved.
#include <curl/curl.h>

#include <string>

#include "quillset/base/result.h"

namespace quillset::http::detail {

#define QUILLSET_CURL_FUNCTIONS(X)                                                                              \
  X(global_init)                                                                                                \
  X(easy_init) X(easy_setopt) X(easy_getinfo) X(easy_pause) X(easy_strerror) X(easy_cleanup) X(multi_init)      \
  X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_wakeup) X(multi_info_read)  \
  X(multi_strerror) X(multi_cleanup) X(slist_append) X(slist_free_all) X(url) X(url_set) X(url_get) X(url_cleanup) \
  X(free)

struct CurlLibrary {
#define QUILLSET_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
  QUILLSET_CURL_FUNCTIONS(QUILLSET_CURL_POINTER)
#undef QUILLSET_CURL_POINTER
};

// The libcurl the program runs with (Debian 12's libcurl4).
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// Opens `soname` and resolves every function; the reason when it cannot,
// with the loader's own text: the request that fails with it is what reports
// it. The library stays loaded for the life of the process.
[[nodiscard]] Result<CurlLibrary, std::string> load_curl_library(const char* soname);

// The process's libcurl, loaded and globally initialised once, on first use.
[[nodiscard]] Result<const CurlLibrary*, std::string> curl_library();

}  // namespace quillset::http::detail
