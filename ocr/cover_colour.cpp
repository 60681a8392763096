#include "ocr/cover_colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/level_counts.h"

namespace tessvark {
namespace {

// A colour lies clearly off the span more than this far from it (levels across the grey axis), and
// more than kNoiseTimes the picture's noise.
constexpr double kLeastOff = 24.0;
constexpr double kNoiseTimes = 3.0;
// Distances no more than this share of the least clearly-off one are told as none.
constexpr double kFaintShare = 0.25;
// The neighbourhood the noise is measured about.
constexpr int32_t kAbout = 7;
// Digits of twice this many rows or more are weighed on a picture shrunk a whole number of times,
// to no fewer rows than this.
constexpr int32_t kFineRows = 40;
// Hues and noise are counted on every kCountStep-th pixel of every kCountStep-th row.
constexpr int32_t kCountStep = 2;
// A pixel whose colour lies no further than this from grey shows no hue of its own. A board shows
// one where most of its pixels beside the digits do (an arm beside them may take some of those);
// a lit ink where a good part of it does (light and clipping wash some of it toward white).
constexpr double kLeastHue = 12.0;
constexpr double kHuedBoard = 0.7;
constexpr double kHuedInk = 0.3;
// Their hues gather: the mean of their directions is longer than this.
constexpr double kGatheredShare = 0.5;
// The hues of a board or an ink: those about the commonest of its pixels' hues (counted over
// kHueReach degrees either side), as far as more than kHeldShare of its count holds each. A lit
// ink's hue turns as it clips in its core (amber toward yellow) and as light falls on it.
constexpr size_t kHueReach = 3;
constexpr double kHeldShare = 0.05;

// A colour with its grey taken out: its place across the grey axis, in levels.
struct Hue {
  double u = 0.0;
  double v = 0.0;
};

Hue HueOf(const cv::Vec3b& bgr) {
  return {(bgr[2] - bgr[1]) / std::sqrt(2.0), (bgr[2] + bgr[1] - 2.0 * bgr[0]) / std::sqrt(6.0)};
}

double Length(const Hue& h) { return std::sqrt(h.u * h.u + h.v * h.v); }
double Cross(const Hue& a, const Hue& b) { return a.u * b.v - a.v * b.u; }
double AngleOf(const Hue& h) { return std::atan2(h.v, h.u) * 180.0 / CV_PI; }
Hue UnitAt(double degrees) { return {std::cos(degrees * CV_PI / 180.0), std::sin(degrees * CV_PI / 180.0)}; }
// The turn from `from` to `to`, degrees in [-180, 180).
double Turn(double from, double to) { return std::remainder(to - from, 360.0); }

// The hues a board and its ink span: the sector of hue angles that holds the hues of each, and the
// blends between them. Brightness and saturation do not move a blend off its angle.
struct HueSector {
  bool any = false;     // false: only grey is on the span
  double from = 0.0;    // degrees, counter-clockwise to `to`
  double width = 0.0;
};

// How far a hue lies off a sector narrower than half the hues: nothing within it, else the distance
// to its nearer edge (to grey, past a right angle).
class OffTheSector {
 public:
  explicit OffTheSector(const HueSector& sector)
      : any_(sector.any), first_(UnitAt(sector.from)), last_(UnitAt(sector.from + sector.width)) {}

  double operator()(const Hue& p) const {
    if (!any_) return Length(p);
    const double from_first = Cross(first_, p);
    const double to_last = Cross(p, last_);
    if (from_first >= 0.0 && to_last >= 0.0) return 0.0;
    const double length = Length(p);
    return std::min(ToEdge(first_, std::abs(from_first), p, length), ToEdge(last_, std::abs(to_last), p, length));
  }

 private:
  static double ToEdge(const Hue& edge, double across, const Hue& p, double length) {
    return edge.u * p.u + edge.v * p.v > 0.0 ? across : length;
  }

