/*
 * Tests parse_svg_icon, which reads a restricted form of SVG icon into shapes made of path ops
 * plus paint and stroke settings, and draw_svg_icon, which renders a parsed icon with cairo.
 * document wraps a body in an svg root in the SVG namespace with the given attributes, and icon_of
 * adds the 24 by 24 viewBox most cases share. The cases cover the presentation attributes that are
 * read, compact path syntax and arc edge cases, each kind of refusal with its error, and drawing
 * that would leave cairo's coordinate range.
 */
#include "quillset/gui/detail/svg_icon.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace quillset::gui::detail {
namespace {

// The trailing newline after the end tag is accepted, whereas a second element there is refused as
// not well formed.
std::string document(const std::string& root_attributes, const std::string& body) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" )" + root_attributes + ">" + body + "</svg>\n";
}

// Gives every shape test the same viewBox, so only the body differs from case to case.
std::string icon_of(const std::string& body) { return document(R"(viewBox="0 0 24 24")", body); }

TEST(SvgIcon, ReadsTheIconSetsShapesAndTheirPresentation) {
  // The root's fill, stroke, width, cap and join are taken by each shape that sets none of its
  // own; the last path overrides fill and stroke and adds an even-odd fill rule.
  const std::string svg = "<!-- @license -->\n" +
                          document(R"(viewBox="0 0 24 24" width="24" height="24" class="lucide" fill="none"
                                      stroke="currentColor" stroke-width="2" stroke-linecap="round"
                                      stroke-linejoin="round")",
                                   R"(<circle cx="12" cy="12" r="10" />
                                      <path d="m16 9-5.5 5.5L8 12"></path>
                                      <rect width="14" height="14" x="8" y="8" rx="2"/>
                                      <line x1="1" y1="1" x2="3" y2="3"/>
                                      <polyline points="1,1 2,2 3,1"/>
                                      <path fill="currentColor" stroke="none" fill-rule="evenodd" d="M0 0h1z"/>)");
  auto icon = parse_svg_icon(svg);
  ASSERT_TRUE(icon) << display(icon.error());
  ASSERT_EQ(icon->shapes.size(), 6u);
  const SvgShape& circle = icon->shapes[0];
  EXPECT_EQ(circle.fill, SvgPaint::None);
  EXPECT_EQ(circle.stroke, SvgPaint::CurrentColor);
  EXPECT_EQ(circle.stroke_width, 2);
  EXPECT_EQ(circle.line_cap, SvgLineCap::Round);
  EXPECT_EQ(circle.line_join, SvgLineJoin::Round);
  EXPECT_EQ(circle.path.size(), 6u);  // move, four quarters, close
  // "m16 9-5.5 5.5L8 12": the pair after a relative move is a relative line.
  const auto& check = icon->shapes[1].path;
  // The move to 16,9, then the relative line, then the absolute L to 8,12.
  ASSERT_EQ(check.size(), 3u);
  EXPECT_EQ(check[1].kind, SvgPathOp::Kind::Line);
  // 16 - 5.5 = 10.5 and 9 + 5.5 = 14.5.
  EXPECT_DOUBLE_EQ(check[1].x1, 10.5);
  EXPECT_DOUBLE_EQ(check[1].y1, 14.5);
  // rx alone rounds both ways: four sides, four corners, the move and the close.
  EXPECT_EQ(icon->shapes[2].path.size(), 10u);
  EXPECT_EQ(icon->shapes[5].fill, SvgPaint::CurrentColor);
  EXPECT_EQ(icon->shapes[5].stroke, SvgPaint::None);
  // fill-rule="evenodd" on the shape sets even_odd.
  EXPECT_TRUE(icon->shapes[5].even_odd);
}

