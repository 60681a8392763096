/*
 * Draws seven-segment scoreboards into pictures and reports where each field lies.
 * RenderScoreboard paints every field of a BoardDescription character by character and adds the
 * possession lamps. DrawField lays out the cells with CharacterLefts, and DrawLitDigit and
 * DrawDigit turn segments into hexagons or rows of LEDs, leaned and filled in fixed point. Each
 * field and lamp gets a zone in picture fractions. The perturbation then follows in a fixed order:
 * a rotation and perspective warp that also moves the zones, blur, gain and brightness, Gaussian
 * noise and a JPEG round trip. One cv::RNG seeded from the perturbation feeds both the perspective
 * corners and the noise.
 */
#include "tools/render/scoreboard_render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tessvark {
namespace {

// Proportions of a seven-segment character, in digit heights.
constexpr double kSeparatorWidth = 0.2;
// Space left between neighbouring segments at each end of a bar, so that they never touch where
// they meet.
constexpr double kSegmentGap = 0.025;
constexpr int kShift = 4;  // sub-pixel bits for the polygon drawing
// kShift fractional bits give 16 sub-pixel steps per pixel for fillPoly and circle.
constexpr double kScale = 1 << kShift;

// Lit segments a..g per digit; the 6 has its top bar, the 7 no upper-left segment, the 9 its
// bottom bar.
constexpr std::array<std::array<bool, 7>, 10> kSegments = {{
    {true, true, true, true, true, true, false},
    {false, true, true, false, false, false, false},
    {true, true, false, true, true, false, true},
    {true, true, true, true, false, false, true},
    {false, true, true, false, false, true, true},
    {true, false, true, true, false, true, true},
    {true, false, true, true, true, true, true},
    {true, true, true, false, false, false, false},
    {true, true, true, true, true, true, true},
    {true, true, true, true, false, true, true},
}};

// Converts a pixel position to the fixed-point form kShift expects, rounding to the nearest
// sixteenth: 10.3 becomes 165, which is drawn at 10.3125.
cv::Point Fixed(double x, double y) {
  return cv::Point(static_cast<int>(std::lround(x * kScale)), static_cast<int>(std::lround(y * kScale)));
}

// Where a point of a character goes on a slanted display: the character leans right by the
// field's slant per digit height above its bottom edge.
struct Lean {
  double slant = 0.0;
  double bottom = 0.0;
  // A point bottom - p.y pixels above the bottom moves right by slant times that distance: with
  // slant 0.1, a point 40 px up moves 4 px, and points on the bottom edge stay where they are.
  cv::Point2d operator()(const cv::Point2d& p) const { return {p.x + slant * (bottom - p.y), p.y}; }
};

// Leans every corner, then fills anti-aliased at sub-pixel precision, so thin segments keep their
// shape rather than snapping to whole pixels.
void FillPolygon(cv::Mat& image, const std::vector<cv::Point2d>& points, const Lean& lean,
                 const cv::Scalar& colour) {
  std::vector<cv::Point> fixed;
  for (const cv::Point2d& p : points) {
    const cv::Point2d q = lean(p);
    fixed.push_back(Fixed(q.x, q.y));
  }
  cv::fillPoly(image, std::vector<std::vector<cv::Point>>{fixed}, colour, cv::LINE_AA, kShift);
}

// One segment between two tips lying along x or along y: a hexagon, or on an LED board a row of
// round LEDs of the given radius, the first and last at the tips.
void DrawSegment(cv::Mat& image, const cv::Point2d& from, const cv::Point2d& to, double half, double led_pitch,
                 double led_radius, const Lean& lean, const cv::Scalar& colour) {
  // LEDs run from half a thickness inside one tip to half a thickness inside the other, spaced
  // span / gaps apart, which is never wider than led_pitch. Length 20, half 2, pitch 5: span 16,
  // gaps 4, LEDs at 2, 6, 10, 14 and 18. A segment no longer than its thickness still gets two
  // LEDs, both at one place.
  if (led_pitch > 0.0) {
    const cv::Point2d axis = to - from;
    const double length = std::hypot(axis.x, axis.y);
    // A zero-length segment keeps a zero direction instead of dividing by zero; its LEDs then all
    // sit on `from`.
    const cv::Point2d unit = length > 0.0 ? axis / length : cv::Point2d(0.0, 0.0);
    const double span = std::max(length - 2.0 * half, 0.0);
    const int gaps = std::max(static_cast<int>(std::ceil(span / led_pitch)), 1);
    for (int i = 0; i <= gaps; ++i) {
      const cv::Point2d centre = lean(from + unit * (half + span * i / gaps));
      cv::circle(image, Fixed(centre.x, centre.y), static_cast<int>(std::lround(led_radius * kScale)), colour,
                 cv::FILLED, cv::LINE_AA, kShift);
    }
    return;
  }
  const double x0 = from.x, y0 = from.y, x1 = to.x, y1 = to.y;
  // The segment is horizontal when its tips share y; otherwise it is vertical, with x taken from
  // `from` alone. Either way it is a hexagon 2 * half thick whose ends come to points at the tips,
  // so bars meeting at a corner fit together at 45 degrees.
  if (y0 == y1) {
    FillPolygon(image,
                {{x0, y0}, {x0 + half, y0 - half}, {x1 - half, y0 - half},
                 {x1, y0}, {x1 - half, y0 + half}, {x0 + half, y0 + half}},
                lean, colour);
  } else {
    FillPolygon(image,
                {{x0, y0}, {x0 + half, y0 + half}, {x0 + half, y1 - half},
                 {x0, y1}, {x0 - half, y1 - half}, {x0 - half, y0 + half}},
                lean, colour);
  }
}

// Draws the segments `lit` of a character whose whole shape is `shape` (a 1 may be drawn thinner).
void DrawDigit(cv::Mat& image, double left, double top, const BoardField& field, const std::array<bool, 7>& lit,
               const cv::Scalar& colour, const std::array<bool, 7>& shape) {
  const double hd = field.digit_height;
  // digit_width is a share of the digit height: 0.5 with hd 40 gives a 20 px cell.
  const double wd = field.digit_width * hd;
  // The 1 is recognised by its whole shape, not by the segments lit now, so its faded parts, drawn
  // in a separate call, are as thin as its lit ones.
  const bool thin_one = shape == kSegments[1] && field.one_thickness > 0.0;
  // A segment is never thinner than one pixel, whatever the field's thickness share.
  const double half = std::max((thin_one ? field.one_thickness : field.thickness) * hd, 1.0) / 2.0;
  const double e = kSegmentGap * hd;
  // Vertical bars' centres sit half a thickness inside the cell, so their outer edges lie on left
  // and left + wd; the horizontal bars likewise stay within top and top + hd.
  const double xl = left + half;
  const double xr = left + wd - half;
  const double mid = top + hd / 2.0;
  const Lean lean{field.slant, top + hd};
  // Each bar stops e short of the bar centres it meets, which leaves kSegmentGap between segments.
  const std::array<std::array<cv::Point2d, 2>, 7> tips = {{
      {{{xl + e, top + half}, {xr - e, top + half}}},            // a
      {{{xr, top + half + e}, {xr, mid - e}}},                   // b
      {{{xr, mid + e}, {xr, top + hd - half - e}}},              // c
      {{{xl + e, top + hd - half}, {xr - e, top + hd - half}}},  // d
      {{{xl, mid + e}, {xl, top + hd - half - e}}},              // e
      {{{xl, top + half + e}, {xl, mid - e}}},                   // f
      {{{xl + e, mid}, {xr - e, mid}}},                          // g
  }};
  // The outline is the segment drawn wider beneath it, so neighbouring segments share theirs.
  const double outline = colour == field.lit_colour ? field.outline * hd : 0.0;
  // Every outline is drawn in a first pass before any segment, so no outline covers a neighbour's
  // lit bar. Colours other than the lit colour (ghosts, most faded segments) get no outline.
  for (const bool under : {true, false}) {
    if (under && outline <= 0.0) continue;
    const double grow = under ? outline : 0.0;
    for (size_t i = 0; i < 7; ++i) {
      if (!lit[i]) continue;
      // The LED pitch scales with the digit height, and the LED radius is the half thickness times
      // led_size, grown by the outline in the first pass.
      DrawSegment(image, tips[i][0], tips[i][1], half + grow, field.led_pitch * hd, half * field.led_size + grow,
                  lean, under ? field.outline_colour : colour);
    }
  }
}

void DrawDigit(cv::Mat& image, double left, double top, const BoardField& field, const std::array<bool, 7>& lit,
               const cv::Scalar& colour) {
  DrawDigit(image, left, top, field, lit, colour, lit);
}

// A digit whose segments named in the field's faded list for its place are drawn in their fainter
// colour, the others lit.
void DrawLitDigit(cv::Mat& image, double left, double top, const BoardField& field, size_t place,
                  const std::array<bool, 7>& shape) {
  // Segments start bright and move to a fade's dim set when that fade names them; letters outside
  // a..g and segments the shape lacks are ignored. Several fades for one place each draw their own
  // set, and the bright set loses all of them.
  std::array<bool, 7> bright = shape;
  for (const FadedSegments& fade : field.faded) {
    if (fade.place != place) continue;
    std::array<bool, 7> dim{};
    for (const char segment : fade.segments) {
      const size_t i = static_cast<size_t>(segment - 'a');
      if (i < 7 && shape[i]) {
        dim[i] = true;
        bright[i] = false;
      }
    }
    // Dim segments go down before the bright ones, and they carry no outline unless the fade's
    // colour equals the lit colour.
    DrawDigit(image, left, top, field, dim, fade.colour, shape);
  }
  DrawDigit(image, left, top, field, bright, field.lit_colour, shape);
}

void DrawDot(cv::Mat& image, double cx, double cy, double size, const Lean& lean, const cv::Scalar& colour,
             bool diamond = false, bool round = false) {
  // size is the dot's full width; round dots are 16-sided polygons of radius size / 2.
  const double r = size / 2.0;
  if (round) {
    std::vector<cv::Point2d> rim;
    for (int i = 0; i < 16; ++i) rim.emplace_back(cx + r * std::cos(i * CV_PI / 8.0), cy + r * std::sin(i * CV_PI / 8.0));
    FillPolygon(image, rim, lean, colour);
    return;
  }
  if (diamond) {
    // As wide and as high as the square would be, a little more: a diamond of the same area.
    const double d = r * std::sqrt(2.0);
    FillPolygon(image, {{cx, cy - d}, {cx + d, cy}, {cx, cy + d}, {cx - d, cy}}, lean, colour);
    return;
  }
  FillPolygon(image, {{cx - r, cy - r}, {cx + r, cy - r}, {cx + r, cy + r}, {cx - r, cy + r}}, lean, colour);
}

bool IsSeparator(char c) { return c == ':' || c == '.'; }

// Separators take a fifth of a digit height; digits and any other character take the digit's
// width.
double CellWidth(const BoardField& field, char c) {
  return (IsSeparator(c) ? kSeparatorWidth : field.digit_width) * field.digit_height;
}

// The space after character i of the field's text, before the next one.
double GapAfter(const BoardField& field, size_t i) {
  const double digit = field.digit_width * field.digit_height;
  // Gaps beside a separator are shares of the digit's width, while the ordinary cell gap is a
  // share of its height. When both a separator gap after and a separator gap before would apply,
  // the gap after the earlier separator wins. Unset optional gaps fall back to cell_gap.
  if (IsSeparator(field.text[i]) && field.gap_after_separator) return *field.gap_after_separator * digit;
  if (i + 1 < field.text.size() && IsSeparator(field.text[i + 1]) && field.gap_before_separator) {
    return *field.gap_before_separator * digit;
  }
  return field.cell_gap * field.digit_height;
}

// Where each character of the field's text starts, from the field's left edge, and the width of
// the whole text (upright).
std::vector<double> CharacterLefts(const BoardField& field, double& width) {
  // The width ends at the last cell's right edge, with no trailing gap. For " 9:59" with hd 40,
  // digit_width 0.5, cell_gap 0.1 and no separator gaps, cells of 20, 20, 8, 20 and 20 with gaps
  // of 4 give lefts of 0, 24, 48, 60 and 84 and a width of 104.
  std::vector<double> lefts;
  double left = 0.0;
  for (size_t i = 0; i < field.text.size(); ++i) {
    lefts.push_back(left);
    left += CellWidth(field, field.text[i]);
    width = left;
    if (i + 1 < field.text.size()) left += GapAfter(field, i);
  }
  // With empty text the loop never sets width, so it is set to zero here rather than left as the
  // caller passed it.
  if (field.text.empty()) width = 0.0;
  return lefts;
}

void DrawField(cv::Mat& image, const BoardField& field) {
  const double hd = field.digit_height;
  // field.x and field.y are shares of the picture, while digit sizes are in pixels.
  const double top = field.y * image.rows;
  // Dots are a little bolder than the segments and never under 1.5 px.
  const double dot = std::max(field.thickness * hd * 1.15, 1.5);
  const Lean lean{field.slant, top + hd};
  double width = 0.0;
  const std::vector<double> lefts = CharacterLefts(field, width);
  for (size_t i = 0; i < field.text.size(); ++i) {
    const char c = field.text[i];
    const double left = field.x * image.cols + lefts[i];
    const double cell = CellWidth(field, c);
    if (c >= '0' && c <= '9') {
      // A ghost 8 goes down first, so the unlit segments show beneath the lit digit drawn over it.
      if (field.ghosts) DrawDigit(image, left, top, field, kSegments[8], field.ghost_colour);
      constexpr std::array<bool, 7> kFourBarSeven = {true, true, true, false, false, true, false};
      // With seven_upper_left set, a 7 is drawn with its upper-left bar as well.
      const bool four_bar = c == '7' && field.seven_upper_left;
      DrawLitDigit(image, left, top, field, i, four_bar ? kFourBarSeven : kSegments[c - '0']);
    } else if (c == ' ') {
      // A blank place shows only the unlit 8, and only when ghosts are on. Letters and other
      // characters draw nothing but still take up a digit's cell.
      if (field.ghosts) DrawDigit(image, left, top, field, kSegments[8], field.ghost_colour);
    } else if (IsSeparator(c)) {
      // A dark separator is drawn only as a ghost, in the ghost colour and without an outline;
      // without ghosts its cell stays empty.
      if (field.separator_dark && !field.ghosts) continue;
      const cv::Scalar& colour = field.separator_dark ? field.ghost_colour : field.lit_colour;
      const double outline = field.separator_dark ? 0.0 : field.outline * hd;
      const bool diamond = field.diamond_separator;
      const bool round = field.round_separator;
      for (const bool under : {true, false}) {
        if (under && outline <= 0.0) continue;
        const double size = dot + (under ? 2.0 * outline : 0.0);
        const cv::Scalar& ink = under ? field.outline_colour : colour;
        if (c == ':') {
          // The colon's dots sit at 32 % and 68 % of the digit height, centred in the narrow cell.
          DrawDot(image, left + cell / 2.0, top + 0.32 * hd, size, lean, ink, diamond, round);
          DrawDot(image, left + cell / 2.0, top + 0.68 * hd, size, lean, ink, diamond, round);
        } else {
          // A point's dot rests on the digits' bottom line; its outline, centred on the same spot,
          // reaches a little below that line.
          DrawDot(image, left + cell / 2.0, top + hd - dot / 2.0, size, lean, ink, diamond, round);
        }
      }
    }
  }
}

cv::Matx33d GeometricWarp(const cv::Size& size, const BoardPerturbation& p, cv::RNG& rng) {
  cv::Matx33d warp = cv::Matx33d::eye();
  // The rotation turns about the picture's centre, in degrees as getRotationMatrix2D takes them
  // (positive turns counterclockwise), and fills the matrix's top two rows.
  if (p.rotation_degrees != 0.0) {
    const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(size.width * 0.5f, size.height * 0.5f),
                                              p.rotation_degrees, 1.0);
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 3; ++j) warp(i, j) = r.at<double>(i, j);
    }
  }
  // Each corner moves by its own random amount, up to `perspective` of the picture's width and
  // height, and this is applied after the rotation. These eight draws come from the same generator
  // as the noise, so turning perspective on changes the noise that a given seed produces.
  if (p.perspective > 0.0) {
    const float w = static_cast<float>(size.width - 1);
    const float h = static_cast<float>(size.height - 1);
    const cv::Point2f source[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Point2f moved[4];
    for (int i = 0; i < 4; ++i) {
      moved[i] = source[i] + cv::Point2f(static_cast<float>(rng.uniform(-p.perspective, p.perspective) * w),
                                         static_cast<float>(rng.uniform(-p.perspective, p.perspective) * h));
    }
    warp = cv::Matx33d(cv::getPerspectiveTransform(source, moved)) * warp;
  }
  return warp;
}