  bool any_;
  Hue first_;
  Hue last_;
};

// The sector of the hues of the pixels of `colour` where `where` holds, where more than `hued` of
// them show one; none where they are grey; nothing where there are none.
std::optional<HueSector> SectorOf(const cv::Mat& colour, const cv::Mat& where, double hued) {
  uint64_t pixels = 0;
  double u = 0.0;
  double v = 0.0;
  std::vector<Hue> hues;  // those that show a hue, counted again about their mean below
  for (int32_t y = 0; y < colour.rows; y += kCountStep) {
    const cv::Vec3b* p = colour.ptr<cv::Vec3b>(y);
    const uchar* in = where.ptr<uchar>(y);
    for (int32_t x = 0; x < colour.cols; x += kCountStep) {
      if (in[x] == 0) continue;
      ++pixels;
      const Hue h = HueOf(p[x]);
      const double length = Length(h);
      if (length <= kLeastHue) continue;
      u += h.u / length;
      v += h.v / length;
      hues.push_back(h);
    }
  }
  if (pixels == 0) return std::nullopt;
  HueSector sector;
  if (u == 0.0 && v == 0.0) return sector;
  // Their angles about their mean, one degree a step.
  const double mean = AngleOf({u, v});
  const Hue along = UnitAt(mean);
  LevelCounts turns;
  for (const Hue& h : hues) {
    const double turn = AngleOf({along.u * h.u + along.v * h.v, Cross(along, h)});
    turns.Add(static_cast<uchar>(std::clamp(std::lround(turn) + 128, 0L, 255L)));
  }
  // Noise scatters hues every way; a board's or an ink's own hue gathers them.
  if (static_cast<double>(turns.total) <= hued * static_cast<double>(pixels) ||
      std::hypot(u, v) <= kGatheredShare * static_cast<double>(turns.total)) {
    return sector;
  }
  // The hues about the commonest one, as far as each step holds a share of its pixels: a cover
  // taken for ink or board holds hues of its own, apart from them.
  std::array<double, 256> smooth{};
  size_t peak = 0;
  for (size_t i = 0; i < smooth.size(); ++i) {
    for (size_t j = i >= kHueReach ? i - kHueReach : 0; j <= std::min<size_t>(i + kHueReach, 255); ++j) {
      smooth[i] += turns.counts[j];
    }
    if (smooth[i] > smooth[peak]) peak = i;
  }
  size_t first = peak;
  size_t last = peak;
  while (first > 0 && smooth[first - 1] > kHeldShare * smooth[peak]) --first;
  while (last < 255 && smooth[last + 1] > kHeldShare * smooth[peak]) ++last;
  sector.any = true;
  sector.from = mean + static_cast<double>(first) - 128.0;
  sector.width = static_cast<double>(last - first);
  return sector;
}

// The narrowest sector holding both; nothing where that is half the hues or more (a board and an
// ink of opposite hues span every hue between them either way).
std::optional<HueSector> Join(const HueSector& a, const HueSector& b) {
  HueSector joined = !a.any ? b : a;
  if (a.any && b.any) {
    // Either a's start or b's start begins the joined sector.
    joined.width = 360.0;
    for (const auto& [first, second] : {std::pair(a, b), std::pair(b, a)}) {
      double start = Turn(first.from, second.from);
      if (start < 0.0) start += 360.0;
      const double width = std::max(first.width, start + second.width);
      if (width < joined.width) joined = HueSector{true, first.from, width};
    }
  }
  if (joined.any && joined.width >= 180.0) return std::nullopt;
  return joined;
}

// The mean of each `scale` x `scale` block of an 8-bit picture, rounded; the last rows and columns
// that fill no whole block are left out.
cv::Mat MeanOfBlocks(const cv::Mat& picture, int32_t scale) {
  const int32_t channels = picture.channels();
  const int32_t rows = picture.rows / scale;
  const int32_t cols = picture.cols / scale;
  cv::Mat out(rows, cols, picture.type());
  const float per_pixel = 1.0f / static_cast<float>(scale * scale);
  std::vector<uint32_t> sums(static_cast<size_t>(cols) * scale * channels);
  for (int32_t y = 0; y < rows; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t k = 0; k < scale; ++k) {
      const uchar* p = picture.ptr<uchar>(y * scale + k);
      for (size_t i = 0; i < sums.size(); ++i) sums[i] += p[i];
    }
    uchar* o = out.ptr<uchar>(y);
    for (int32_t x = 0; x < cols; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        uint32_t sum = 0;
        for (int32_t j = 0; j < scale; ++j) sum += sums[static_cast<size_t>((x * scale + j) * channels + c)];
        o[x * channels + c] = static_cast<uchar>(static_cast<float>(sum) * per_pixel + 0.5f);
      }
    }
  }
  return out;
}