TEST(SvgIcon, ReadsCompactPathData) {
  struct Case {
    const char* name;
    const char* d;
    std::size_t ops;
    double end_x, end_y;  // where the last op ends
  };
  const Case cases[] = {
      {"flags without separators", "M0 0a1 1 0 0112 0", 3, 12, 0},
      {"numbers joined by their signs and points", "M1-2.5.5.5l.5.5-1-1", 4, 0, 0},
      {"exponents", "M1e1 2E-1L+3e+0,4", 2, 3, 4},
      {"smooth curves reflect the last control point", "M0 0C1 1 2 1 3 0S5-1 6 0", 3, 6, 0},
      {"quadratic curves become cubic ones", "M0 0Q1 1 2 0T4 0", 3, 4, 0},
      {"after a close the next segment starts where the subpath did", "M5 5h2v2zl1 1", 5, 6, 6},
      {"an arc to its own start draws nothing", "M3 3A2 2 0 0 1 3 3", 1, 3, 3},
      {"an arc with no radius is a line", "M0 0A0 2 0 0 1 4 0", 2, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto icon = parse_svg_icon(icon_of(std::string(R"(<path d=")") + c.d + R"("/>)"));
    ASSERT_TRUE(icon) << display(icon.error());
    const auto& path = icon->shapes.at(0).path;
    ASSERT_EQ(path.size(), c.ops);
    const SvgPathOp& last = path.back();
    // A curve's end point is in x3,y3; a line's or a move's is in x1,y1, which also covers the arc
    // that draws nothing and leaves only its move.
    const bool curve = last.kind == SvgPathOp::Kind::Curve;
    EXPECT_NEAR(curve ? last.x3 : last.x1, c.end_x, 1e-9);
    EXPECT_NEAR(curve ? last.y3 : last.y1, c.end_y, 1e-9);
  }
}

TEST(SvgIcon, RadiiTooSmallToSquareGrowLikeAnyOthers) {
  // Both pairs of radii are too small to reach the end point: each grows to
  // the half circle of radius 2 that joins the ends.
  auto tiny = parse_svg_icon(icon_of(R"(<path d="M0 0A1e-200 1e-200 0 0 1 4 0"/>)"));
  // Radius 1 cannot span the 4 units between the ends either, so this reference grows to radius 2
  // as well and both parses must agree.
  auto plain = parse_svg_icon(icon_of(R"(<path d="M0 0A1 1 0 0 1 4 0"/>)"));
  ASSERT_TRUE(tiny) << display(tiny.error());
  ASSERT_TRUE(plain) << display(plain.error());
  const auto& grown = tiny->shapes.at(0).path;
  const auto& expected = plain->shapes.at(0).path;
  ASSERT_EQ(grown.size(), expected.size());
  ASSERT_EQ(expected.size(), 3u);
  // With sweep flag 1 from 0,0 to 4,0, the first of the two curves ends at the top of the half
  // circle, at 2,-2.
  EXPECT_NEAR(expected[1].y3, -2, 1e-9);
  for (std::size_t i = 0; i < grown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(grown[i].kind, expected[i].kind);
    // Each coordinate is compared, not only the op kinds, so a tiny radius that lost precision
    // while it grew would show up here.
    for (const auto& [got, want] : {std::pair{grown[i].x1, expected[i].x1}, std::pair{grown[i].y1, expected[i].y1},
                                    std::pair{grown[i].x2, expected[i].x2}, std::pair{grown[i].y2, expected[i].y2},
                                    std::pair{grown[i].x3, expected[i].x3}, std::pair{grown[i].y3, expected[i].y3}}) {
      EXPECT_NEAR(got, want, 1e-9);
    }
  }
}

TEST(SvgIcon, RefusesWhatItDoesNotDrawAsItWasMeant) {
  struct Case {
    const char* name;
    std::string svg;
    SvgIconError error;
  };
  // A single path with 17,000 line ops after its move, enough to go past the limit on path ops.
  const std::string long_path = "M0 0" + [] {
    std::string segments;
    for (int i = 0; i < 17'000; ++i) segments += "l1 0";
    return segments;
  }();
  // 257 shapes, enough to go past the limit on shapes.
  const std::string many_shapes = [] {
    std::string shapes;
    for (int i = 0; i < 257; ++i) shapes += R"(<circle r="1"/>)";
    return shapes;
  }();
  // Unsupported covers features the parser does not draw as meant, NotWellFormed covers broken
  // syntax and values off the coordinate grid, and TooLarge covers the size limits on path ops,
  // shapes and bytes.
  const Case cases[] = {
      {"a style", icon_of(R"(<path style="fill:red" d="M0 0h1"/>)"), SvgIconError::Unsupported},
      {"a transform", icon_of(R"x(<path transform="scale(2)" d="M0 0h1"/>)x"), SvgIconError::Unsupported},
      {"a group", icon_of(R"(<g><path d="M0 0h1"/></g>)"), SvgIconError::Unsupported},
      {"text", icon_of("hello"), SvgIconError::Unsupported},
      {"CDATA", icon_of("<![CDATA[x]]>"), SvgIconError::Unsupported},
      {"a colour of its own", icon_of(R"(<path fill="#f00" d="M0 0h1"/>)"), SvgIconError::Unsupported},
      {"an entity", icon_of(R"(<path d="M0 0&#x68;1"/>)"), SvgIconError::Unsupported},
      {"an opacity", icon_of(R"(<path opacity="0.5" d="M0 0h1"/>)"), SvgIconError::Unsupported},
      {"no viewBox", document(R"(width="24" height="24")", ""), SvgIconError::Unsupported},
      {"another namespace", R"(<svg xmlns="urn:x" viewBox="0 0 1 1"/>)", SvgIconError::Unsupported},
      {"a doctype", "<!DOCTYPE svg>" + icon_of(""), SvgIconError::Unsupported},
      {"not SVG", R"(<html viewBox="0 0 1 1"/>)", SvgIconError::Unsupported},
      {"an empty viewBox", document(R"(viewBox="0 0 0 24")", ""), SvgIconError::NotWellFormed},
      {"a comment that never ends", icon_of("<!-- "), SvgIconError::NotWellFormed},
      {"a tag that never ends", icon_of(R"(<path d="M0 0h1")"), SvgIconError::NotWellFormed},
      {"no end tag", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1">)", SvgIconError::NotWellFormed},
      {"the wrong end tag", icon_of(R"(<path d="M0 0h1"></circle>)"), SvgIconError::NotWellFormed},
      {"an attribute twice", icon_of(R"(<path d="M0 0" d="M1 1"/>)"), SvgIconError::NotWellFormed},
      {"an unquoted value", icon_of(R"(<path d=M0/>)"), SvgIconError::NotWellFormed},
      {"something after the end", icon_of("") + "<svg/>", SvgIconError::NotWellFormed},
      {"a path not starting with a move", icon_of(R"(<path d="L1 1"/>)"), SvgIconError::NotWellFormed},
      {"an arc flag that is no flag", icon_of(R"(<path d="M0 0a1 1 0 2 0 1 1"/>)"), SvgIconError::NotWellFormed},
      {"a missing argument", icon_of(R"(<path d="M0 0L1"/>)"), SvgIconError::NotWellFormed},
      {"a number after a close", icon_of(R"(<path d="M0 0h1z 2"/>)"), SvgIconError::NotWellFormed},
      {"two commas", icon_of(R"(<path d="M0,,0"/>)"), SvgIconError::NotWellFormed},
      {"infinity", icon_of(R"(<path d="M0 0Linf 0"/>)"), SvgIconError::NotWellFormed},
      {"a coordinate off any grid", icon_of(R"(<path d="M0 0L1e9 0"/>)"), SvgIconError::NotWellFormed},
      {"coordinates that add up off the grid", icon_of(R"(<path d="M0 0)" + std::string(200, ' ') + [] {
         // Thirty relative steps of 90,000 each: each step is in range, but the position they add
         // up to, 2.7 million, is not, so the running position is checked as well as each number.
         std::string s;
         for (int i = 0; i < 30; ++i) s += "l9e4 0";
         return s;
       }() + R"("/>)"), SvgIconError::NotWellFormed},
      {"an arc whose radii grow without bound", icon_of(R"(<path d="m247. 1-52 17a8 8 0 0 0 0 16e303.5 176Z"/>)"),
       SvgIconError::NotWellFormed},
      {"an arc radius off any grid", icon_of(R"(<path d="M0 0A1e300 1 0 0 1 4 0"/>)"), SvgIconError::NotWellFormed},
      {"an arc of one vanishing radius", icon_of(R"(<path d="M0 0A1e5 1e-300 0 0 1 0 4"/>)"),
       SvgIconError::NotWellFormed},
      {"a stroke wider than any grid", icon_of(R"(<path stroke-width="1e300" d="M0 0h1"/>)"),
       SvgIconError::NotWellFormed},
      {"a miter limit off any grid", icon_of(R"(<path stroke-miterlimit="1e300" d="M0 0h1"/>)"),
       SvgIconError::NotWellFormed},
      {"a negative radius", icon_of(R"(<circle r="-1"/>)"), SvgIconError::NotWellFormed},
      {"a length with a unit", icon_of(R"(<circle r="1px"/>)"), SvgIconError::NotWellFormed},
      {"an odd number of points", icon_of(R"(<polyline points="1 2 3"/>)"), SvgIconError::NotWellFormed},
      {"a negative stroke width", icon_of(R"(<path stroke-width="-1" d="M0 0"/>)"), SvgIconError::NotWellFormed},
      {"an unknown cap", icon_of(R"(<path stroke-linecap="pointy" d="M0 0"/>)"), SvgIconError::NotWellFormed},
      {"more path than an icon has", icon_of(R"(<path d=")" + long_path + R"("/>)"), SvgIconError::TooLarge},
      {"more shapes than an icon has", icon_of(many_shapes), SvgIconError::TooLarge},
      {"more bytes than an icon has", icon_of("<!--" + std::string(70'000, ' ') + "-->"), SvgIconError::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto icon = parse_svg_icon(c.svg);
    // Every case must be refused, and with exactly its expected kind of error; display makes the
    // error readable when a check fails.
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error(), c.error) << display(icon.error());
  }
}

// A viewBox far smaller than its shapes would scale them past what cairo's
// fixed-point device coordinates hold (a subnormal one to infinity): the icon
// is then not drawn at all, rather than drawn wrapped or into a failed context.
TEST(SvgIcon, DrawsNothingThatWouldLeaveCairosRange) {
  struct Case {
    const char* name;
    const char* view_box;
    const char* body;
  };
  // A 16 pixel draw of a 1e-4 viewBox scales by 160,000, so the 2e5 wide square would span 3.2e10
  // device pixels.
  const Case cases[] = {
      {"a subnormal viewBox", "0 0 5e-324 5e-324", R"(<circle fill="currentColor" r="1"/>)"},
      {"a grid-wide square in a tiny viewBox", "0 0 1e-4 1e-4",
       R"(<rect fill="currentColor" x="-1e5" y="-1e5" width="2e5" height="2e5"/>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto icon = parse_svg_icon(document(std::string(R"(viewBox=")") + c.view_box + R"(")", c.body));
    ASSERT_TRUE(icon) << display(icon.error());
    // A new cairo image surface starts fully transparent, so any pixel that is not zero means
    // something was drawn.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* cr = cairo_create(surface);
    // Opaque black at 16 pixels; the context must still report success afterwards, so the icon has
    // to be skipped before cairo sees the coordinates.
    draw_svg_icon(cr, *icon, Rgba{0, 0, 0, 255}, 16);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << cairo_status_to_string(cairo_status(cr));
    // Flushes pending drawing before the pixel data is read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int painted = 0;
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 16; ++column) {
        std::uint32_t pixel = 0;
        // Pixels are read at row * stride + column * 4, because stride is the real row length in
        // bytes and may exceed 16 * 4.
        std::memcpy(&pixel, data + row * stride + column * 4, 4);
        painted += pixel != 0;
      }
    }
    EXPECT_EQ(painted, 0);
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}

}  // namespace
}  // namespace quillset::gui::detail
