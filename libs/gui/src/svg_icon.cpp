#include "quillset/gui/detail/svg_icon.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

#include <cairo.h>

namespace quillset::gui::detail {
namespace {

// An icon is a few hundred bytes to a few KiB; the bounds keep a broken or
// hostile document from costing more than a large icon would.
constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
constexpr std::size_t kMaxShapes = 256;
constexpr std::size_t kMaxPathOps = 16 * 1024;
// Far beyond any icon grid, and small enough that cairo's fixed-point
// coordinates cannot overflow once scaled to a texture.
constexpr double kMaxCoordinate = 1e5;

using Error = Unexpected<SvgIconError>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-' || c == '.'; }

// --- Numbers -----------------------------------------------------------------

// Reads one SVG number at the front of `text` (sign, digits, fraction,
// exponent; no units, no "inf" or "nan") and drops it from `text`.
std::optional<double> take_number(std::string_view& text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at - start;
  };
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t mantissa = at;
  std::size_t count = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    count += digits();
  }
  if (count == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && is_digit(text[exponent])) {
      at = exponent;
      digits();
    }
  }
  // from_chars takes no leading "+"; the sign was read above.
  double value = 0;
  const char* first = text.data() + mantissa;
  const char* last = text.data() + at;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  text.remove_prefix(at);
  return negative ? -value : value;
}

void skip_space(std::string_view& text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
}

// Spaces with at most one comma among them.
void skip_comma_space(std::string_view& text) {
  skip_space(text);
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    skip_space(text);
  }
}

// The whole attribute value is one number.
std::optional<double> whole_number(std::string_view text) {
  skip_space(text);
  auto value = take_number(text);
  skip_space(text);
  if (!value || !text.empty()) return std::nullopt;
  return value;
}

// --- Path building -------------------------------------------------------------

class PathBuilder {
 public:
  explicit PathBuilder(std::size_t& budget) : m_budget(budget) {}

  bool move_to(double x, double y) {
    m_start_x = m_x = x;
    m_start_y = m_y = y;
    return push({SvgPathOp::Kind::Move, x, y});
  }
  bool line_to(double x, double y) {
    m_x = x;
    m_y = y;
    return push({SvgPathOp::Kind::Line, x, y});
  }
  bool curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
    m_x = x3;
    m_y = y3;
    return push({SvgPathOp::Kind::Curve, x1, y1, x2, y2, x3, y3});
  }
  bool close() {
    m_x = m_start_x;
    m_y = m_start_y;
    return push({SvgPathOp::Kind::Close});
  }

  // The elliptical arc of SVG's implementation notes (endpoint to centre
  // parameterisation), as cubic curves of at most a quarter turn each.
  bool arc_to(double rx, double ry, double rotation_degrees, bool large_arc, bool sweep, double x, double y) {
    const double x0 = m_x;
    const double y0 = m_y;
    // The end point and the radii are held to the grid before any of the
    // arithmetic below, which squares them: past it they overflow to
    // infinities and the angles to NaN.
    if (!on_grid(x) || !on_grid(y)) return false;
    if (x0 == x && y0 == y) return true;  // an arc to where it starts draws nothing
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) return line_to(x, y);
    if (!on_grid(rx) || !on_grid(ry)) return false;
    const double phi = rotation_degrees * std::numbers::pi / 180;
    const double cos_phi = std::cos(phi);
    const double sin_phi = std::sin(phi);
    const double hx = (x0 - x) / 2;
    const double hy = (y0 - y) / 2;
    const double x1p = cos_phi * hx + sin_phi * hy;
    const double y1p = -sin_phi * hx + cos_phi * hy;
    // Radii too small to reach the end point grow until they just do. The
    // growth is taken as a hypotenuse of quotients: squaring a tiny radius
    // first would make it zero and the growth infinite.
    const double reach = std::hypot(x1p / rx, y1p / ry);
    if (!std::isfinite(reach)) return false;
    if (reach > 1) {
      rx *= reach;
      ry *= reach;
      // A grown half ellipse passes at each radius from its centre, which
      // lies between the two end points: a radius this long leaves the grid.
      if (rx > 2 * kMaxCoordinate || ry > 2 * kMaxCoordinate) return false;
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double coefficient = denominator == 0 ? 0 : std::sqrt(std::max(0.0, numerator / denominator));
    if (large_arc == sweep) coefficient = -coefficient;
    const double cxp = coefficient * rx * y1p / ry;
    const double cyp = -coefficient * ry * x1p / rx;
    const double cx = cos_phi * cxp - sin_phi * cyp + (x0 + x) / 2;
    const double cy = sin_phi * cxp + cos_phi * cyp + (y0 + y) / 2;
    const double ux = (x1p - cxp) / rx;
    const double uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx;
    const double vy = (-y1p - cyp) / ry;
    const double theta = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    // Radii and points on the grid keep these finite; they are checked all
    // the same before the turn becomes a count of curves, where a NaN or an
    // infinity would be undefined behaviour rather than a refused path.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta) || !std::isfinite(delta)) return false;
    const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2 + 0.001))));
    const double step = delta / segments;
    const double t = 4.0 / 3.0 * std::tan(step / 4);
    const auto point = [&](double ex, double ey) {
      return std::pair{cx + cos_phi * rx * ex - sin_phi * ry * ey, cy + sin_phi * rx * ex + cos_phi * ry * ey};
    };
    double angle = theta;
    for (int i = 0; i < segments; ++i) {
      const double next = angle + step;
      const auto [ax, ay] = point(std::cos(angle) - t * std::sin(angle), std::sin(angle) + t * std::cos(angle));
      const auto [bx, by] = point(std::cos(next) + t * std::sin(next), std::sin(next) - t * std::cos(next));
      // The last curve ends exactly where the arc was asked to, not where
      // the rounding of the angles puts it.
      const auto [ex, ey] = i + 1 == segments ? std::pair{x, y} : point(std::cos(next), std::sin(next));
      if (!curve_to(ax, ay, bx, by, ex, ey)) return false;
      angle = next;
    }
    return true;
  }

  double x() const { return m_x; }
  double y() const { return m_y; }
  std::vector<SvgPathOp> take() { return std::move(m_ops); }

 private:
  static bool on_grid(double v) { return std::isfinite(v) && std::abs(v) <= kMaxCoordinate; }

  bool push(SvgPathOp op) {
    for (double v : {op.x1, op.y1, op.x2, op.y2, op.x3, op.y3}) {
      if (!on_grid(v)) return false;
    }
    if (m_budget == 0) return false;
    --m_budget;
    m_ops.push_back(op);
    return true;
  }

  std::size_t& m_budget;
  std::vector<SvgPathOp> m_ops;
  double m_x = 0, m_y = 0, m_start_x = 0, m_start_y = 0;
};