bool IsGrey(const cv::Mat& picture) {
  if (picture.channels() == 1) return true;
  for (int32_t y = 0; y < picture.rows; ++y) {
    const uchar* p = picture.ptr<uchar>(y);
    for (int32_t x = 0; x < picture.cols; ++x, p += picture.channels()) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

}  // namespace

ColourOffTheBoard MeasureColourOffTheBoard(const cv::Mat& zone_image, const PreparedZone& prepared,
                                           const ZoneProcessing& options, const InkLayout& layout) {
  const cv::Mat& full_ink = prepared.binary;
  if (zone_image.empty() || full_ink.empty() || zone_image.size() != full_ink.size() || IsGrey(zone_image)) return {};
  cv::Mat bgr;
  if (zone_image.channels() == 4) {
    cv::cvtColor(zone_image, bgr, cv::COLOR_BGRA2BGR);
  } else if (zone_image.channels() == 3) {
    bgr = zone_image;
  } else {
    return {};
  }
  const std::optional<IndexRun> digit_rows = FindDigitRowsOfInk(full_ink);
  if (!digit_rows) return {};
  // Covers are large: large digits are weighed on a picture a whole number of times smaller.
  // Each of its pixels stands for a block of the picture's; the last rows and columns that fill
  // no whole block take the distance of the block beside them.
  const int32_t scale = std::max(1, std::min(digit_rows->Length() / kFineRows, full_ink.cols));
  const cv::Mat rotated = RotateZonePicture(bgr, ClampZoneProcessing(options).rotation);
  cv::Mat shrunk = rotated;
  cv::Mat ink = full_ink;
  if (scale > 1) {
    shrunk = MeanOfBlocks(rotated, scale);
    cv::resize(full_ink(cv::Rect(0, 0, shrunk.cols * scale, shrunk.rows * scale)), ink, shrunk.size(), 0.0, 0.0,
               cv::INTER_NEAREST);
  }
  // Noise and JPEG's blocks weigh less once each pixel is averaged with its neighbours (into a
  // picture of its own: the caller's zone picture is read again).
  cv::Mat colour;
  cv::blur(shrunk, colour, cv::Size(3, 3));
  // The board a little beyond the ink, past the blends of its edge: a cover beside the digits may
  // take more of the board at large than of that.
  cv::Mat near;
  cv::dilate(ink, near, cv::Mat::ones(5, 5, CV_8U));
  cv::Mat beyond;
  cv::dilate(ink, beyond, cv::Mat::ones(9, 9, CV_8U));
  const std::optional<HueSector> board = SectorOf(colour, beyond & ~near, kHuedBoard);
  const std::optional<HueSector> lit = SectorOf(colour, ink, kHuedInk);
  if (!board || !lit) return {};
  const std::optional<HueSector> span = Join(*board, *lit);
  if (!span) return {};
  const OffTheSector off_the_span(*span);

  // A colour this close to grey lies no further off the span; most of a board's do. In whole
  // levels, six times its hue's length squared is 3 (red - green)^2 + (red + green - 2 blue)^2.
  const double faint = kFaintShare * kLeastOff;
  const int32_t faint_six = static_cast<int32_t>(6.0 * faint * faint);
  cv::Mat distance(colour.size(), CV_8U);
  uchar furthest = 0;
  for (int32_t y = 0; y < colour.rows; ++y) {
    const cv::Vec3b* p = colour.ptr<cv::Vec3b>(y);
    uchar* d = distance.ptr<uchar>(y);
    for (int32_t x = 0; x < colour.cols; ++x) {
      const int32_t across = p[x][2] - p[x][1];
      const int32_t along = p[x][2] + p[x][1] - 2 * p[x][0];
      d[x] = 3 * across * across + along * along <= faint_six ? 0 : cv::saturate_cast<uchar>(off_the_span(HueOf(p[x])));
      furthest = std::max(furthest, d[x]);
    }
  }
  // Nothing clearly off: nothing is told, and the work to find covers in it is spared.
  if (furthest <= kLeastOff) return {};
  // The picture's noise: how far the hues of the board away from the digits stray from those
  // about them (a cover's edge is short beside the board it takes).
  cv::Mat about;
  cv::blur(colour, about, cv::Size(kAbout, kAbout));
  LevelCounts typical;
  for (int32_t y = 0; y < colour.rows; y += kCountStep) {
    const cv::Vec3b* p = colour.ptr<cv::Vec3b>(y);
    const cv::Vec3b* q = about.ptr<cv::Vec3b>(y);
    const uchar* n = near.ptr<uchar>(y);
    for (int32_t x = 0; x < colour.cols; x += kCountStep) {
      if (n[x] != 0) continue;
      const Hue h = HueOf(p[x]);
      const Hue a = HueOf(q[x]);
      typical.Add(cv::saturate_cast<uchar>(Length({h.u - a.u, h.v - a.v})));
    }
  }
  const double off = std::max(kLeastOff, kNoiseTimes * typical.LevelAt(typical.total / 2));
  if (furthest <= off) return {};
  if (scale > 1) {
    cv::resize(distance, distance, distance.size() * scale, 0.0, 0.0, cv::INTER_NEAREST);
    cv::copyMakeBorder(distance, distance, 0, full_ink.rows - distance.rows, 0, full_ink.cols - distance.cols,
                       cv::BORDER_REPLICATE);
  }
  // The layout's picture is sheared upright about the digits' last row.
  int32_t offset = 0;
  ColourOffTheBoard out{ShearUpright(distance, layout.slant, digit_rows->end, offset), off};
  if (out.distance.size() != layout.picture.size()) return {};
  return out;
}

}  // namespace tessvark
