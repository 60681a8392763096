#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessvark {

struct VmixHostAddress {
  std::string host;
  std::int32_t port = 0;
  bool ok = false;
  std::string error;
};

struct VmixHttpResult {
  std::int32_t status = 0;
  std::string body;
  // Empty on success, which implies a status from 200 to 299.
  std::string error;
  double elapsed_ms = 0.0;
};

// The error of an exchange whose answer ended before its header block was complete.
inline constexpr char kVmixClosedTheConnection[] = "vMix closed the connection";
// The errors of an answer that came but cannot be used: longer than asked for, or not HTTP.
inline constexpr char kVmixResponseTooLarge[] = "response too large";
inline constexpr char kVmixNotWellFormed[] = "not well-formed";
// The errors of a host that takes no connections or cannot be reached at all.
inline constexpr char kVmixConnectionRefused[] = "Connection refused";
inline constexpr char kVmixHostNotFound[] = "vMix host was not found";
inline constexpr char kVmixInvalidHost[] = "Invalid vMix host";

// How much of an answer (header block and body) is read: the SetText replies, the host test, the
// input listing and the network search's probes need little.
inline constexpr std::size_t kVmixAnswerBytes = 1048576;
// The sender's read-back of vMix's document, which a production with long lists makes several MB.
inline constexpr std::size_t kVmixReadBackBytes = 8 * kVmixAnswerBytes;

// Turns what a user typed ("http://host:port/", "[v6]:port", " host ") into host and port.
VmixHostAddress NormalizeVmixHost(std::string_view text, std::int32_t default_port);

// One HTTP/1.1 GET on a fresh connection, all within `timeout_seconds`; an answer longer than
// `max_answer_bytes` is "response too large". A stop flag that becomes true ends the call with
// "stopped" within one 100 ms poll slice. Never throws; every failure is an error text. Safe to
// call from any number of threads.
VmixHttpResult VmixHttpGet(std::string_view host, std::int32_t port, std::string_view path,
                           double timeout_seconds, const std::atomic<bool>* stop,
                           std::size_t max_answer_bytes = kVmixAnswerBytes);

}  // namespace tessvark