// Path data ("d"): every command of SVG 1.1, absolute and relative, with
// implicit repetition. Unlike a browser, which draws up to the first error,
// an error here refuses the path.
Result<std::vector<SvgPathOp>, SvgIconError> parse_path_data(std::string_view d, std::size_t& budget) {
  PathBuilder path(budget);
  const auto too_large = [&] { return budget == 0 ? SvgIconError::TooLarge : SvgIconError::NotWellFormed; };
  char command = 0;
  char previous = 0;
  // The control point that S and T reflect.
  double control_x = 0, control_y = 0;
  skip_space(d);
  while (!d.empty()) {
    bool repeated = false;
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(d.front()) != std::string_view::npos) {
      command = d.front();
      d.remove_prefix(1);
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return Error(SvgIconError::NotWellFormed);
    } else {
      repeated = true;
      // Pairs after a move are lines.
      if (command == 'M') command = 'L';
      if (command == 'm') command = 'l';
    }
    if (previous == 0 && command != 'M' && command != 'm') return Error(SvgIconError::NotWellFormed);
    const bool relative = command >= 'a' && command <= 'z';
    const double base_x = relative ? path.x() : 0;
    const double base_y = relative ? path.y() : 0;
    // Arguments: the first after the command (or the separator of a
    // repetition), the rest after a comma or spaces.
    bool first = true;
    const auto number = [&](double& out) {
      if (first && !repeated) {
        skip_space(d);
      } else {
        skip_comma_space(d);
      }
      first = false;
      auto value = take_number(d);
      if (!value) return false;
      out = *value;
      return true;
    };
    const auto flag = [&](bool& out) {
      skip_comma_space(d);
      if (d.empty() || (d.front() != '0' && d.front() != '1')) return false;
      out = d.front() == '1';
      d.remove_prefix(1);
      return true;
    };
    const char upper = static_cast<char>(relative ? command - 'a' + 'A' : command);
    bool ok = true;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;
    switch (upper) {
      case 'M':
        ok = number(x) && number(y) && path.move_to(base_x + x, base_y + y);
        break;
      case 'L':
        ok = number(x) && number(y) && path.line_to(base_x + x, base_y + y);
        break;
      case 'H':
        ok = number(x) && path.line_to(base_x + x, path.y());
        break;
      case 'V':
        ok = number(y) && path.line_to(path.x(), base_y + y);
        break;
      case 'C':
        ok = number(x1) && number(y1) && number(x2) && number(y2) && number(x) && number(y) &&
             path.curve_to(base_x + x1, base_y + y1, base_x + x2, base_y + y2, base_x + x, base_y + y);
        control_x = base_x + x2;
        control_y = base_y + y2;
        break;
      case 'S': {
        const bool smooth = previous == 'C' || previous == 'S';
        const double rx = smooth ? 2 * path.x() - control_x : path.x();
        const double ry = smooth ? 2 * path.y() - control_y : path.y();
        ok = number(x2) && number(y2) && number(x) && number(y) &&
             path.curve_to(rx, ry, base_x + x2, base_y + y2, base_x + x, base_y + y);
        control_x = base_x + x2;
        control_y = base_y + y2;
        break;
      }
      case 'Q':
      case 'T': {
        double qx = 0, qy = 0;
        if (upper == 'Q') {
          ok = number(x1) && number(y1);
          qx = base_x + x1;
          qy = base_y + y1;
        } else {
          const bool smooth = previous == 'Q' || previous == 'T';
          qx = smooth ? 2 * path.x() - control_x : path.x();
          qy = smooth ? 2 * path.y() - control_y : path.y();
        }
        ok = ok && number(x) && number(y);
        if (ok) {
          const double x0 = path.x();
          const double y0 = path.y();
          const double ex = base_x + x;
          const double ey = base_y + y;
          ok = path.curve_to(x0 + 2.0 / 3.0 * (qx - x0), y0 + 2.0 / 3.0 * (qy - y0), ex + 2.0 / 3.0 * (qx - ex),
                             ey + 2.0 / 3.0 * (qy - ey), ex, ey);
        }
        control_x = qx;
        control_y = qy;
        break;
      }
      case 'A': {
        double rx = 0, ry = 0, rotation = 0;
        bool large = false, sweep = false;
        ok = number(rx) && number(ry) && number(rotation) && flag(large) && flag(sweep) && number(x) &&
             number(y) && path.arc_to(rx, ry, rotation, large, sweep, base_x + x, base_y + y);
        break;
      }
      case 'Z':
        ok = path.close();
        break;
      default:
        return Error(SvgIconError::NotWellFormed);
    }
    if (!ok) return Error(too_large());
    previous = upper;
    // What separates this segment from the next (a repetition may start
    // after a comma).
    skip_space(d);
    if (!d.empty() && d.front() == ',') {
      if (upper == 'Z') return Error(SvgIconError::NotWellFormed);
      d.remove_prefix(1);
      skip_space(d);
      if (d.empty() || !(is_digit(d.front()) || d.front() == '-' || d.front() == '+' || d.front() == '.')) {
        return Error(SvgIconError::NotWellFormed);
      }
    }
  }
  return path.take();
}

