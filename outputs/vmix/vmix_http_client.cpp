/*
 * Makes one HTTP/1.1 GET to vMix over a fresh TCP connection and returns status, body, elapsed
 * time and an error text instead of throwing. VmixHttpGet normalises the typed host, then
 * RunExchange connects, sends the request and lets ReceiveAnswer fill an Exchange buffer until the
 * peer closes, the declared Content-Length has arrived or the byte cap is reached. ParseAnswer
 * then splits off the status line and body. Every step shares one deadline counted from the call's
 * start, and a non-null stop flag is checked between reads.
 */
#include "outputs/vmix/vmix_http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "core/text.h"
#include "platform/tcp_connection.h"

namespace tessvark {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked for per read, held in a stack buffer inside ReceiveAnswer.
constexpr std::size_t kReceiveChunk = 4096;

// Leading white space, an optional sign, then digits up to the first other byte.
bool ReadLeadingInt(std::string_view text, std::int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 0x09 && text[i] <= 0x0D))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stops once the magnitude passes 2^31, so the int64 never overflows; exactly 2^31 is let
    // through so "-2147483648" can still be negated to the int32 minimum.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  // No digits at all, as in "" or "+", is a failure; bytes after the digits are ignored, so
  // "8088/x" gives 8088.
  if (i == digits_start) return false;
  if (negative) value = -value;
  // "2147483648" survives the loop but is rejected here, since only its negative fits.
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

// A null flag means the caller cannot stop the request, only the deadline can.
bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load();
}

// One answer in progress: the cap on header and body together, the bytes so far, and whether the
// answer was found to exceed the cap.
struct Exchange {
  std::size_t max_bytes = kVmixAnswerBytes;
  std::string buffer;
  bool too_large = false;
};

// Reads until the peer closes, the declared length has arrived, or the cap is reached.
// Returns an error text for a stop or the deadline; empty otherwise.
std::string ReceiveAnswer(TcpConnection& connection, Clock::time_point deadline,
                          const std::atomic<bool>* stop, Exchange& exchange) {
  std::string& buffer = exchange.buffer;
  const std::size_t max_bytes = exchange.max_bytes;
  char chunk[kReceiveChunk];
  while (buffer.size() < max_bytes) {
    if (Stopped(stop)) return "stopped";
    if (Clock::now() >= deadline) return "timed out";
    std::size_t received = 0;
    const TcpConnection::Read read = connection.ReadSome(chunk, sizeof chunk, deadline, received);
    if (read == TcpConnection::Read::kEnd) break;
    // No data yet: the loop goes round to check the stop flag and deadline again, which is how a
    // stop ends a wait.
    if (read == TcpConnection::Read::kNothingYet) continue;
    // A chunk that would overflow the cap marks the answer too large at once, even if the peer
    // would have closed right after.
    if (buffer.size() + received > max_bytes) {
      exchange.too_large = true;
      return std::string();
    }
    buffer.append(chunk, received);
    const std::size_t header_end = buffer.size() >= 4 ? buffer.find("\r\n\r\n") : std::string::npos;
    if (header_end == std::string::npos) continue;
    const std::string_view header(buffer.data(), header_end);
    // A header shorter than the 15 bytes of "Content-Length:" cannot hold it.
    if (header.size() < 15) continue;
    std::size_t at = header.find("Content-Length:");
    // Only these two spellings are matched; with any other, or none, reading goes on until the
    // peer closes or the cap is hit.
    if (at == std::string_view::npos) at = header.find("content-length:");
    if (at == std::string_view::npos) continue;
    std::size_t line_end = header.find("\r\n", at);
    if (line_end == std::string_view::npos) line_end = header.size();
    const std::string value = TrimAsciiWhitespace(header.substr(at + 15, line_end - at - 15));
    // Ten digits is the most a 32-bit length needs; longer or empty values are passed over like a
    // missing header.
    if (value.empty() || value.size() > 10) continue;
    std::uint64_t length = 0;
    bool digits = true;
    for (const char c : value) {
      if (c < '0' || c > '9') digits = false;
      else length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || length > 0xFFFFFFFFull) continue;
    // A declared body longer than the whole cap cannot fit, so the answer is rejected before its
    // body arrives.
    if (length > max_bytes) {
      exchange.too_large = true;
      return std::string();
    }
    // Done once header, blank line and body are in: with header_end 100 and length 50 that is 154
    // bytes; any extra bytes stay in the buffer.
    if (buffer.size() >= header_end + 4 + length) break;
  }
  // Filled exactly to the cap: one zero-wait read of a single byte tells whether more was coming;
  // an answer of exactly the cap that then ends is accepted.
  if (!exchange.too_large && buffer.size() == max_bytes) {
    char extra = 0;
    std::size_t count = 0;
    if (connection.ReadSome(&extra, 1, 0, count) == TcpConnection::Read::kData) {
      exchange.too_large = true;
    }
  }
  return std::string();
}

