#include "curl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillset::http::detail::load_curl_library;

// A library that cannot be opened or lacks a function is a reason, never a
// crash; the reason names the library and carries the loader's own text, since
// the failed request's event is the only place that says it.
TEST(CurlLibrary, LoadsOrSaysWhy) {
  struct Case {
    const char* name;
    const char* soname;
    bool loads;
    const char* reason;
  };
  const Case cases[] = {
      {"the system's libcurl", "libcurl.so.4", true, ""},
      {"a missing library", "libquillset-no-such-curl.so.4", false,
       "cannot load libquillset-no-such-curl.so.4: libquillset-no-such-curl.so.4: cannot open shared object file: No "
       "such file or directory"},
      {"a library that is not libcurl", "libz.so.1", false, "libz.so.1 has no curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = load_curl_library(c.soname);
    ASSERT_EQ(library.has_value(), c.loads);
    if (c.loads) {
      EXPECT_NE(library->easy_setopt, nullptr);
      EXPECT_NE(library->free, nullptr);
    } else {
      EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    }
  }
}

}  // namespace