// "x,y x,y ..." of polyline and polygon: an even count, at least one pair.
Result<std::vector<SvgPathOp>, SvgIconError> parse_points(std::string_view points, bool closed,
                                                          std::size_t& budget) {
  PathBuilder path(budget);
  skip_space(points);
  bool started = false;
  while (!points.empty()) {
    if (started) skip_comma_space(points);
    auto x = take_number(points);
    skip_comma_space(points);
    auto y = x ? take_number(points) : std::nullopt;
    if (!y) return Error(SvgIconError::NotWellFormed);
    const bool ok = started ? path.line_to(*x, *y) : path.move_to(*x, *y);
    if (!ok) return Error(budget == 0 ? SvgIconError::TooLarge : SvgIconError::NotWellFormed);
    started = true;
    skip_space(points);
  }
  if (closed && started && !path.close()) return Error(SvgIconError::TooLarge);
  return path.take();
}

// --- Markup --------------------------------------------------------------------

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// A cursor over the document's markup: only elements, attributes, spaces and
// comments; no entities, character data, CDATA or declarations.
class Markup {
 public:
  explicit Markup(std::string_view text) : m_text(text) {}

  bool at_end() const { return m_text.empty(); }
  bool starts_with(std::string_view part) const { return m_text.starts_with(part); }
  void skip(std::size_t count) { m_text.remove_prefix(count); }

