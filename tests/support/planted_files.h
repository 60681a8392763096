#pragma once

#include <unistd.h>

#include <functional>
#include <string>

namespace tessvark::testing {

// Something put in the place of a file or folder the program uses, and what the program says of
// it, for tables of such cases.
struct Plant {
  const char* what;
  std::function<bool()> plant;  // false: this row cannot be planted here
  std::string problem;
};

// Gives a file, folder or link to another user (nobody), as if that user had made it. Only root
// can; false otherwise, so that rows which need it are left out.
inline bool GiveToAnotherUser(const std::string& path) {
  return geteuid() == 0 && lchown(path.c_str(), 65534, 65534) == 0;
}

}  // namespace tessvark::testing
