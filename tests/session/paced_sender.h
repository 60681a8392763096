#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tessvark::testing {

// A live sender: calls `send` (which hands the session the picture in force) every 40 ms until it
// is stopped, so that the frame path always has a fresh picture, as from a camera. The pause only
// paces the frames; tests wait on what reaches vMix, never on time passing.
class PacedSender {
 public:
  explicit PacedSender(std::function<void()> send)
      : thread_([this, send = std::move(send)] {
          while (!stop_) {
            send();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
          }
        }) {}
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;
  ~PacedSender() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessvark::testing