  // Spaces and comments; false on a comment that never ends.
  bool skip_misc() {
    for (;;) {
      skip_space(m_text);
      if (!m_text.starts_with("<!--")) return true;
      const auto end = m_text.find("-->", 4);
      if (end == std::string_view::npos) return false;
      m_text.remove_prefix(end + 3);
    }
  }

  std::string_view name() {
    std::size_t at = 0;
    if (at < m_text.size() && is_name_start(m_text[at])) {
      ++at;
      while (at < m_text.size() && is_name_char(m_text[at])) ++at;
    }
    const std::string_view name = m_text.substr(0, at);
    m_text.remove_prefix(at);
    return name;
  }

  // The attributes up to the end of a start tag; `empty` tells "/>" from ">".
  Result<std::vector<Attribute>, SvgIconError> attributes(bool& empty) {
    std::vector<Attribute> found;
    for (;;) {
      const bool spaced = !m_text.empty() && is_space(m_text.front());
      skip_space(m_text);
      if (m_text.starts_with("/>") || m_text.starts_with(">")) {
        empty = m_text.front() == '/';
        m_text.remove_prefix(empty ? 2 : 1);
        return found;
      }
      if (!spaced) return Error(SvgIconError::NotWellFormed);
      const std::string_view attribute = name();
      if (attribute.empty()) return Error(SvgIconError::NotWellFormed);
      skip_space(m_text);
      if (!m_text.starts_with("=")) return Error(SvgIconError::NotWellFormed);
      m_text.remove_prefix(1);
      skip_space(m_text);
      if (m_text.empty() || (m_text.front() != '"' && m_text.front() != '\'')) {
        return Error(SvgIconError::NotWellFormed);
      }
      const char quote = m_text.front();
      const auto end = m_text.find(quote, 1);
      if (end == std::string_view::npos) return Error(SvgIconError::NotWellFormed);
      const std::string_view value = m_text.substr(1, end - 1);
      m_text.remove_prefix(end + 1);
      if (value.find('<') != std::string_view::npos) return Error(SvgIconError::NotWellFormed);
      if (value.find('&') != std::string_view::npos) return Error(SvgIconError::Unsupported);
      for (const Attribute& seen : found) {
        if (seen.name == attribute) return Error(SvgIconError::NotWellFormed);
      }
      found.push_back({attribute, value});
    }
  }

 private:
  std::string_view m_text;
};

// --- Presentation ----------------------------------------------------------------

// What a shape inherits from the <svg> element unless it says otherwise.
struct Presentation {
  std::optional<SvgPaint> fill;
  std::optional<SvgPaint> stroke;
  std::optional<bool> even_odd;
  std::optional<double> stroke_width;
  std::optional<double> miter_limit;
  std::optional<SvgLineCap> line_cap;
  std::optional<SvgLineJoin> line_join;
};

