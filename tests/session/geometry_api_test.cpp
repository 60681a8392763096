// The source geometry operations through the real server on loopback.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "zone_api_client.h"

namespace tessvark {
namespace {

using testing::ApiReply;
using testing::DetailJson;

// The whole frame's corners: the geometry a source has until one is set, which GET answers with
// before any PUT.
constexpr const char* kIdentityPoints =
    R"({"top_left":{"x":0,"y":0},"top_right":{"x":1,"y":0},"bottom_right":{"x":1,"y":1},)"
    R"("bottom_left":{"x":0,"y":1}})";
// A trapezoid narrower at the top, sent as the new geometry in several tests.
constexpr const char* kBoardPoints =
    R"({"top_left":{"x":0.25,"y":0.1},"top_right":{"x":0.75,"y":0.1},)"
    R"("bottom_right":{"x":0.8,"y":0.9},"bottom_left":{"x":0.2,"y":0.9}})";
// The same corners as the server writes them back, each number printed with 17 significant digits
// so it reads back to the same double: 0.1 becomes 0.10000000000000001, while 0.25 and 0.75 are
// exact in binary and keep their short form.
constexpr const char* kBoardPointsWritten =
    R"({"top_left":{"x":0.25,"y":0.10000000000000001},"top_right":{"x":0.75,"y":0.10000000000000001},)"
    R"("bottom_right":{"x":0.80000000000000004,"y":0.90000000000000002},)"
    R"("bottom_left":{"x":0.20000000000000001,"y":0.90000000000000002}})";

// Decodes the working preview's JPEG and returns its size, which is empty when the body is no
// picture. The tests take a changed size as the sign that a new geometry was applied to the
// current picture.
cv::Size WorkingPreviewSize(testing::ZoneApiClient& api) {
  const std::string jpeg = api.Get("/preview/working").body;
  const cv::Mat picture =
      cv::imdecode(std::vector<unsigned char>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
  return picture.size();
}

// With nothing selected, the geometry lives under the "unscoped" identity. A PUT answers with the
// points in their written form.
TEST(GeometryApi, WithoutSourceTheDefaultGeometryIsSetAndKept) {
  testing::ExampleStillSession run("geometry-none");
  ASSERT_TRUE(run.Start(""));
  EXPECT_EQ(run.api().Get("/api/source/geometry").body,
            std::string(R"({"source_type":"geometry","source_id":"unscoped","points":)") +
                kIdentityPoints + "}");
  const ApiReply set =
      run.api().Put("/api/source/geometry", std::string(R"({"points":)") + kBoardPoints + "}");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, std::string(R"({"points":)") + kBoardPointsWritten + "}");
  // Reading the same points after a restart shows they were saved to the data folder, not only
  // held in memory.
  ASSERT_TRUE(run.Restart());
  EXPECT_EQ(run.api().Get("/api/source/geometry").body,
            std::string(R"({"source_type":"geometry","source_id":"unscoped","points":)") +
                kBoardPointsWritten + "}");
}

// A PUT that names a source other than the selected one is stored in that source's profile, and
// the running picture stays as it was.
TEST(GeometryApi, CurrentSourceIsWarpedAtOnceAndOtherSourcesWait) {
  testing::ExampleStillSession run("geometry-current");
  ASSERT_TRUE(run.Start("example", "example-2"));
  const cv::Size before = WorkingPreviewSize(run.api());
  ASSERT_FALSE(before.empty());
  const std::string current = run.api().Get("/api/source/geometry").body;
  EXPECT_EQ(current.rfind(R"({"source_type":"example","source_id":"example-2","points":)", 0), 0u)
      << current;

  // The id holds escaped quotes, so finding the stored profile under ProfileKey("ndi", "Cam
  // \"1\"") checks that the id reaches the key unchanged.
  const std::string other = std::string(R"({"source_type":"ndi","source_id":"Cam \"1\"","points":)") +
                            kBoardPoints + "}";
  ASSERT_EQ(run.api().Put("/api/source/geometry", other).status, 200);
  EXPECT_EQ(run.api().Get("/api/source/geometry").body, current);
  EXPECT_EQ(WorkingPreviewSize(run.api()), before) << "another source's geometry waits";
  SourceConfiguration stored;
  // Loading the store directly shows that the other source's geometry was written to disk.
  ConfigStore(run.folder()).Load(stored);
  const ZoneProfile* profile = stored.FindProfile(ProfileKey("ndi", "Cam \"1\""));
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(profile->has_geometry);
  // An exact comparison holds because parsing the 17-digit written form gives back the same double
  // that 0.8 parses to.
  EXPECT_EQ(profile->corners.bottom_right.x, 0.8);

  // Naming the selected source is the same as naming none.
  const ApiReply set = run.api().Put(
      "/api/source/geometry", std::string(R"({"source_type":"example","source_id":"example-2",)") +
                                  R"("points":)" + kBoardPoints + "}");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_NE(WorkingPreviewSize(run.api()), before) << "the picture is warped again at once";
  EXPECT_NE(run.api().Get("/api/source/geometry").body.find(kBoardPointsWritten), std::string::npos);
}

// Unparsable JSON gets 400; every other refused body gets 422. A missing, extra or non-object
// corner set gets the same "required" detail.
TEST(GeometryApi, Refusals) {
  testing::ExampleStillSession run("geometry-refusals");
  ASSERT_TRUE(run.Start(""));
  const std::string corners = R"("top_right":{"x":1,"y":0},"bottom_right":{"x":1,"y":1},)"
                              R"("bottom_left":{"x":0,"y":1})";
  const std::string required =
      "Exactly top_left, top_right, bottom_right and bottom_left are required";
  const std::string identity = "Source identity requires source_type and source_id";
  // The last case lists the full frame's corners in the opposite turn. The shoelace sum gives an
  // area of -1 where the identity gives +1, yet the server refuses it as too small.
  const std::vector<testing::Refusal> cases = {
      {"{", 400, "Request body is not valid JSON"},
      {"[1]", 422, "Request body must be an object"},
      {"{}", 422, required},
      {R"({"points":[]})", 422, required},
      {R"({"points":{)" + corners + "}}", 422, required},
      {R"({"points":{"top_left":{"x":0,"y":0},"middle":{"x":0,"y":0},)" + corners + "}}", 422,
       required},
      {R"({"source_type":"ndi","points":)" + std::string(kBoardPoints) + "}", 422, identity},
      {R"({"source_type":"ndi","source_id":"","points":)" + std::string(kBoardPoints) + "}", 422,
       identity},
      {R"({"source_type":"ndi","source_id":7,"points":)" + std::string(kBoardPoints) + "}", 422,
       identity},
      {R"({"source_type":"ndi","points":{}})", 422, identity},
      {R"({"points":{"top_left":{"x":0,"y":0,"z":0},)" + corners + "}}", 422,
       "top_left must contain exactly x and y"},
      {R"({"points":{"top_left":{"x":"0","y":0},)" + corners + "}}", 422,
       "top_left.x must be numeric"},
      {R"({"points":{"top_left":{"x":0,"y":null},)" + corners + "}}", 422,
       "top_left.y must be numeric"},
      {R"({"points":{"top_left":{"x":1.5,"y":0},)" + corners + "}}", 422,
       "top_left.x must be between 0 and 1"},
      {R"({"points":{"top_left":{"x":0,"y":0},"top_right":{"x":0,"y":1},)"
       R"("bottom_right":{"x":1,"y":1},"bottom_left":{"x":1,"y":0}}})",
       422, "Geometry area is too small"},
  };
  // Sends each body as a PUT and checks the status and detail given for it.
  testing::ExpectRefusals(
      cases, [&](const std::string& body) { return run.api().Put("/api/source/geometry", body); });
  // Both members null count as no identity.
  EXPECT_EQ(run.api()
                .Put("/api/source/geometry", R"({"source_type":null,"source_id":null,"points":)" +
                                                 std::string(kBoardPoints) + "}")
                .status,
            200);

  // After the folder is broken, the next save cannot be written. The refusal is the detail the
  // helper builds for zone_store.json in that folder.
  testing::BreakDataFolder(run.folder());
  EXPECT_EQ(run.api()
                .Put("/api/source/geometry", std::string(R"({"points":)") + kIdentityPoints + "}")
                .body,
            testing::BrokenFolderDetail(run.folder(), "zone_store.json"));
  EXPECT_NE(run.api().Get("/api/source/geometry").body.find(kBoardPointsWritten), std::string::npos)
      << "a failed save keeps the geometry in force";
}

}  // namespace
}  // namespace tessvark
