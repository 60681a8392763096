#include "app/paced_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessvark {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Requests at given times (ms): which of them open.
TEST(PacedOpenerTest, OpensAtMostOncePerSpacingAndNeverLater) {
  struct Case {
    const char* what;
    std::vector<int> requests_at_ms;
    std::vector<int> opened_at_ms;
  };
  const Case cases[] = {
      {"the first request opens at once", {0}, {0}},
      {"the two clicks of a double click open one tab", {0, 300}, {0}},
      {"requests a spacing apart each open", {0, 1000, 2500}, {0, 1000, 2500}},
      {"a flood opens once per spacing", {0, 10, 20, 990, 1000, 1500, 1999, 2000}, {0, 1000, 2000}},
      {"the spacing counts from the last opening, not from the last request",
       {0, 900, 1000, 1900, 2100}, {0, 1000, 2100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Time now{};
    std::vector<int> opened;
    PacedOpener opener(
        [&] {
          opened.push_back(static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(now - Time{}).count()));
        },
        1000ms, [&] { return now; });
    for (const int at_ms : c.requests_at_ms) {
      now = Time{} + std::chrono::milliseconds(at_ms);
      opener.Request();
    }
    EXPECT_EQ(opened, c.opened_at_ms);
  }
}

}  // namespace
}  // namespace tessvark
