/*
 * Collects string members in order and writes them through nlohmann's ordered_json, which keeps
 * insertion order. A repeated key overwrites the earlier value in its first place, and invalid
 * UTF-8 is replaced rather than thrown on.
 */
#include "quillset/json/writer.h"

#include <nlohmann/json.hpp>

namespace quillset::json {

ObjectWriter& ObjectWriter::add(std::string_view key, std::string_view value) {
  m_members.emplace_back(std::string(key), std::string(value));
  return *this;
}

std::string ObjectWriter::to_indented_string() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : m_members) object[key] = value;
  return object.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillset::json
