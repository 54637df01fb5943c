/*
 * Reads a whole file byte for byte into a string; a path that cannot be opened yields an empty
 * string.
 */
#include "quillset/base/testing/read_file.h"

#include <fstream>
#include <sstream>

namespace quillset::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quillset::testing
