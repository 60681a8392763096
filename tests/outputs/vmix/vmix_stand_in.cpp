/*
 * Emulates a small HTTP control server on a loopback port for tests. An accept thread starts one
 * thread per connection; each thread reads a request head, parses its query and treats it either
 * as a SetText call or as a request for the XML document. Every connection gets an arrival number,
 * and CarryOutInOrder applies writes and takes document snapshots strictly in arrival order, even
 * when threads finish reading out of order. Queued or default behaviours shape each answer:
 * delays, holds, late writes and malformed or cut-short replies. All shared state sits under
 * mutex_, with changed_ as the wake-up signal, and Stop joins every thread.
 */
#include "vmix_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/wait_until.h"

namespace tessvark::test {
namespace {

// Poll and sleep slice; it bounds how long any loop takes to notice that stop_ or listening_ has
// changed.
constexpr int kSliceMs = 20;
// Reading stops once the buffer reaches this size even without a blank line; such a request is
// then treated like one with no complete head.
constexpr std::size_t kMaxRequestBytes = 65536;

// Only these four characters are escaped and apostrophes pass through, so attributes built from
// this must stay double-quoted.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The -1 result lets DecodeQueryPart leave a malformed escape as literal text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Form-style decoding: "a+b%41" becomes "a bA"; a '%' without two hex digits after it, as in "%4G"
// or a trailing "%4", is copied as is.
std::string DecodeQueryPart(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on '&' and then at the first '=', so "a=1&b=x=y" gives a→1 and b→x=y. Pairs without '='
// are dropped, and emplace keeps the first value of a repeated key. The <= bound makes an empty
// query or a trailing '&' run once on an empty pair, which is then dropped.
std::map<std::string, std::string> DecodeQuery(const std::string& query) {
  std::map<std::string, std::string> parameters;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      parameters.emplace(DecodeQueryPart(pair.substr(0, equals)), DecodeQueryPart(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return parameters;
}

// Sends until all bytes are out and retries on EINTR; any other error or a zero return gives up
// silently. MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      if (count < 0 && errno == EINTR) continue;
      return;
    }
    sent += static_cast<std::size_t>(count);
  }
}

// An empty reason gives "HTTP/1.1 204\r\n" with no trailing space.
std::string StatusLine(const StandInBehaviour& behaviour) {
  std::string line = "HTTP/1.1 " + std::to_string(behaviour.status);
  if (!behaviour.reason.empty()) line += " " + behaviour.reason;
  return line + "\r\n";
}

// Whether vMix did what a SetText so answered asks: it answered success, or began to.
bool CarriesOut(const StandInBehaviour& behaviour) {
  // Only 2xx statuses in these three modes write the field; every other mode, such as kNeverAnswer
  // or kRaw, leaves it untouched whatever the status.
  const bool success = behaviour.status >= 200 && behaviour.status <= 299;
  return success && (behaviour.mode == StandInMode::kAnswer || behaviour.mode == StandInMode::kNoContentLength ||
                     behaviour.mode == StandInMode::kCloseBeforeHeaders);
}

// An empty reference never matches, so an empty Input parameter cannot pick an input whose number
// or title is empty.
bool Names(const StandInInput& input, const std::string& reference) {
  return !reference.empty() && (input.key == reference || input.number == reference || input.title == reference);
}

}  // namespace

// The title appears both as an attribute and as leading element text. Each text field carries its
// position in text_fields as its index. When text_of is empty, every <text> element is empty. A
// <list> is written only for inputs that have list items.
std::string MakeVmixApiDocument(
    const std::string& version, const std::string& edition, const std::string& computer_name,
    const std::vector<StandInInput>& inputs,
    const std::function<std::string(const StandInInput&, const std::string& field)>& text_of) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<vmix><version>" + XmlEscape(version) +
                    "</version><edition>" + XmlEscape(edition) + "</edition>";
  if (!computer_name.empty()) xml += "<computerName>" + XmlEscape(computer_name) + "</computerName>";
  xml += "<inputs>";
  for (const StandInInput& input : inputs) {
    xml += "<input key=\"" + XmlEscape(input.key) + "\" number=\"" + XmlEscape(input.number) + "\" type=\"" +
           XmlEscape(input.type) + "\" title=\"" + XmlEscape(input.title) + "\">" + XmlEscape(input.title);
    for (std::size_t i = 0; i < input.text_fields.size(); ++i) {
      const std::string& field = input.text_fields[i];
      xml += "<text index=\"" + std::to_string(i) + "\" name=\"" + XmlEscape(field) + "\">" +
             (text_of ? XmlEscape(text_of(input, field)) : std::string()) + "</text>";
    }
    if (!input.list_items.empty()) {
      xml += "<list>";
      for (const std::string& item : input.list_items) xml += "<item>" + XmlEscape(item) + "</item>";
      xml += "</list>";
    }
    xml += "</input>";
  }
  xml += "</inputs></vmix>";
  return xml;
}