// The zone's four corners are warped and bounded by an upright box, which is clamped to the
// picture and turned back into shares. A rotated zone therefore grows to hold its tilted corners,
// and a zone pushed wholly outside ends with zero width or height.
FieldTruth MovedTruth(const FieldTruth& truth, const cv::Matx33d& warp, const cv::Size& size) {
  const double w = size.width;
  const double h = size.height;
  const std::vector<cv::Point2d> corners = {{truth.x * w, truth.y * h},
                                            {(truth.x + truth.width) * w, truth.y * h},
                                            {(truth.x + truth.width) * w, (truth.y + truth.height) * h},
                                            {truth.x * w, (truth.y + truth.height) * h}};
  std::vector<cv::Point2d> moved;
  cv::perspectiveTransform(corners, moved, cv::Mat(warp));
  double x0 = w, y0 = h, x1 = 0.0, y1 = 0.0;
  for (const cv::Point2d& p : moved) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  x0 = std::clamp(x0, 0.0, w);
  x1 = std::clamp(x1, 0.0, w);
  y0 = std::clamp(y0, 0.0, h);
  y1 = std::clamp(y1, 0.0, h);
  FieldTruth out = truth;
  out.x = x0 / w;
  out.y = y0 / h;
  out.width = std::max(x1 - x0, 0.0) / w;
  out.height = std::max(y1 - y0, 0.0) / h;
  return out;
}

}  // namespace

