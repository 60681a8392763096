#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/zone_geometry.h"
#include "session/ocr_zone.h"

namespace tessvark {

// The Example clip's board as the program sets it up from its factory defaults: the zones of
// "example-1" on the straightened board and the board's four corners on the picture.
struct ExampleBoard {
  std::vector<OcrZone> zones;
  SourceGeometry geometry;
};

// Read from the factory-defaults document at `path`; false with `error` set when it cannot be.
bool LoadExampleBoard(const std::string& path, ExampleBoard& board, std::string& error);

// The zones moved from the board straightened by `geometry` onto a picture of `picture` size as
// sent, each the rectangle around its field: what an operator draws who sets no corners.
std::vector<OcrZone> ZonesOnPictureAsSent(std::vector<OcrZone> zones, const SourceGeometry& geometry,
                                          const cv::Size& picture);

}  // namespace tessvark