// Only stores the settings; no socket exists until Start. A port of 0 is replaced by the kernel's
// choice once Listen runs.
VmixStandIn::VmixStandIn(std::string address, int port) : address_(std::move(address)), port_(port) {}

VmixStandIn::~VmixStandIn() {
  Stop();
}

// stop_ and listening_ are raised and the accept thread is launched only after the socket is
// bound; on failure error holds the reason and no thread is started.
bool VmixStandIn::Start(std::string& error) {
  if (!Listen(error)) return false;
  stop_ = false;
  listening_ = true;
  accept_thread_ = std::thread(&VmixStandIn::AcceptLoop, this);
  return true;
}

bool VmixStandIn::Listen(std::string& error) {
  sockaddr_storage bound{};
  socklen_t bound_length = 0;
  in_addr v4{};
  if (address_ == "::1") {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port_));
    v6->sin6_addr = in6addr_loopback;
    bound_length = sizeof(sockaddr_in6);
  } else if (inet_pton(AF_INET, address_.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) {
    auto* v4_bound = reinterpret_cast<sockaddr_in*>(&bound);
    v4_bound->sin_family = AF_INET;
    v4_bound->sin_port = htons(static_cast<std::uint16_t>(port_));
    v4_bound->sin_addr = v4;
    bound_length = sizeof(sockaddr_in);
  } else {
    error = "the stand-in only listens on a loopback address (127.0.0.0/8 or ::1)";
    return false;
  }
  listen_fd_ = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  const int yes = 1;
  // Lets a later OpenPort rebind the same port while earlier connections linger in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&bound), bound_length) != 0 ||
      listen(listen_fd_, 128) != 0) {
    error = std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // Reads the bound port back, so a requested port 0 becomes the actual ephemeral port and later
  // reopens reuse it.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return true;
}

void VmixStandIn::Stop() {
  {
    // Under the lock, so that a waiting answer cannot miss the wake-up between its check and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The port is closed, which joins the accept thread, before connections_ is taken, so no new
  // connection can be appended afterwards.
  ClosePort();
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  // Joined outside the lock, because each connection thread still takes mutex_ on its way out.
  for (Connection& connection : connections) connection.thread.join();
}

// Clearing listening_ makes AcceptLoop exit within one poll slice. It is joined before the socket
// closes, so it never polls a closed descriptor. Connections already accepted keep running.
void VmixStandIn::ClosePort() {
  listening_ = false;
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
}

// Reopens on the port recorded by the last Listen. With a reset text, every declared field is
// created if it is missing, and every stored field is set to that text with a fresh write number,
// so it counts as newest in DocumentNow. Returns false without detail if binding fails.
bool VmixStandIn::OpenPort(const std::optional<std::string>& reset) {
  if (reset) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StandInInput& input : inputs_) {
      for (const std::string& field : input.text_fields) fields_.try_emplace({input.key, field});
    }
    for (auto& [key, shown] : fields_) {
      // History gains the reset text only when the text changes or when the field has never shown
      // anything, so a newly created field starts with the reset text as its first entry.
      if (shown.text != *reset || shown.shown.empty()) shown.shown.push_back(*reset);
      shown.text = *reset;
      shown.written = ++writes_;
    }
  }
  std::string error;
  if (!Listen(error)) return false;
  listening_ = true;
  accept_thread_ = std::thread(&VmixStandIn::AcceptLoop, this);
  return true;
}

