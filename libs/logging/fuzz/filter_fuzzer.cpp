// Filter text comes from the environment: any bytes must parse or be refused
// cleanly, and a parsed filter must answer for any target.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillset/logging/filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filter = quillset::logging::Filter::parse(text);
  if (!filter) {
    (void)filter.error().display();
    return 0;
  }
  for (auto level : {quillset::logging::Level::Error, quillset::logging::Level::Debug}) {
    (void)filter->enabled(level, text);
    (void)filter->enabled(level, "quillset_desktop::account::store");
  }
  return 0;
}
