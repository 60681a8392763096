#pragma once

#include <httplib.h>

#include "tests/support/wait_until.h"

namespace tessvark::testing {

// Gives a test's HTTP client the tests' patience as its time-outs in place of the library's five
// seconds: a loaded machine may take that long over a request that works, and a time-out must
// only ever mark a failure.
inline httplib::Client& WithPatience(httplib::Client& client) {
  client.set_connection_timeout(kPatience);
  client.set_read_timeout(kPatience);
  client.set_write_timeout(kPatience);
  return client;
}

}  // namespace tessvark::testing