std::string_view trimmed(std::string_view text) {
  skip_space(text);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Reads one presentation attribute into `into`. Nothing when the name is not
// one; an error when the value is not understood.
std::optional<Result<void, SvgIconError>> read_presentation(const Attribute& attribute, Presentation& into) {
  const std::string_view value = trimmed(attribute.value);
  const auto paint = [&](std::optional<SvgPaint>& out) -> Result<void, SvgIconError> {
    if (value == "none") {
      out = SvgPaint::None;
    } else if (value == "currentColor") {
      out = SvgPaint::CurrentColor;
    } else {
      return Error(SvgIconError::Unsupported);
    }
    return {};
  };
  // A stroke width or miter limit is held to the grid like a coordinate:
  // either multiplies how far a stroke reaches past its path.
  const auto positive = [&](std::optional<double>& out, double at_least) -> Result<void, SvgIconError> {
    auto number = whole_number(value);
    if (!number || *number < at_least || *number > kMaxCoordinate) return Error(SvgIconError::NotWellFormed);
    out = number;
    return {};
  };
  if (attribute.name == "fill") return paint(into.fill);
  if (attribute.name == "stroke") return paint(into.stroke);
  if (attribute.name == "stroke-width") return positive(into.stroke_width, 0);
  if (attribute.name == "stroke-miterlimit") return positive(into.miter_limit, 1);
  if (attribute.name == "fill-rule") {
    if (value != "nonzero" && value != "evenodd") return Error(SvgIconError::NotWellFormed);
    into.even_odd = value == "evenodd";
    return Result<void, SvgIconError>();
  }
  if (attribute.name == "stroke-linecap") {
    if (value == "butt") into.line_cap = SvgLineCap::Butt;
    else if (value == "round") into.line_cap = SvgLineCap::Round;
    else if (value == "square") into.line_cap = SvgLineCap::Square;
    else return Error(SvgIconError::NotWellFormed);
    return Result<void, SvgIconError>();
  }
  if (attribute.name == "stroke-linejoin") {
    if (value == "miter") into.line_join = SvgLineJoin::Miter;
    else if (value == "round") into.line_join = SvgLineJoin::Round;
    else if (value == "bevel") into.line_join = SvgLineJoin::Bevel;
    else return Error(SvgIconError::NotWellFormed);
    return Result<void, SvgIconError>();
  }
  return std::nullopt;
}

// A shape's own geometry attributes, by name; each a number unless noted.
class Geometry {
 public:
  explicit Geometry(std::span<const std::string_view> names) : m_names(names) {}

  // Takes the attribute when it is one of this shape's; an error when its
  // number is not one.
  std::optional<Result<void, SvgIconError>> read(const Attribute& attribute) {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      if (m_names[i] != attribute.name) continue;
      m_text[i] = attribute.value;
      return Result<void, SvgIconError>();
    }
    return std::nullopt;
  }
  std::optional<std::string_view> text(std::string_view name) const {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      if (m_names[i] == name) return m_text[i];
    }
    return std::nullopt;
  }
  // A number attribute: `fallback` when absent, none when malformed.
  std::optional<double> number(std::string_view name, double fallback) const {
    const auto value = text(name);
    return value ? whole_number(*value) : fallback;
  }

 private:
  std::span<const std::string_view> m_names;
  std::optional<std::string_view> m_text[6];
};

constexpr std::string_view kPathNames[] = {"d"};
constexpr std::string_view kCircleNames[] = {"cx", "cy", "r"};
constexpr std::string_view kEllipseNames[] = {"cx", "cy", "rx", "ry"};
constexpr std::string_view kLineNames[] = {"x1", "y1", "x2", "y2"};
constexpr std::string_view kRectNames[] = {"x", "y", "width", "height", "rx", "ry"};
constexpr std::string_view kPointsNames[] = {"points"};

// An ellipse as four quarter curves, starting at its right and turning
// clockwise on screen, as the usual renderers draw it.
bool ellipse(PathBuilder& path, double cx, double cy, double rx, double ry) {
  constexpr double k = 0.5522847498;  // 4/3 (sqrt 2 - 1): a quarter circle as one cubic
  return path.move_to(cx + rx, cy) && path.curve_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry) &&
         path.curve_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy) &&
         path.curve_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry) &&
         path.curve_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy) && path.close();
}

