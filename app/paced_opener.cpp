/*
 * Request reads the clock once and opens when nothing has opened yet or a full spacing has passed
 * since the last opening.
 */
#include "app/paced_opener.h"

#include <utility>

namespace tessvark {

PacedOpener::PacedOpener(std::function<void()> open, std::chrono::milliseconds spacing,
                         Clock now)
    : open_(std::move(open)), spacing_(spacing), now_(std::move(now)) {}

void PacedOpener::Request() {
  const auto now = now_();
  if (opened_ && now - last_opened_ < spacing_) return;
  opened_ = true;
  last_opened_ = now;
  open_();
}

}  // namespace tessvark