double FieldTextWidth(const BoardField& field) {
  double width = 0.0;
  CharacterLefts(field, width);
  // A lean to the right pushes the top of the last character right by slant * digit_height; a
  // leftward lean adds nothing.
  return width + std::max(field.slant, 0.0) * field.digit_height;
}

double CharacterLeft(const BoardField& field, size_t place) {
  double width = 0.0;
  const std::vector<double> lefts = CharacterLefts(field, width);
  // A place past the end of the text gives the text's full width.
  return place < lefts.size() ? lefts[place] : width;
}

RenderedBoard RenderScoreboard(const BoardDescription& board, const BoardPerturbation& perturbation) {
  RenderedBoard out;
  out.image = cv::Mat(board.height, board.width, CV_8UC3, board.background);
  const double w = board.width;
  const double h = board.height;
  for (const BoardField& field : board.fields) {
    DrawField(out.image, field);
    // Margins are in digit heights: one shared value on every side, unless side_margins gives
    // four.
    const FieldMargins m = field.side_margins.value_or(
        FieldMargins{field.margin, field.margin, field.margin, field.margin});
    const double hd = field.digit_height;
    // For example, hd 40, margin 0.25 and x 0.1 on a 640 px board give a zone whose left edge is
    // at 64 - 10 = 54 px and whose height is 40 * 1.5 = 60 px.
    out.fields.push_back(FieldTruth{field.name, field.text, (field.x * w - m.left * hd) / w,
                                    (field.y * h - m.top * hd) / h,
                                    (FieldTextWidth(field) + (m.left + m.right) * hd) / w,
                                    (hd + (m.top + m.bottom) * hd) / h});
  }
  for (const PossessionLampSpec& lamp : board.lamps) {
    const double r = lamp.diameter / 2.0;
    cv::circle(out.image, Fixed(lamp.x * w, lamp.y * h), static_cast<int>(std::lround(r * kScale)),
               lamp.lit ? lamp.lit_colour : lamp.unlit_colour, cv::FILLED, cv::LINE_AA, kShift);
    // The zone leaves a fifth of the radius around the lamp.
    out.fields.push_back(FieldTruth{lamp.name, std::string(1, lamp.lit ? '1' : '0'), (lamp.x * w - r * 1.2) / w,
                                    (lamp.y * h - r * 1.2) / h, 2.4 * r / w, 2.4 * r / h});
  }

  cv::RNG rng(perturbation.seed);
  const cv::Size size(board.width, board.height);
  const cv::Matx33d warp = GeometricWarp(size, perturbation, rng);
  // The picture is resampled only when the warp moves something. Uncovered border pixels take the
  // board's background, and every zone, lamps included, moves with the picture.
  if (warp != cv::Matx33d::eye()) {
    cv::Mat moved;
    cv::warpPerspective(out.image, moved, cv::Mat(warp), size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        board.background);
    out.image = moved;
    for (FieldTruth& truth : out.fields) truth = MovedTruth(truth, warp, size);
  }
  // Blur softens the board before gain and noise, and JPEG comes last, compressing the finished
  // picture. None of these steps moves a zone.
  if (perturbation.blur_sigma > 0.0) {
    cv::GaussianBlur(out.image, out.image, cv::Size(0, 0), perturbation.blur_sigma);
  }
  if (perturbation.gain != 1.0 || perturbation.brightness != 0.0) {
    // convertTo saturates, so a high gain or brightness clips at 255 and at 0.
    out.image.convertTo(out.image, -1, perturbation.gain, perturbation.brightness);
  }
  if (perturbation.noise_sigma > 0.0) {
    // Noise is added in floating point, so negative values survive until the conversion back,
    // which rounds and clips to 0..255.
    cv::Mat noise(out.image.size(), CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, perturbation.noise_sigma);
    cv::Mat noisy;
    out.image.convertTo(noisy, CV_32FC3);
    noisy += noise;
    noisy.convertTo(out.image, CV_8UC3);
  }
  if (perturbation.jpeg_quality > 0) {
    std::vector<uchar> bytes;
    // Encoding and decoding again leaves JPEG's block artefacts at the given quality.
    cv::imencode(".jpg", out.image, bytes, {cv::IMWRITE_JPEG_QUALITY, perturbation.jpeg_quality});
    out.image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  }
  return out;
}

BoardDescription SingleFieldBoard(const BoardField& field, const cv::Scalar& background) {
  BoardDescription board;
  board.background = background;
  const double hd = field.digit_height;
  // This leaves a margin of one digit height on every side: text 104 px wide at hd 40 gives a 184
  // x 120 board, with the field 40 px from its left and top edges.
  board.width = static_cast<int>(std::ceil(FieldTextWidth(field) + 2.0 * hd));
  board.height = static_cast<int>(std::ceil(3.0 * hd));
  BoardField placed = field;
  placed.x = hd / board.width;
  placed.y = hd / board.height;
  board.fields.push_back(placed);
  return board;
}

}  // namespace tessvark