Result<std::vector<SvgPathOp>, SvgIconError> shape_path(std::string_view element, const Geometry& geometry,
                                                        std::size_t& budget) {
  const auto malformed = Error(SvgIconError::NotWellFormed);
  const auto built = [&](PathBuilder& path, bool ok) -> Result<std::vector<SvgPathOp>, SvgIconError> {
    if (!ok) return Error(budget == 0 ? SvgIconError::TooLarge : SvgIconError::NotWellFormed);
    return path.take();
  };
  if (element == "path") {
    const auto d = geometry.text("d");
    if (!d) return std::vector<SvgPathOp>();
    return parse_path_data(*d, budget);
  }
  if (element == "polyline" || element == "polygon") {
    const auto points = geometry.text("points");
    if (!points) return std::vector<SvgPathOp>();
    return parse_points(*points, element == "polygon", budget);
  }
  PathBuilder path(budget);
  if (element == "circle" || element == "ellipse") {
    const auto cx = geometry.number("cx", 0);
    const auto cy = geometry.number("cy", 0);
    const auto rx = geometry.number(element == "circle" ? "r" : "rx", 0);
    const auto ry = geometry.number(element == "circle" ? "r" : "ry", 0);
    if (!cx || !cy || !rx || !ry || *rx < 0 || *ry < 0) return malformed;
    if (*rx == 0 || *ry == 0) return std::vector<SvgPathOp>();
    return built(path, ellipse(path, *cx, *cy, *rx, *ry));
  }
  if (element == "line") {
    const auto x1 = geometry.number("x1", 0);
    const auto y1 = geometry.number("y1", 0);
    const auto x2 = geometry.number("x2", 0);
    const auto y2 = geometry.number("y2", 0);
    if (!x1 || !y1 || !x2 || !y2) return malformed;
    return built(path, path.move_to(*x1, *y1) && path.line_to(*x2, *y2));
  }
  // rect
  const auto x = geometry.number("x", 0);
  const auto y = geometry.number("y", 0);
  const auto width = geometry.number("width", 0);
  const auto height = geometry.number("height", 0);
  auto rx = geometry.number("rx", -1);
  auto ry = geometry.number("ry", -1);
  if (!x || !y || !width || !height || !rx || !ry || *width < 0 || *height < 0) return malformed;
  if ((geometry.text("rx") && *rx < 0) || (geometry.text("ry") && *ry < 0)) return malformed;
  if (*width == 0 || *height == 0) return std::vector<SvgPathOp>();
  // One corner radius given stands for both; each at most half the side.
  if (*rx < 0) rx = *ry < 0 ? 0 : *ry;
  if (*ry < 0) ry = *rx;
  const double r_x = std::min(*rx, *width / 2);
  const double r_y = std::min(*ry, *height / 2);
  const double left = *x, top = *y, right = *x + *width, bottom = *y + *height;
  if (r_x == 0 || r_y == 0) {
    return built(path, path.move_to(left, top) && path.line_to(right, top) && path.line_to(right, bottom) &&
                           path.line_to(left, bottom) && path.close());
  }
  return built(path, path.move_to(left + r_x, top) && path.line_to(right - r_x, top) &&
                         path.arc_to(r_x, r_y, 0, false, true, right, top + r_y) &&
                         path.line_to(right, bottom - r_y) &&
                         path.arc_to(r_x, r_y, 0, false, true, right - r_x, bottom) &&
                         path.line_to(left + r_x, bottom) &&
                         path.arc_to(r_x, r_y, 0, false, true, left, bottom - r_y) &&
                         path.line_to(left, top + r_y) && path.arc_to(r_x, r_y, 0, false, true, left + r_x, top) &&
                         path.close());
}

std::span<const std::string_view> geometry_names(std::string_view element) {
  if (element == "path") return kPathNames;
  if (element == "circle") return kCircleNames;
  if (element == "ellipse") return kEllipseNames;
  if (element == "line") return kLineNames;
  if (element == "rect") return kRectNames;
  if (element == "polyline" || element == "polygon") return kPointsNames;
  return {};
}

SvgShape resolved(std::vector<SvgPathOp> path, const Presentation& own, const Presentation& inherited) {
  SvgShape shape;
  shape.path = std::move(path);
  shape.fill = own.fill.value_or(inherited.fill.value_or(SvgPaint::Black));
  shape.stroke = own.stroke.value_or(inherited.stroke.value_or(SvgPaint::None));
  shape.even_odd = own.even_odd.value_or(inherited.even_odd.value_or(false));
  shape.stroke_width = own.stroke_width.value_or(inherited.stroke_width.value_or(1));
  shape.miter_limit = own.miter_limit.value_or(inherited.miter_limit.value_or(4));
  shape.line_cap = own.line_cap.value_or(inherited.line_cap.value_or(SvgLineCap::Butt));
  shape.line_join = own.line_join.value_or(inherited.line_join.value_or(SvgLineJoin::Miter));
  return shape;
}

Result<void, SvgIconError> read_root(const std::vector<Attribute>& attributes, SvgIcon& icon,
                                     Presentation& presentation) {
  bool has_view_box = false;
  for (const Attribute& attribute : attributes) {
    if (auto read = read_presentation(attribute, presentation)) {
      if (!*read) return *read;
      continue;
    }
    if (attribute.name == "xmlns") {
      if (attribute.value != "http://www.w3.org/2000/svg") return Error(SvgIconError::Unsupported);
    } else if (attribute.name == "width" || attribute.name == "height") {
      // The square the icon is drawn into decides its size; a size given
      // here must still be a plain number.
      auto size = whole_number(attribute.value);
      if (!size || *size <= 0) return Error(SvgIconError::Unsupported);
    } else if (attribute.name == "viewBox") {
      std::string_view text = attribute.value;
      double box[4] = {};
      for (int i = 0; i < 4; ++i) {
        if (i == 0) {
          skip_space(text);
        } else {
          skip_comma_space(text);
        }
        auto value = take_number(text);
        if (!value || std::abs(*value) > kMaxCoordinate) return Error(SvgIconError::NotWellFormed);
        box[i] = *value;
      }
      skip_space(text);
      if (!text.empty() || box[2] <= 0 || box[3] <= 0) return Error(SvgIconError::NotWellFormed);
      icon.view_x = box[0];
      icon.view_y = box[1];
      icon.view_width = box[2];
      icon.view_height = box[3];
      has_view_box = true;
    } else if (attribute.name != "class") {
      return Error(SvgIconError::Unsupported);
    }
  }
  if (!has_view_box) return Error(SvgIconError::Unsupported);
  return {};
}

