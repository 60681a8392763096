#pragma once

#include "ocr/image_threads.h"
#include "platform/picture_buffers.h"

namespace tessvark {

// OpenCV works on the calling thread and picture buffers are reused, as in the program.
inline bool SetUpAsTheProgram() {
  KeepImageWorkOnCallingThread();
  KeepPictureBuffersForReuse();
  return true;
}

}  // namespace tessvark