// An operator-style edit: form_ is not applied, no redundancy is reported and nothing is added to
// calls_; an input that no declared input names is still added to named_inputs_.
void VmixStandIn::EditField(const std::string& input, const std::string& field, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteField(SetTextCall{input, field, text}, nullptr, false);
}

// A fixed document replaces DocumentNow for API answers until SetInputs clears it.
void VmixStandIn::SetApiDocument(std::string xml) {
  std::lock_guard<std::mutex> lock(mutex_);
  api_document_ = std::move(xml);
}

void VmixStandIn::SetInputs(std::vector<StandInInput> inputs, std::string computer_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_ = std::move(inputs);
  computer_name_ = std::move(computer_name);
  api_document_.reset();
}

// kSetText sets only the SetText default, kOther only the other default, and any other value sets
// both; the behaviour is copied for the first and moved for the second.
void VmixStandIn::SetDefaultBehaviour(StandInBehaviour behaviour, StandInRequests requests) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requests != StandInRequests::kOther) default_set_text_ = behaviour;
  if (requests != StandInRequests::kSetText) default_other_ = std::move(behaviour);
}

// form_ rewrites the value of SetText requests before it is stored: a form that upper-cases text
// would store "ABC" for Value=abc.
void VmixStandIn::SetTextForm(std::function<std::string(const std::string& field, const std::string& text)> form) {
  std::lock_guard<std::mutex> lock(mutex_);
  form_ = std::move(form);
}

// One-way: once set, every held answer, present or future, goes ahead; nothing clears the flag.
void VmixStandIn::ReleaseHeldAnswers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_released_ = true;
  }
  changed_.notify_all();
}

// Each queued behaviour is used by exactly one request, chosen in push order by NextBehaviour.
void VmixStandIn::PushBehaviour(StandInBehaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(std::move(behaviour));
}

// Looks up the exact reference used when writing: a field written under the number "1" is not
// found under the input's key. nullopt means the field was never written or reset.
std::optional<std::string> VmixStandIn::Field(const std::string& input, const std::string& field) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = fields_.find({input, field});
  if (found == fields_.end()) return std::nullopt;
  return found->second.text;
}

std::vector<std::string> VmixStandIn::Shown(const std::string& input, const std::string& field) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = fields_.find({input, field});
  if (found == fields_.end()) return {};
  return found->second.shown;
}

// Waits up to kPatience until every accepted connection has been carried out, or Stop runs, so
// that all calls that have arrived are listed; returns whatever is present even on timeout.
std::vector<SetTextCall> VmixStandIn::SetTextCalls() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, testing::kPatience, [this] { return carried_out_ == arrivals_ || stop_; });
  return calls_;
}

std::vector<std::string> VmixStandIn::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t VmixStandIn::RequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::size_t VmixStandIn::SetTextRequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_text_requests_;
}

std::size_t VmixStandIn::LateTextCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return late_texts_;
}

// High-water mark of active_connections_, which rises at accept and falls just before each answer
// is sent.
int VmixStandIn::MaxConcurrentConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_connections_;
}

std::size_t VmixStandIn::AnsweredSetTextCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_set_texts_;
}

// Like the other waits, returns false when the timeout passes before the count is reached.
bool VmixStandIn::WaitForAnsweredSetTexts(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return answered_set_texts_ >= count; });
}

bool VmixStandIn::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool VmixStandIn::WaitForSetTextRequests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return set_text_requests_ >= count; });
}

// Takes the first queued entry that is kAny or matches the request kind: with a queue of [kOther,
// kSetText], a SetText request takes the second and leaves the first. The defaults are returned as
// copies and are never used up.
StandInBehaviour VmixStandIn::NextBehaviour(bool set_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto next = std::find_if(queued_.begin(), queued_.end(), [set_text](const StandInBehaviour& queued) {
    return queued.applies_to == StandInRequests::kAny ||
           (queued.applies_to == StandInRequests::kSetText) == set_text;
  });
  if (next == queued_.end()) return set_text ? default_set_text_ : default_other_;
  StandInBehaviour behaviour = std::move(*next);
  queued_.erase(next);
  return behaviour;
}