void set_paint(cairo_t* cr, SvgPaint paint, Rgba tint) {
  if (paint == SvgPaint::Black) {
    cairo_set_source_rgb(cr, 0, 0, 0);
  } else {
    cairo_set_source_rgba(cr, tint.r / 255.0, tint.g / 255.0, tint.b / 255.0, tint.a / 255.0);
  }
}

cairo_line_cap_t cairo_cap(SvgLineCap cap) {
  switch (cap) {
    case SvgLineCap::Butt:
      return CAIRO_LINE_CAP_BUTT;
    case SvgLineCap::Round:
      return CAIRO_LINE_CAP_ROUND;
    case SvgLineCap::Square:
      return CAIRO_LINE_CAP_SQUARE;
  }
  return CAIRO_LINE_CAP_BUTT;
}

// cairo holds device coordinates in 24.8 fixed point, some 8 million pixels
// either way, and wraps what lies beyond. Grid coordinates fit it at any
// sensible scale, but a viewBox far smaller than its shapes scales them past
// it (a subnormal one to infinity); such an icon is not drawn. The bound
// leaves cairo room for its own arithmetic on top.
constexpr double kMaxDeviceCoordinate = 1 << 22;

// How far the icon's outlines, and its strokes with their widest join or
// cap, reach from the viewBox's origin, in user units.
double reach_of(const SvgIcon& icon) {
  double reach = 0;
  for (const SvgShape& shape : icon.shapes) {
    // A miter reaches at most its limit times half the width, a square cap
    // or a bevel less than the width.
    const double stroke = shape.stroke == SvgPaint::None ? 0 : shape.stroke_width * std::max(shape.miter_limit, 2.0);
    for (const SvgPathOp& op : shape.path) {
      for (const auto& [x, y] : {std::pair{op.x1, op.y1}, std::pair{op.x2, op.y2}, std::pair{op.x3, op.y3}}) {
        reach = std::max({reach, std::abs(x - icon.view_x) + stroke, std::abs(y - icon.view_y) + stroke});
      }
    }
  }
  return reach;
}

cairo_line_join_t cairo_join(SvgLineJoin join) {
  switch (join) {
    case SvgLineJoin::Miter:
      return CAIRO_LINE_JOIN_MITER;
    case SvgLineJoin::Round:
      return CAIRO_LINE_JOIN_ROUND;
    case SvgLineJoin::Bevel:
      return CAIRO_LINE_JOIN_BEVEL;
  }
  return CAIRO_LINE_JOIN_MITER;
}

}  // namespace

std::string_view display(SvgIconError error) {
  switch (error) {
    case SvgIconError::TooLarge:
      return "the icon document is larger than an icon";
    case SvgIconError::NotWellFormed:
      return "the icon document is not well-formed";
    case SvgIconError::Unsupported:
      return "the icon document uses SVG that icons are not drawn with";
  }
  return "";
}

