#pragma once
// Writes the JSON request bodies the program sends: one object of string
// members, in the order given, in indented form (two spaces before each
// member, ": " between key and value, no line feed after the closing brace).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillset::json {

class ObjectWriter {
 public:
  // Keys are written in the order they are added.
  ObjectWriter& add(std::string_view key, std::string_view value);

  // Text that is not valid UTF-8 is written with U+FFFD in place of each bad sequence.
  [[nodiscard]] std::string to_indented_string() const;

 private:
  std::vector<std::pair<std::string, std::string>> m_members;
};

}  // namespace quillset::json