void ParseAnswer(const std::string& buffer, VmixHttpResult& result) {
  const std::size_t header_end = buffer.find("\r\n\r\n");
  if (header_end == std::string::npos) {
    // Reading ends before the deadline only when the peer closed (or reset) the connection.
    result.error = kVmixClosedTheConnection;
    return;
  }
  // The status line runs to the first CRLF; for "HTTP/1.1 200 OK" the first space is at 8 and the
  // number read after it is 200.
  const std::string_view status_line = std::string_view(buffer).substr(0, buffer.find("\r\n"));
  const std::size_t space = status_line.find(' ');
  std::int32_t status = 0;
  if (space == std::string_view::npos || !ReadLeadingInt(status_line.substr(space + 1), status)) {
    result.error = kVmixNotWellFormed;
    return;
  }
  result.status = status;
  // The body is kept even for a non-2xx status.
  result.body = buffer.substr(header_end + 4);
  if (status < 200 || status > 299) {
    // "HTTP/1.1 404 Not Found" gives "HTTP Error 404: Not Found"; a bare "HTTP/1.1 500" gives
    // "HTTP Error 500".
    result.error = "HTTP Error " + std::to_string(status);
    const std::size_t second = status_line.find(' ', space + 1);
    if (second != std::string_view::npos && second + 1 < status_line.size()) {
      result.error += ": ";
      result.error += status_line.substr(second + 1);
    }
  }
}

// The error text of a connection step that did not succeed.
const char* ConnectionError(TcpStatus status) {
  // Only called with a status other than kOk; every status not named here is reported as a refused
  // connection.
  switch (status) {
    case TcpStatus::kStopped: return "stopped";
    case TcpStatus::kTimedOut: return "timed out";
    case TcpStatus::kUnreachable: return kVmixHostNotFound;
    default: return kVmixConnectionRefused;
  }
}

// Everything after normalising the host; `result` carries the outcome.
void RunExchange(const VmixHostAddress& address, std::string_view path, Clock::time_point t0,
                 double timeout_seconds, const std::atomic<bool>* stop, std::size_t max_answer_bytes,
                 VmixHttpResult& result) {
  // Counted from t0, taken before the host was normalised, so the whole call stays within
  // timeout_seconds.
  const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  TcpConnection connection;
  const TcpStatus connected = connection.Connect(address.host, address.port, deadline, stop);
  if (connected != TcpStatus::kOk) {
    result.error = ConnectionError(connected);
    return;
  }

  std::string request = "GET ";
  request.append(path);
  request += " HTTP/1.1\r\nHost: ";
  // After normalising, a host with a colon can only be an IPv6 address, so it is bracketed again:
  // "[fe80::1]:8088" is sent as Host: [fe80::1]:8088.
  request += address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  request += ":" + std::to_string(address.port);
  // Connection: close makes the peer's close mark the end of an answer that declares no length.
  request += "\r\nAccept: application/xml,text/xml,*/*\r\nConnection: close\r\n\r\n";
  const TcpStatus sent = connection.SendAll(request, deadline, stop);
  if (sent != TcpStatus::kOk) {
    result.error = ConnectionError(sent);
    return;
  }

  Exchange exchange;
  exchange.max_bytes = max_answer_bytes;
  const std::string receive_error = ReceiveAnswer(connection, deadline, stop, exchange);
  // A stop or the deadline is reported before an oversize answer, and either skips parsing.
  if (!receive_error.empty()) {
    result.error = receive_error;
    return;
  }
  if (exchange.too_large) {
    result.error = kVmixResponseTooLarge;
    return;
  }
  ParseAnswer(exchange.buffer, result);
}

}  // namespace

VmixHostAddress NormalizeVmixHost(std::string_view raw, std::int32_t default_port) {
  VmixHostAddress address;
  std::string text = TrimAsciiWhitespace(raw);
  if (text.size() > 6 && text.compare(0, 7, "http://") == 0) {
    text.erase(0, 7);
  } else if (text.size() > 7 && text.compare(0, 8, "https://") == 0) {
    text.erase(0, 8);
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) {
    address.error = "vMix host is required";
    return address;
  }
  std::int32_t port = default_port;
  bool port_ok = true;
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
      address.error = kVmixInvalidHost;
      return address;
    }
    // "[]" yields an empty host, rejected below.
    address.host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') {
      port_ok = ReadLeadingInt(std::string_view(text).substr(close + 2), port);
    }
  } else {
    const std::size_t colons = static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'));
    // Two or more colons without brackets is a bare IPv6 address, which must be bracketed to carry
    // a port.
    if (colons >= 2) {
      address.error = kVmixInvalidHost;
      return address;
    }
    if (colons == 1) {
      const std::size_t colon = text.find(':');
      address.host = text.substr(0, colon);
      // "host:" has no digits and fails; "host:8088x" reads 8088.
      port_ok = ReadLeadingInt(std::string_view(text).substr(colon + 1), port);
    } else {
      address.host = text;
    }
  }
  // The default port is checked too, so a default of 0 with no port typed fails; the host is
  // cleared so a failed address carries none.
  if (!port_ok || port < 1 || port > 65535 || address.host.empty()) {
    address.host.clear();
    address.error = kVmixInvalidHost;
    return address;
  }
  address.port = port;
  address.ok = true;
  return address;
}

VmixHttpResult VmixHttpGet(std::string_view host, std::int32_t port, std::string_view path,
                           double timeout_seconds, const std::atomic<bool>* stop, std::size_t max_answer_bytes) {
  const auto t0 = Clock::now();
  VmixHttpResult result;
  const VmixHostAddress address = NormalizeVmixHost(host, port);
  if (!address.ok) {
    result.error = address.error;
  } else {
    RunExchange(address, path, t0, timeout_seconds, stop, max_answer_bytes, result);
  }
  // Set on every path, even an invalid host; nanoseconds divided by 1e6 keep fractions of a
  // millisecond.
  result.elapsed_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e6;
  return result;
}

}  // namespace tessvark
