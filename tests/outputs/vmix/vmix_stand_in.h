#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessvark::test {

// How the stand-in answers one request.
enum class StandInMode {
  kAnswer,               // a status line, headers with Content-Length, the body
  kNeverAnswer,          // accept, read the request, then say nothing until the client goes
  kCloseBeforeHeaders,   // the status line and one header, then close
  kNoContentLength,      // headers without Content-Length, the body, then close
  kOversizedBody,        // 1 MiB of body after the headers, no Content-Length
  kMalformedStatusLine,  // a status line without a space
  kRaw,                  // `raw` is the whole answer, then close
};

// Which requests a queued behaviour answers.
enum class StandInRequests { kAny, kSetText, kOther };

struct StandInBehaviour {
  StandInMode mode = StandInMode::kAnswer;
  // A queued behaviour waits for the first request of its kind (the sender's reads of "/api/"
  // come at their own pace between its SetText requests).
  StandInRequests applies_to = StandInRequests::kAny;
  int status = 200;
  // Empty gives a status line without a reason phrase.
  std::string reason = "OK";
  int delay_ms = 0;
  // When above `delay_ms`, each answer waits a time drawn evenly from `delay_ms` to this.
  int delay_max_ms = 0;
  // The answer waits (after the delay) until ReleaseHeldAnswers, so that a test knows the request
  // is in flight for as long as it needs.
  bool held = false;
  // When not zero, the answer and the SetText's effect wait (after the delay) until this many
  // SetText requests have been answered: a vMix that carries out a request after later ones.
  std::size_t held_until_answered = 0;
  // The SetText takes effect when it is answered, after the delay, over any newer text: a vMix
  // that carries a request out late. Otherwise it takes effect as it arrives, in arrival order.
  bool carried_out_late = false;
  // After a complete answer, keep the connection open until the client closes it.
  bool keep_open = false;
  // Replaces the body the request would get (the API document or the function reply).
  std::optional<std::string> body;
  std::string raw;
};

struct StandInInput {
  std::string key;
  std::string number;
  std::string type;
  std::string title;
  std::vector<std::string> text_fields;
  // The paths of a list input's items, which make a production's document large.
  std::vector<std::string> list_items = {};
};

// One decoded SetText request, recorded whatever the answer.
struct SetTextCall {
  std::string input;
  std::string field;
  std::string value;
  // vMix showed this text in the field already when it carried the request out.
  bool redundant = false;
};

// An XML document shaped like vMix's "/api/" answer. `text_of` gives the text each field shows
// (none: empty).
std::string MakeVmixApiDocument(
    const std::string& version, const std::string& edition, const std::string& computer_name,
    const std::vector<StandInInput>& inputs,
    const std::function<std::string(const StandInInput&, const std::string& field)>& text_of = {});

// A small vMix stand-in: an HTTP/1.1 server on one loopback address (127.0.0.0/8 or ::1), on its
// own accept thread with one thread per connection. As vMix does, it carries requests out in the
// order they arrive, however late a connection's thread reads its request: a SetText takes effect,
// and "/api/" is answered with the fields as they are, at its turn among the requests that came
// before it (unless a behaviour says the request is carried out late). "/api/" lists the inputs
// given to SetInputs, each text field with the text it shows, followed by an input for each other
// input a SetText named, with the fields it was given; SetApiDocument replaces the whole answer
// with a fixed text. Behaviours queued with PushBehaviour answer the next requests in the order
// the threads read them, then the default behaviour of the request's kind applies.
class VmixStandIn {
 public:
  // `port` 0 picks a free port.
  explicit VmixStandIn(std::string address = "127.0.0.1", int port = 0);
  ~VmixStandIn();
  VmixStandIn(const VmixStandIn&) = delete;
  VmixStandIn& operator=(const VmixStandIn&) = delete;

  // Binds and starts the accept thread; false with a reason when the address cannot be bound.
  bool Start(std::string& error);
  void Stop();

  const std::string& address() const { return address_; }
  int port() const { return port_; }

  void SetApiDocument(std::string xml);
  // The inputs of the title document; their fields show empty text until a SetText fills them.
  void SetInputs(std::vector<StandInInput> inputs, std::string computer_name = "");
  // The behaviour of the requests of that kind that no queued behaviour answers.
  void SetDefaultBehaviour(StandInBehaviour behaviour, StandInRequests requests = StandInRequests::kAny);
  void PushBehaviour(StandInBehaviour behaviour);
  // Lets every held answer go, now and from now on.
  void ReleaseHeldAnswers();

