/*
 * Builds the Example clip's board from the factory defaults and moves its zones off the
 * straightened board onto the picture as sent. LoadExampleBoard merges the defaults into an empty
 * configuration and takes the "example-1" profile's zone list and corners. ZonesOnPictureAsSent
 * plans the warp for that geometry, maps the planned board's corners back to the picture's
 * corners, and replaces each zone by the picture fractions of the box around its mapped corners.
 */
#include "example_board.h"

#include <opencv2/imgproc.hpp>

#include "session/zone_book.h"
#include "settings/config_store.h"

namespace tessvark {

bool LoadExampleBoard(const std::string& path, ExampleBoard& board, std::string& error) {
  // Merging the defaults reads no file of the store's own folder.
  ConfigStore store(std::filesystem::temp_directory_path());
  SourceConfiguration configuration;
  if (!store.ApplyFactoryDefaults(configuration, path, error)) return false;
  const ZoneProfile* profile = configuration.FindProfile(ProfileKey("example", "example-1"));
  // A profile without geometry has no corners to place the zones, so it fails like a missing one.
  if (profile == nullptr || !profile->has_geometry) {
    error = "the factory defaults hold no Example board";
    return false;
  }
  board.zones = ParseOcrZoneList(profile->zones);
  board.geometry = GeometryOfCorners(profile->corners);
  return true;
}

std::vector<OcrZone> ZonesOnPictureAsSent(std::vector<OcrZone> zones, const SourceGeometry& geometry,
                                          const cv::Size& picture) {
  const SourceWarpPlan plan = PlanSourceWarp(picture.width, picture.height, geometry);
  cv::Point2f board_corners[4];
  cv::Point2f picture_corners[4];
  for (int i = 0; i < 4; ++i) {
    board_corners[i] = cv::Point2f(static_cast<float>(plan.destination_corners[i].x),
                                   static_cast<float>(plan.destination_corners[i].y));
    picture_corners[i] = cv::Point2f(static_cast<float>(plan.source_corners[i].x),
                                     static_cast<float>(plan.source_corners[i].y));
  }
  // Board corners are the source and picture corners the destination, so this maps
  // straightened-board pixels back onto the picture.
  const cv::Mat to_picture = cv::getPerspectiveTransform(board_corners, picture_corners);
  for (OcrZone& zone : zones) {
    // Zone fractions times the planned output size give board pixels: x 0.25 on a 1280-wide output
    // is 320.
    const std::vector<cv::Point2d> on_board = {
        {zone.x * plan.output_width, zone.y * plan.output_height},
        {(zone.x + zone.width) * plan.output_width, zone.y * plan.output_height},
        {(zone.x + zone.width) * plan.output_width, (zone.y + zone.height) * plan.output_height},
        {zone.x * plan.output_width, (zone.y + zone.height) * plan.output_height}};
    std::vector<cv::Point2d> on_picture;
    cv::perspectiveTransform(on_board, on_picture, to_picture);
    // A warped rectangle is in general a quadrilateral, so its enclosing box in whole pixels
    // stands in for it.
    const cv::Rect2d box = cv::boundingRect(std::vector<cv::Point2f>(on_picture.begin(), on_picture.end()));
    zone.x = box.x / picture.width;
    zone.y = box.y / picture.height;
    zone.width = box.width / picture.width;
    zone.height = box.height / picture.height;
  }
  return zones;
}

}  // namespace tessvark
