// Feeds arbitrary bytes to the typed reader for records with required,
// optional and nested members, in both of their forms.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillset/json/reader.h"
#include "../tests/sample_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto exchange = quillset::json::read<sample_records::Exchange>(text);
  if (!exchange) (void)exchange.error().display();
  auto session = quillset::json::read<std::optional<sample_records::Session>>(text);
  if (!session) (void)session.error().display();
  return 0;
}