  // As vMix shut down: the port refuses connections until OpenPort.
  void ClosePort();
  // The port takes connections again; with `reset`, as vMix started again with its titles
  // reloaded: every field shows that text. False when the port cannot be bound again.
  bool OpenPort(const std::optional<std::string>& reset = std::nullopt);
  // As an operator typing into a field in vMix.
  void EditField(const std::string& input, const std::string& field, const std::string& text);
  // How a title shows the text a SetText gives a field (a title that drops a clock's leading
  // "0", say); none shows it as given.
  void SetTextForm(std::function<std::string(const std::string& field, const std::string& text)> form);

  // The value vMix would show in a field, or nothing when it was never set.
  std::optional<std::string> Field(const std::string& input, const std::string& field);
  // The texts the field showed, in order, each change once (a text written over the same text
  // adds nothing).
  std::vector<std::string> Shown(const std::string& input, const std::string& field);
  // In the order the requests arrived, once every connection accepted so far has been read: a
  // request its thread reads late never lands after the ones that came later.
  std::vector<SetTextCall> SetTextCalls();
  // Request heads (request line and headers, up to the blank line) in the order their threads
  // read them.
  std::vector<std::string> Requests();
  std::size_t RequestCount();
  // The SetText requests read so far.
  std::size_t SetTextRequestCount();
  // The SetText requests carried out late (StandInBehaviour::carried_out_late) so far.
  std::size_t LateTextCount();
  int MaxConcurrentConnections();

  // Waits until at least `count` SetText requests were answered successfully.
  bool WaitForAnsweredSetTexts(std::size_t count, std::chrono::milliseconds timeout);
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout);
  bool WaitForSetTextRequests(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t AnsweredSetTextCount();

 private:
  struct FieldText {
    std::string text;
    std::uint64_t written = 0;  // counts the writes of every field: the newest is the highest
    std::vector<std::string> shown;
  };
  // What a connection's thread read, waiting for its turn in arrival order.
  struct Arrived {
    bool read = false;
    bool set_text = false;
    bool api = false;
    bool carried_out_at_arrival = false;
    SetTextCall call;
    std::optional<std::size_t> call_index;  // in calls_, once its turn came
  };
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool Listen(std::string& error);
  void AcceptLoop();
  // `arrival` counts the connections in the order they were accepted.
  void ServeConnection(int fd, std::uint64_t arrival);
  StandInBehaviour NextBehaviour(bool set_text);
  int DelayOf(const StandInBehaviour& behaviour);
  bool WaitUntilClientGoes(int fd);
  // Carries out, in arrival order, every request whose turn has come.
  void CarryOutInOrder();
  // Shows the call's text in its field, in the title's form when `in_form`; `redundant`, when
  // given, says whether it showed it already.
  void WriteField(const SetTextCall& call, bool* redundant, bool in_form);
  std::string DocumentNow();

  std::string address_;
  int port_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::thread accept_thread_;

  // Guards everything below.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::optional<std::string> api_document_;
  std::vector<StandInInput> inputs_;
  std::string computer_name_;
  StandInBehaviour default_set_text_;
  StandInBehaviour default_other_;
  std::function<std::string(const std::string& field, const std::string& text)> form_;
  std::deque<StandInBehaviour> queued_;
  std::mt19937 random_{20240611};
  std::map<std::pair<std::string, std::string>, FieldText> fields_;
  std::uint64_t writes_ = 0;
  // Inputs that SetText calls named which are not among inputs_, with their fields, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> named_inputs_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t carried_out_ = 0;  // every arrival up to this one has had its turn
  std::map<std::uint64_t, Arrived> waiting_;
  std::map<std::uint64_t, std::string> documents_;  // the "/api/" answers, by arrival
  std::vector<SetTextCall> calls_;  // ordered by arrival
  std::size_t answered_set_texts_ = 0;
  std::size_t set_text_requests_ = 0;
  std::size_t late_texts_ = 0;
  std::vector<std::string> requests_;
  int active_connections_ = 0;
  int max_connections_ = 0;
  bool held_released_ = false;
};

}  // namespace tessvark::test
