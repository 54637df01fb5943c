#include "config/raw_path.h"

#include <vector>

namespace quillset_desktop::paths {

RawPath join(std::string_view dir, std::string_view name) {
  RawPath out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::optional<RawPath> directory_part(std::string_view path) {
  // Components as the platform's path parsing sees them, each with the byte
  // offset just past its end: a leading "/" is the root, "." is kept only at
  // the start of a relative path, empty pieces vanish.
  struct Component {
    std::size_t end;
    bool is_root;
  };
  std::vector<Component> components;
  std::size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back({1, true});
    pos = 1;
  }
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view piece = path.substr(pos, next - pos);
    const bool leading_dot = piece == "." && pos == 0;
    if (!piece.empty() && (piece != "." || leading_dot)) components.push_back({next, false});
    pos = next + 1;
  }
  if (components.empty() || components.back().is_root) return std::nullopt;
  components.pop_back();
  if (components.empty()) return RawPath();
  return RawPath(path.substr(0, components.back().end));
}

}  // namespace quillset_desktop::paths