// A fixed delay unless the maximum is above the minimum; in that case the value is drawn uniformly
// from [delay_ms, delay_max_ms] inclusive, under the lock because random_ is shared by all
// connection threads.
int VmixStandIn::DelayOf(const StandInBehaviour& behaviour) {
  if (behaviour.delay_max_ms <= behaviour.delay_ms) return behaviour.delay_ms;
  std::lock_guard<std::mutex> lock(mutex_);
  return std::uniform_int_distribution<int>(behaviour.delay_ms, behaviour.delay_max_ms)(random_);
}

// Each pass first reaps finished connections. stable_partition keeps running ones at the front,
// and finished ones are joined outside the lock. The pass then polls for one slice so that stop_
// and listening_ are rechecked.
void VmixStandIn::AcceptLoop() {
  while (!stop_ && listening_) {
    std::vector<Connection> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto done = std::stable_partition(connections_.begin(), connections_.end(),
                                              [](const Connection& connection) { return !*connection.done; });
      std::move(done, connections_.end(), std::back_inserter(ended));
      connections_.erase(done, connections_.end());
    }
    for (Connection& connection : ended) connection.thread.join();
    pollfd entry{listen_fd_, POLLIN, 0};
    if (poll(&entry, 1, kSliceMs) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_connections_;
    if (active_connections_ > max_connections_) max_connections_ = active_connections_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The arrival number is taken under the same lock as the push, so numbers start at 1 and
    // follow accept order, matching the carried_out_ + 1 lookups.
    connections_.push_back(Connection{std::thread([this, fd, arrival = ++arrivals_, done] {
                                        ServeConnection(fd, arrival);
                                        *done = true;
                                      }),
                                      done});
  }
}

// True when the client closed its side; false when the stand-in stops first.
bool VmixStandIn::WaitUntilClientGoes(int fd) {
  char scratch[512];
  while (!stop_) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kSliceMs) <= 0) continue;
    const ssize_t count = recv(fd, scratch, sizeof scratch, 0);
    // A receive error counts as the client leaving, just like an orderly close; any incoming bytes
    // are discarded.
    if (count <= 0) return true;
  }
  return false;
}

// Runs with mutex_ held. Inputs known only from SetText calls are added with type "GT", their
// reference as both key and title, and an empty number.
std::string VmixStandIn::DocumentNow() {
  std::vector<StandInInput> inputs = inputs_;
  for (const auto& [reference, fields] : named_inputs_) inputs.push_back(StandInInput{reference, "", "GT", reference, fields});
  return MakeVmixApiDocument("27.0.0.49", "4K", computer_name_, inputs,
                             [this](const StandInInput& input, const std::string& field) {
                               // The text last written under any of the names vMix knows the input by.
                               const FieldText* newest = nullptr;
                               // If a field was written under the key at write 3 and under the
                               // number "1" at write 5, the document shows the text from write 5.
                               for (const std::string* name : {&input.key, &input.number, &input.title}) {
                                 const auto found = fields_.find({*name, field});
                                 if (name->empty() || found == fields_.end()) continue;
                                 if (newest == nullptr || found->second.written > newest->written) newest = &found->second;
                               }
                               return newest != nullptr ? newest->text : std::string();
                             });
}

// Runs with mutex_ held. declared means some input, found by key, number or title, lists this
// field. before is the stored text, or empty for a declared field never written, or nullopt
// otherwise. A first write of "" to a declared field is therefore redundant and not added to
// history, while a first write to an undeclared field always is.
void VmixStandIn::WriteField(const SetTextCall& call, bool* redundant, bool in_form) {
  const bool declared = std::any_of(inputs_.begin(), inputs_.end(), [&call](const StandInInput& input) {
    return Names(input, call.input) &&
           std::find(input.text_fields.begin(), input.text_fields.end(), call.field) != input.text_fields.end();
  });
  const bool known_input =
      std::any_of(inputs_.begin(), inputs_.end(), [&call](const StandInInput& input) { return Names(input, call.input); });
  if (!known_input) {
    auto named = std::find_if(named_inputs_.begin(), named_inputs_.end(),
                              [&call](const auto& input) { return input.first == call.input; });
    if (named == named_inputs_.end()) named = named_inputs_.insert(named_inputs_.end(), {call.input, {}});
    if (std::find(named->second.begin(), named->second.end(), call.field) == named->second.end()) {
      named->second.push_back(call.field);
    }
  }
  const auto found = fields_.find({call.input, call.field});
  // A field of a declared title shows empty text until it is written.
  const std::optional<std::string> before = found != fields_.end() ? std::optional<std::string>(found->second.text)
                                            : declared             ? std::optional<std::string>(std::string())
                                                                   : std::nullopt;
  const std::string text = in_form && form_ ? form_(call.field, call.value) : call.value;
  if (redundant != nullptr) *redundant = before == text;
  FieldText& shown = fields_[{call.input, call.field}];
  if (before != text) shown.shown.push_back(text);
  shown.text = text;
  shown.written = ++writes_;
}

