#pragma once

#include <chrono>
#include <functional>

namespace tessvark {

// Opens the interface at most once per `spacing`, whoever asks: a panel that floods Activate, a
// menu click, SIGUSR1. A request within the spacing of the last opening is answered by that
// opening, which the asker has just been shown: the two clicks of a double click open one tab.
class PacedOpener {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  PacedOpener(std::function<void()> open, std::chrono::milliseconds spacing,
              Clock now = std::chrono::steady_clock::now);

  // Opens now unless the last opening was less than the spacing ago.
  void Request();

 private:
  std::function<void()> open_;
  std::chrono::milliseconds spacing_;
  Clock now_;
  bool opened_ = false;  // whether anything was opened yet
  std::chrono::steady_clock::time_point last_opened_{};
};

}  // namespace tessvark
