#include "curl_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillset/logging/testing/captured_events.h"

namespace {

using quillset::http::detail::load_curl_library;
using quillset::logging::Level;
using quillset::logging::testing::CapturedEvents;

// A library that cannot be opened or lacks a function is a reason, never a
// crash, and one error line that names the library and the loader's reason.
TEST(CurlLibrary, LoadsOrSaysWhy) {
  struct Case {
    const char* name;
    const char* soname;
    bool loads;
    const char* reason;
    const char* logged_reason;  // the loader's text
  };
  const Case cases[] = {
      {"the system's libcurl", "libcurl.so.4", true, "", ""},
      {"a missing library", "libquillset-no-such-curl.so.4", false, "cannot load libquillset-no-such-curl.so.4",
       "libquillset-no-such-curl.so.4: cannot open shared object file: No such file or directory"},
      {"a library that is not libcurl", "libz.so.1", false, "libz.so.1 has no curl_global_init",
       "undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedEvents events;
    auto library = load_curl_library(c.soname);
    ASSERT_EQ(library.has_value(), c.loads);
    const auto logged = events.with_target("http");
    if (c.loads) {
      EXPECT_NE(library->easy_setopt, nullptr);
      EXPECT_NE(library->free, nullptr);
      EXPECT_TRUE(logged.empty());
      continue;
    }
    EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].level, Level::Error);
    EXPECT_EQ(logged[0].message, "Could not load libcurl");
    EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "library", "reason"}));
    EXPECT_EQ(logged[0].field("operation"), "curl_load");
    EXPECT_EQ(logged[0].field("library"), c.soname);
    EXPECT_NE(logged[0].field("reason").value_or("").find(c.logged_reason), std::string::npos)
        << logged[0].field("reason").value_or("");
  }
}

}  // namespace