Result<SvgIcon, SvgIconError> parse_svg_icon(std::string_view document) {
  if (document.size() > kMaxDocumentBytes) return Error(SvgIconError::TooLarge);
  Markup markup(document);
  // An XML declaration may open the document; no other declaration may.
  if (markup.starts_with("<?xml ")) {
    const auto end = document.find("?>");
    if (end == std::string_view::npos) return Error(SvgIconError::NotWellFormed);
    markup.skip(end + 2);
  }
  if (!markup.skip_misc()) return Error(SvgIconError::NotWellFormed);
  if (!markup.starts_with("<")) return Error(SvgIconError::NotWellFormed);
  markup.skip(1);
  if (markup.name() != "svg") return Error(SvgIconError::Unsupported);
  bool empty = false;
  auto root = markup.attributes(empty);
  if (!root) return Error(root.error());
  SvgIcon icon;
  Presentation inherited;
  if (auto read = read_root(*root, icon, inherited); !read) return Error(read.error());
  std::size_t budget = kMaxPathOps;
  while (!empty) {
    if (!markup.skip_misc()) return Error(SvgIconError::NotWellFormed);
    if (markup.starts_with("</")) {
      markup.skip(2);
      if (markup.name() != "svg") return Error(SvgIconError::NotWellFormed);
      if (!markup.skip_misc() || !markup.starts_with(">")) return Error(SvgIconError::NotWellFormed);
      markup.skip(1);
      break;
    }
    if (markup.at_end()) return Error(SvgIconError::NotWellFormed);
    // Character data, CDATA and declarations inside the icon are none of its drawing.
    if (!markup.starts_with("<") || markup.starts_with("<!") || markup.starts_with("<?")) {
      return Error(SvgIconError::Unsupported);
    }
    markup.skip(1);
    const std::string_view element = markup.name();
    if (element.empty()) return Error(SvgIconError::NotWellFormed);
    const auto names = geometry_names(element);
    if (names.empty()) return Error(SvgIconError::Unsupported);
    if (icon.shapes.size() == kMaxShapes) return Error(SvgIconError::TooLarge);
    bool shape_empty = false;
    auto attributes = markup.attributes(shape_empty);
    if (!attributes) return Error(attributes.error());
    Geometry geometry(names);
    Presentation own;
    for (const Attribute& attribute : *attributes) {
      if (auto read = read_presentation(attribute, own)) {
        if (!*read) return Error(read->error());
      } else if (!geometry.read(attribute) && attribute.name != "class") {
        return Error(SvgIconError::Unsupported);
      }
    }
    if (!shape_empty) {
      // <path ...></path>: nothing but spaces and comments before its end.
      if (!markup.skip_misc() || !markup.starts_with("</")) return Error(SvgIconError::Unsupported);
      markup.skip(2);
      if (markup.name() != element) return Error(SvgIconError::NotWellFormed);
      if (!markup.skip_misc() || !markup.starts_with(">")) return Error(SvgIconError::NotWellFormed);
      markup.skip(1);
    }
    auto path = shape_path(element, geometry, budget);
    if (!path) return Error(path.error());
    icon.shapes.push_back(resolved(std::move(*path), own, inherited));
  }
  if (!markup.skip_misc() || !markup.at_end()) return Error(SvgIconError::NotWellFormed);
  return icon;
}

void draw_svg_icon(cairo_t* cr, const SvgIcon& icon, Rgba tint, double side) {
  if (icon.view_width <= 0 || icon.view_height <= 0 || side <= 0) return;
  // preserveAspectRatio's default: the whole viewBox, centred, its aspect kept.
  const double scale = std::min(side / icon.view_width, side / icon.view_height);
  if (!std::isfinite(scale) || !std::isfinite(side) || side + reach_of(icon) * scale > kMaxDeviceCoordinate) return;
  cairo_save(cr);
  cairo_translate(cr, (side - icon.view_width * scale) / 2, (side - icon.view_height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -icon.view_x, -icon.view_y);
  cairo_rectangle(cr, icon.view_x, icon.view_y, icon.view_width, icon.view_height);
  cairo_clip(cr);
  for (const SvgShape& shape : icon.shapes) {
    cairo_new_path(cr);
    for (const SvgPathOp& op : shape.path) {
      switch (op.kind) {
        case SvgPathOp::Kind::Move:
          cairo_move_to(cr, op.x1, op.y1);
          break;
        case SvgPathOp::Kind::Line:
          cairo_line_to(cr, op.x1, op.y1);
          break;
        case SvgPathOp::Kind::Curve:
          cairo_curve_to(cr, op.x1, op.y1, op.x2, op.y2, op.x3, op.y3);
          break;
        case SvgPathOp::Kind::Close:
          cairo_close_path(cr);
          break;
      }
    }
    if (shape.fill != SvgPaint::None) {
      set_paint(cr, shape.fill, tint);
      cairo_set_fill_rule(cr, shape.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_fill_preserve(cr);
    }
    if (shape.stroke != SvgPaint::None && shape.stroke_width > 0) {
      set_paint(cr, shape.stroke, tint);
      cairo_set_line_width(cr, shape.stroke_width);
      cairo_set_line_cap(cr, cairo_cap(shape.line_cap));
      cairo_set_line_join(cr, cairo_join(shape.line_join));
      cairo_set_miter_limit(cr, shape.miter_limit);
      cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
  }
  cairo_restore(cr);
}

}  // namespace quillset::gui::detail
