#pragma once

#include <opencv2/core.hpp>

namespace tessvark {

// Whether nothing in a whole picture is lit: a camera, cable or switcher glitch that blacks out a
// frame or two, or a feed gone black. A zone of such a picture shows the board's background, yet
// the board did not go blank. An 8-bit picture of any number of channels; an empty one is not
// dark (it is no picture).
bool PictureIsDark(const cv::Mat& picture);

}  // namespace tessvark