// Runs with mutex_ held. Carries out consecutive arrivals and stops at a gap. With carried_out_ at
// 2 and waiting entries 3 and 4, it does 3 and then 4. With only 4 waiting, nothing happens until
// connection 3 registers and calls this itself.
void VmixStandIn::CarryOutInOrder() {
  for (auto next = waiting_.find(carried_out_ + 1); next != waiting_.end(); next = waiting_.find(carried_out_ + 1)) {
    Arrived& arrived = next->second;
    if (arrived.set_text) {
      // The recorded index lets a late write fill in this call's redundant flag later.
      arrived.call_index = calls_.size();
      calls_.push_back(arrived.call);
      // Calls that take effect late are written by their own connection after the delay and holds.
      if (arrived.carried_out_at_arrival) WriteField(calls_.back(), &calls_.back().redundant, true);
    } else if (arrived.api) {
      // The snapshot is taken at this request's turn, so it includes exactly the writes of earlier
      // arrivals.
      documents_[next->first] = api_document_ ? *api_document_ : DocumentNow();
    }
    ++carried_out_;
  }
}

void VmixStandIn::ServeConnection(int fd, std::uint64_t arrival) {
  // A connection stops counting as open just before its answer goes out, so a client that
  // waits for each answer before it connects again is never counted twice.
  bool counted = true;
  const auto release = [this, &counted] {
    if (!counted) return;
    counted = false;
    std::lock_guard<std::mutex> lock(mutex_);
    --active_connections_;
  };
  std::string request;
  char chunk[4096];
  while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kSliceMs) <= 0) continue;
    const ssize_t count = recv(fd, chunk, sizeof chunk, 0);
    if (count <= 0) break;
    request.append(chunk, static_cast<std::size_t>(count));
  }
  const std::size_t head_end = request.find("\r\n\r\n");
  // A connection that closed, stopped or sent no complete head still uses up its arrival turn with
  // an empty Arrived; otherwise later arrivals would stall behind the gap.
  if (head_end == std::string::npos || stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_[arrival] = Arrived{};
      CarryOutInOrder();
    }
    changed_.notify_all();
    release();
    close(fd);
    return;
  }
  // For "GET /api?Function=SetText HTTP/1.1" the target is the text between the first two spaces.
  // With no space the target is empty; with no second space it runs to the end of the head.
  const std::string head = request.substr(0, head_end);
  const std::size_t first_space = head.find(' ');
  const std::size_t second_space = head.find(' ', first_space + 1);
  const std::string target = first_space == std::string::npos
                                 ? std::string()
                                 : head.substr(first_space + 1, second_space - first_space - 1);
  const std::size_t question = target.find('?');
  const std::map<std::string, std::string> query =
      question == std::string::npos ? std::map<std::string, std::string>() : DecodeQuery(target.substr(question + 1));
  const auto function = query.find("Function");
  Arrived arrived;
  // Every request other than Function=SetText, including a plain GET with no query, is answered
  // with the document.
  arrived.set_text = function != query.end() && function->second == "SetText";
  arrived.api = !arrived.set_text;
  if (arrived.set_text) {
    arrived.call.input = query.count("Input") ? query.at("Input") : "";
    arrived.call.field = query.count("SelectedName") ? query.at("SelectedName") : "";
    arrived.call.value = query.count("Value") ? query.at("Value") : "";
  }
  const StandInBehaviour behaviour = NextBehaviour(arrived.set_text);
  // A late call is written after the delay and holds rather than at arrival; held_until_answered
  // always makes it late.
  const bool late = behaviour.carried_out_late || behaviour.held_until_answered > 0;
  arrived.carried_out_at_arrival = arrived.set_text && CarriesOut(behaviour) && !late;
  std::string document;
  std::optional<std::size_t> call_index;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(head);
    if (arrived.set_text) ++set_text_requests_;
    waiting_[arrival] = arrived;
    CarryOutInOrder();
    changed_.notify_all();
    // The answer tells what vMix did at the request's turn, whatever came before it.
    changed_.wait_for(lock, testing::kPatience, [&] { return carried_out_ >= arrival || stop_; });
    const auto placed = waiting_.find(arrival);
    if (placed != waiting_.end()) {
      call_index = placed->second.call_index;
      waiting_.erase(placed);
    }
    const auto answer = documents_.find(arrival);
    if (answer != documents_.end()) {
      document = std::move(answer->second);
      documents_.erase(answer);
    }
  }

  // The delay is slept in slices so that Stop cuts it short within kSliceMs.
  const auto answer_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayOf(behaviour));
  while (!stop_ && std::chrono::steady_clock::now() < answer_at) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(kSliceMs), answer_at - std::chrono::steady_clock::now()));
  }
  if (behaviour.held) {
    std::unique_lock<std::mutex> lock(mutex_);
    // No timeout: only ReleaseHeldAnswers or Stop ends this wait.
    changed_.wait(lock, [this] { return held_released_ || stop_; });
  }
  // Holds this answer until that many successful SetText answers have gone out elsewhere: a value
  // of 2 waits for two other answers.
  if (behaviour.held_until_answered > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return answered_set_texts_ >= behaviour.held_until_answered || stop_; });
  }
  // Performed after all holds, so other requests may already have changed the field; skipped once
  // Stop runs.
  if (arrived.set_text && late && CarriesOut(behaviour) && !stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      WriteField(arrived.call, call_index && *call_index < calls_.size() ? &calls_[*call_index].redundant : nullptr,
                 true);
      ++late_texts_;
    }
    changed_.notify_all();
  }
  // An explicit body wins; otherwise SetText gets a fixed success text and other requests get the
  // snapshot taken at their turn.
  const std::string body = behaviour.body ? *behaviour.body
                           : arrived.set_text ? std::string("Function completed successfully.")
                                              : document;
  const std::string headers = "Content-Type: text/xml; charset=utf-8\r\n";
  // kNeverAnswer keeps the connection counted while it waits for the client to leave.
  if (behaviour.mode != StandInMode::kNeverAnswer) release();
  switch (behaviour.mode) {
    case StandInMode::kAnswer: {
      // Counted before the bytes are sent, so waiters on answered SetTexts may wake slightly
      // before the client receives the answer.
      if (arrived.set_text && behaviour.status >= 200 && behaviour.status <= 299) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answered_set_texts_;
      }
      changed_.notify_all();
      SendAll(fd, StatusLine(behaviour) + headers + "Content-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
      // keep_open leaves closing to the client instead of closing first.
      if (behaviour.keep_open) WaitUntilClientGoes(fd);
      break;
    }
    case StandInMode::kNeverAnswer:
      WaitUntilClientGoes(fd);
      break;
    case StandInMode::kCloseBeforeHeaders:
      // Sends the status line and one header with no blank line, then closes.
      SendAll(fd, StatusLine(behaviour) + headers);
      break;
    case StandInMode::kNoContentLength:
      // Without Content-Length, the body ends only when the connection closes.
      SendAll(fd, StatusLine(behaviour) + headers + "Connection: close\r\n\r\n" + body);
      break;
    case StandInMode::kOversizedBody:
      // One MiB of 'x' with no length header.
      SendAll(fd, StatusLine(behaviour) + headers + "Connection: close\r\n\r\n" + std::string(1048576, 'x'));
      break;
    case StandInMode::kMalformedStatusLine:
      // The status line has no status code.
      SendAll(fd, "HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
      break;
    case StandInMode::kRaw:
      SendAll(fd, behaviour.raw);
      break;
  }
  // A no-op for every mode except kNeverAnswer, whose count is released only here.
  release();
  close(fd);
}

}  // namespace tessvark::test
