// Zones cut from the working picture without warping the whole of it must be the very pixels the
// whole warp gives: over sizes, geometries and zones of every kind, each cut is compared byte for
// byte with the same zone cut from the whole warped picture.

#include "ocr/working_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessvark {
namespace {

// Builds a geometry from its four corners, given clockwise from top left; the fifth parameter is
// named try_ because try is a C++ keyword.
SourceGeometry Geometry(double tlx, double tly, double trx, double try_, double brx, double bry,
                        double blx, double bly) {
  SourceGeometry geometry;
  geometry.top_left = {tlx, tly};
  geometry.top_right = {trx, try_};
  geometry.bottom_right = {brx, bry};
  geometry.bottom_left = {blx, bly};
  return geometry;
}

// Noise, so that any pixel read from a wrong place or weighed differently shows.
cv::Mat Noise(const cv::Size& size, int seed) {
  cv::Mat picture(size, CV_8UC3);
  // A fixed seed gives the same picture on every run. The upper bound of a uniform cv::RNG fill is
  // exclusive, so 0 to 256 spreads over every byte value 0..255.
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  return picture;
}

// Every zone here shares one role; only its id and its place differ between the cases.
AnalysisZone Zone(const std::string& id, double x, double y, double width, double height) {
  AnalysisZone zone;
  zone.id = id;
  zone.role = "home_score";
  zone.x = x;
  zone.y = y;
  zone.width = width;
  zone.height = height;
  return zone;
}

// The axis-aligned box is taken from corner 0 and the x of corner 1 and y of corner 3. For
// "tilted" that is x 0.2, y 0.3, width 0.25, height 0.25. For "crossed", whose first two corners
// are swapped, the width comes out as 0.2 - 0.45 = -0.25.
AnalysisZone Tilted(const std::string& id, CornerQuad corners) {
  AnalysisZone zone = Zone(id, corners[0].x, corners[0].y, corners[1].x - corners[0].x,
                           corners[3].y - corners[0].y);
  zone.perspective = true;
  zone.corners = corners;
  return zone;
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  // Matching size and type come first. Two empty pictures of one type count as equal without
  // calling cv::norm.
  if (a.size() != b.size() || a.type() != b.type()) return false;
  // NORM_INF is the largest absolute difference over all bytes and channels, so 0.0 means every
  // byte is equal.
  return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Beyond the pixels, every bound, size, flag and error text must match, so a cut with the right
// image but a different reported place or failure still fails.
void ExpectSameCrop(const ZoneCrop& cut, const ZoneCrop& whole) {
  EXPECT_TRUE(SamePixels(cut.image, whole.image))
      << "cut " << cut.image.cols << "x" << cut.image.rows << ", whole " << whole.image.cols << "x"
      << whole.image.rows;
  EXPECT_EQ(cut.left, whole.left);
  EXPECT_EQ(cut.top, whole.top);
  EXPECT_EQ(cut.right, whole.right);
  EXPECT_EQ(cut.bottom, whole.bottom);
  EXPECT_EQ(cut.width, whole.width);
  EXPECT_EQ(cut.height, whole.height);
  EXPECT_EQ(cut.perspective, whole.perspective);
  EXPECT_EQ(cut.failed, whole.failed);
  EXPECT_EQ(cut.error, whole.error);
}

// The cases are the identity geometry, two measured boards, a steep one, one nearly covering the
// picture, one about a hundredth of the picture wide, and a crossed quad named as read unwarped.
const struct {
  const char* name;
  SourceGeometry geometry;
} kGeometries[] = {
    {"identity", SourceGeometry{}},
    {"the clip's corners", Geometry(0.1484375, 0.15555556118488312, 0.8578125238418579, 0.11666666716337204,
                                    0.887499988079071, 0.8888888955116272, 0.11874999850988388,
                                    0.8361111283302307)},
    {"the still's corners", Geometry(0.10000000149011612, 0.12777778506278992, 0.9125000238418579,
                                     0.16944444179534912, 0.895312488079071, 0.8722222447395325,
                                     0.11406250298023224, 0.9222221970558167)},
    {"a steep board", Geometry(0.3, 0.05, 0.95, 0.3, 0.9, 0.7, 0.2, 0.98)},
    {"almost the whole picture", Geometry(0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.999)},
    {"a tiny board", Geometry(0.5, 0.5, 0.51, 0.5, 0.51, 0.51, 0.5, 0.51)},
    {"a crossed board, read unwarped", Geometry(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0)},
};

// The odd 333x217 and tiny 90x40 sizes make rounding at pixel edges show up where the common video
// sizes would hide it.
const cv::Size kSizes[] = {{1920, 1080}, {1280, 720}, {333, 217}, {90, 40}};

// The zones cover the whole picture, ordinary boxes, a corner, one reaching past the edge (0.9 +
// 0.3 = 1.2), one wholly outside (x 1.2), and a sliver. At 1920 wide the sliver is 0.0001 * 1920 ≈
// 0.19 px. Tilted zones are partly beyond, wholly beyond and crossed.
std::vector<AnalysisZone> Zones() {
  return {
      Zone("whole", 0.0, 0.0, 1.0, 1.0),
      Zone("score", 0.0584, 0.0944, 0.1632, 0.2489),
      Zone("clock", 0.3042, 0.0693, 0.3916, 0.2852),
      Zone("corner", 0.97, 0.96, 0.03, 0.04),
      Zone("over the edge", 0.9, 0.9, 0.3, 0.3),
      Zone("outside", 1.2, 0.1, 0.1, 0.1),
      Zone("a sliver", 0.5, 0.5, 0.0001, 0.5),
      Tilted("tilted", {GeometryPoint{0.2, 0.3}, GeometryPoint{0.45, 0.25}, GeometryPoint{0.47, 0.5},
                        GeometryPoint{0.22, 0.55}}),
      Tilted("beyond the picture", {GeometryPoint{-0.1, -0.1}, GeometryPoint{0.3, -0.05},
                                    GeometryPoint{0.35, 0.2}, GeometryPoint{-0.05, 0.25}}),
      Tilted("wholly outside", {GeometryPoint{1.5, 1.5}, GeometryPoint{1.9, 1.5}, GeometryPoint{1.9, 1.8},
                                GeometryPoint{1.5, 1.8}}),
      Tilted("crossed", {GeometryPoint{0.45, 0.25}, GeometryPoint{0.2, 0.3}, GeometryPoint{0.47, 0.5},
                         GeometryPoint{0.22, 0.55}}),
  };
}

TEST(WorkingPicture, ZoneCutsAreThePixelsOfTheWholeWarp) {
  // Each size and geometry pair gets its own noise, so 4 sizes times 7 geometries give 28 pictures
  // with seeds 1 to 28.
  int seed = 1;
  for (const cv::Size& size : kSizes) {
    for (const auto& g : kGeometries) {
      SCOPED_TRACE(std::string(g.name) + " on " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const cv::Mat source = Noise(size, seed++);
      const WorkingView view = MakeWorkingView(source, g.geometry);
      std::string error;
      cv::Mat whole = WarpSourceFrame(source, g.geometry, &error);
      // Falling back to the source keeps the crossed board testable. The next assert then checks
      // that the view falls back the same way.
      if (whole.empty()) whole = source;  // a geometry that cannot straighten the picture
      ASSERT_TRUE(SamePixels(WholeWorkingPicture(view), whole));
      // One cutter per picture serves all the zones, so any state it keeps between zones of one
      // frame is exercised too.
      ZoneCutter cutter;
      for (const AnalysisZone& zone : Zones()) {
        SCOPED_TRACE(zone.id);
        // Corners are passed only for perspective zones; the others are cut as plain boxes.
        const std::optional<CornerQuad> corners =
            zone.perspective ? std::optional<CornerQuad>(zone.corners) : std::nullopt;
        const ZoneCrop expected = WarpZonePerspective(whole, zone.x, zone.y, zone.width, zone.height,
                                                      corners, zone.id);
        // The same expected crop is checked twice: once for the view's direct cut and once for the
        // caching cutter.
        ExpectSameCrop(CutZone(view, zone.x, zone.y, zone.width, zone.height, corners, zone.id), expected);
        ExpectSameCrop(cutter.Cut(source, g.geometry, zone), expected);
      }
    }
  }
}

// The cutter keeps its maps between frames; a new picture of the same size reads new pixels
// through them, and a new size or geometry makes new maps.
TEST(WorkingPicture, TheCutterFollowsNewPicturesSizesAndGeometries) {
  const SourceGeometry clip = kGeometries[1].geometry;
  const SourceGeometry still = kGeometries[2].geometry;
  // The sequence repeats a size and geometry, so stored maps read new pixels. It then changes the
  // size, changes the geometry, drops to identity and returns to the still's geometry.
  const struct {
    cv::Size size;
    SourceGeometry geometry;
  } frames[] = {{{1280, 720}, clip}, {{1280, 720}, clip}, {{1920, 1080}, clip},
                {{1920, 1080}, still}, {{1920, 1080}, SourceGeometry{}}, {{1920, 1080}, still}};
  ZoneCutter cutter;
  int seed = 100;
  for (const auto& frame : frames) {
    const cv::Mat source = Noise(frame.size, seed++);
    const cv::Mat whole = WholeWorkingPicture(MakeWorkingView(source, frame.geometry));
    for (AnalysisZone zone : Zones()) {
      SCOPED_TRACE(zone.id + " of picture " + std::to_string(seed));
      const std::optional<CornerQuad> corners =
          zone.perspective ? std::optional<CornerQuad>(zone.corners) : std::nullopt;
      ExpectSameCrop(cutter.Cut(source, frame.geometry, zone),
                     WarpZonePerspective(whole, zone.x, zone.y, zone.width, zone.height, corners, zone.id));
    }
  }
  // A zone moved under the same id is cut where it lies now.
  const cv::Mat source = Noise({1280, 720}, 7);
  const cv::Mat whole = WholeWorkingPicture(MakeWorkingView(source, clip));
  AnalysisZone zone = Zone("moving", 0.1, 0.1, 0.2, 0.2);
  // The first cut stores whatever the cutter keeps under the id "moving". The second cut, at x
  // 0.4, must not reuse it.
  cutter.Cut(source, clip, zone);
  zone.x = 0.4;
  ExpectSameCrop(cutter.Cut(source, clip, zone),
                 WarpZonePerspective(whole, 0.4, 0.1, 0.2, 0.2, std::nullopt, "moving"));
}

// A frame whose pixels under a zone are the last frame's gives the zone's last picture again; one
// that changed them, even in a few pixels the warp reads, is cut anew.
TEST(WorkingPicture, TheCutterCutsAnewWhereTheSourceChanged) {
  const SourceGeometry clip = kGeometries[1].geometry;
  const cv::Mat first = Noise({1280, 720}, 11);
  const WorkingView view = MakeWorkingView(first, clip);
  // The checks below map points back through view.inverse, which needs a warped view.
  ASSERT_TRUE(view.warped);
  // The reference rebuilds the whole warp from scratch each time, so it never shares state with
  // the cutter under test.
  const auto expected = [&](const cv::Mat& source, const AnalysisZone& zone) {
    const std::optional<CornerQuad> corners =
        zone.perspective ? std::optional<CornerQuad>(zone.corners) : std::nullopt;
    return WarpZonePerspective(WholeWorkingPicture(MakeWorkingView(source, clip)), zone.x, zone.y, zone.width,
                               zone.height, corners, zone.id);
  };
  for (const AnalysisZone& zone : Zones()) {
    SCOPED_TRACE(zone.id);
    // A fresh cutter per zone makes each zone's run of pictures start with nothing stored.
    ZoneCutter cutter;
    const ZoneCrop cut = cutter.Cut(first, clip, zone);
    ExpectSameCrop(cut, expected(first, zone));
    // The same pixels in another picture, and a change far from the zone.
    ExpectSameCrop(cutter.Cut(first.clone(), clip, zone), expected(first, zone));
    cv::Mat beside = first.clone();
    // An 8x8 white patch in the source's top left corner.
    beside(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar::all(255));
    ExpectSameCrop(cutter.Cut(beside, clip, zone), expected(beside, zone));
    // A picture changed all over, and the first one again.
    const cv::Mat other = Noise({1280, 720}, 12);
    ExpectSameCrop(cutter.Cut(other, clip, zone), expected(other, zone));
    ExpectSameCrop(cutter.Cut(first, clip, zone), expected(first, zone));
    // A few source pixels where the middle of the zone's part on the picture is read from.
    if (cut.failed || cut.image.empty()) continue;
    // The zone is clamped to the picture. For "over the edge", 0.9..1.2 becomes 0.9..1.0, with a
    // middle of 0.95.
    const double left = std::max(zone.x, 0.0);
    const double top = std::max(zone.y, 0.0);
    const double right = std::min(zone.x + zone.width, 1.0);
    const double bottom = std::min(zone.y + zone.height, 1.0);
    // The middle, in working-picture pixels, is taken through view.inverse in homogeneous form,
    // then divided by the third component to give a source pixel.
    const cv::Vec3d middle = view.inverse * cv::Vec3d((left + right) / 2.0 * view.size.width,
                                                      (top + bottom) / 2.0 * view.size.height, 1.0);
    // A 3x3 block centred on that pixel, trimmed to the picture; a middle that maps off the
    // picture leaves it empty.
    const cv::Rect few = cv::Rect(static_cast<int32_t>(middle[0] / middle[2]) - 1,
                                  static_cast<int32_t>(middle[1] / middle[2]) - 1, 3, 3) &
                         cv::Rect(0, 0, first.cols, first.rows);
    if (few.empty()) continue;
    cv::Mat changed = first.clone();
    for (int32_t y = few.y; y < few.y + few.height; ++y) {
      // XOR with 0x80 moves every byte in the block by exactly 128, so the warp cannot weigh the
      // change away.
      for (int32_t x = few.x; x < few.x + few.width; ++x) changed.at<cv::Vec3b>(y, x)[1] ^= 0x80;
    }
    const ZoneCrop again = cutter.Cut(changed, clip, zone);
    ExpectSameCrop(again, expected(changed, zone));
    // The altered block lies under the zone, so a cutter that returned its stored crop would fail
    // here.
    EXPECT_FALSE(SamePixels(again.image, cut.image));
  }
}

TEST(WorkingPicture, AreasAreThePixelsOfTheWholeWarp) {
  const cv::Mat source = Noise({1280, 720}, 3);
  const WorkingView view = MakeWorkingView(source, kGeometries[1].geometry);
  const cv::Mat whole = WholeWorkingPicture(view);
  ASSERT_TRUE(view.warped);
  // The areas are a corner box, a 2x2 at (63,15) crossing the box's edge, a large interior one,
  // and one overhanging the bottom right, which is compared only over its part inside.
  for (const cv::Rect& area : {cv::Rect(0, 0, 64, 16), cv::Rect(63, 15, 2, 2), cv::Rect(100, 37, 301, 95),
                               cv::Rect(whole.cols - 5, whole.rows - 3, 20, 20)}) {
    SCOPED_TRACE(std::to_string(area.x) + "," + std::to_string(area.y));
    const cv::Rect inside = area & cv::Rect(0, 0, whole.cols, whole.rows);
    EXPECT_TRUE(SamePixels(WorkingArea(view, area), whole(inside)));
  }
  // An area starting past the right edge has no pixels and gives an empty picture.
  EXPECT_TRUE(WorkingArea(view, cv::Rect(whole.cols + 1, 0, 10, 10)).empty());
}

TEST(WorkingPicture, AnUnwarpedViewSharesTheSourcePicture) {
  const cv::Mat source = Noise({64, 48}, 4);
  const WorkingView view = MakeWorkingView(source, SourceGeometry{});
  EXPECT_FALSE(view.warped);
  // With identity geometry the view is unwarped, and its whole picture uses the source's own
  // buffer.
  EXPECT_EQ(WholeWorkingPicture(view).data, source.data) << "no copy of the whole picture";
  const cv::Mat area = WorkingArea(view, cv::Rect(4, 4, 8, 8));
  EXPECT_NE(area.data, source.data);
  EXPECT_TRUE(SamePixels(area, source(cv::Rect(4, 4, 8, 8))));
  // An empty source gives an empty view size even with a real geometry.
  EXPECT_TRUE(MakeWorkingView(cv::Mat(), kGeometries[1].geometry).size.empty());
}

}  // namespace
}  // namespace tessvark
