// HTTPS GET against a test server on 127.0.0.1 whose certificate a test authority signed.
#include "platform/https_get.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/thread_names.h"
#include "tests/support/wait_until.h"
#include "update_test_server.h"

namespace tessvark {
namespace {

using namespace std::chrono_literals;
using testing::kTestUpdateHost;
using testing::ScriptedReply;
using testing::ConnectProxy;
using testing::ScriptedUpdateServer;
using testing::TempFolder;
using testing::TestCertificateAuthority;

// A port on 127.0.0.1 that takes connections and never answers: a TLS handshake with it waits.
struct SilentPort {
  SilentPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (fd >= 0) close(fd);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int fd = -1;
  int port = 0;
};

class HttpsGetTest : public ::testing::Test {
 protected:
  HttpsRequest Request(const std::string& path) const {
    HttpsRequest request;
    request.host = kTestUpdateHost;
    request.port = server_.port();
    request.path = path;
    request.connect_address = "127.0.0.1";
    request.ca_file = authority_.ca_file();
    // The tests' own server answers; only a test about them shortens these.
    request.connect_timeout = testing::kPatience;
    request.receive_timeout = testing::kPatience;
    request.total_timeout = testing::kPatience;
    return request;
  }

  TempFolder folder_;
  TestCertificateAuthority authority_{folder_.path(), "trusted", {kTestUpdateHost}};
  ScriptedUpdateServer server_{authority_};
};

TEST_F(HttpsGetTest, TheProgramNamesItselfAsUserAgent) {
  server_.Serve("/updates/file", {200, "body"});
  std::string body;
  ASSERT_TRUE(HttpsGet(Request("/updates/file"), 100, body));
  EXPECT_EQ(server_.UserAgent("/updates/file"), "Tessvark");
}

TEST_F(HttpsGetTest, OnlyA200BodyWithinTheLimitCounts) {
  const std::string limit_body(5000, 'x');
  struct Case {
    const char* what;
    ScriptedReply reply;
    bool ok;
  } cases[] = {
      {"exactly the limit", {200, limit_body}, true},
      {"exactly the limit, chunked", ScriptedReply(200, limit_body).Chunked(), true},
      {"one byte over, declared", {200, limit_body + "y"}, false},
      {"one byte over, chunked", ScriptedReply(200, limit_body + "y").Chunked(), false},
      {"far over, chunked", ScriptedReply(200, std::string(200000, 'z')).Chunked(), false},
      {"short body", {200, "abc"}, true},
      {"empty body", {200, ""}, true},
      {"redirect", ScriptedReply(301).WithHeader("Location", "/updates/target"), false},
      {"not found", {404, "missing"}, false},
      {"server error", {500, limit_body}, false},
  };
  server_.Serve("/updates/target", {200, "redirected"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.Serve("/updates/file", c.reply);
    std::string body = "left over";
    EXPECT_EQ(HttpsGet(Request("/updates/file"), limit_body.size(), body), c.ok);
    if (c.ok) {
      EXPECT_EQ(body, c.reply.body);
    }
  }
  EXPECT_EQ(server_.Hits("/updates/target"), 0) << "a redirect is never followed";
}

TEST_F(HttpsGetTest, CertificateChainAndNameAreChecked) {
  server_.Serve("/updates/file", {200, "body"});
  TestCertificateAuthority stranger(folder_.path(), "stranger", {kTestUpdateHost});
  struct Case {
    const char* what;
    std::string host;
    std::string ca_file;
    bool ok;
  } cases[] = {
      {"its own authority and name", kTestUpdateHost, authority_.ca_file(), true},
      {"the address it names", "127.0.0.1", authority_.ca_file(), true},
      {"another authority", kTestUpdateHost, stranger.ca_file(), false},
      {"the system's authorities", kTestUpdateHost, "", false},
      {"a name it does not carry", std::string("www.") + kTestUpdateHost, authority_.ca_file(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpsRequest request = Request("/updates/file");
    request.host = c.host;
    request.ca_file = c.ca_file;
    std::string body;
    EXPECT_EQ(HttpsGet(request, 100, body), c.ok);
    EXPECT_EQ(body == "body", c.ok);
  }
}

// The name is matched against the certificate's DNS alternative names alone when it has any, as
// curl and OpenSSL match it: a common name that happens to fit counts only without them.
TEST_F(HttpsGetTest, TheNameIsMatchedAgainstTheAlternativeNamesAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> alternative_names;  // DNS names beside 127.0.0.1
    std::string common_name;
    std::string host;
    HttpsFailure failure;
  };
  const std::string other = "other.tessvark.test";
  const Case cases[] = {
      {"common name fits, alternative name does not", {other}, kTestUpdateHost, kTestUpdateHost,
       HttpsFailure::kTls},
      {"the alternative name asked for", {other}, kTestUpdateHost, other, HttpsFailure::kNone},
      {"no DNS alternative name, common name fits", {}, kTestUpdateHost, kTestUpdateHost,
       HttpsFailure::kNone},
      {"a wildcard alternative name", {"*.tessvark.test"}, "x", kTestUpdateHost,
       HttpsFailure::kNone},
      {"a wildcard too deep", {"*.test"}, "x", kTestUpdateHost, HttpsFailure::kTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCertificateAuthority authority(folder_.path(), "names", c.alternative_names,
                                       c.common_name);
    ScriptedUpdateServer server(authority);
    server.Serve("/updates/file", {200, "body"});
    HttpsRequest request = Request("/updates/file");
    request.host = c.host;
    request.port = server.port();
    request.ca_file = authority.ca_file();
    EXPECT_EQ(HttpsGetInto(request, 100, [](const char*, std::size_t) { return true; }).failure,
              c.failure);
  }
}

// Failures are told apart, so that the caller can say what failed.
TEST_F(HttpsGetTest, EachFailureIsNamed) {
  server_.Serve("/updates/moved", ScriptedReply(302).WithHeader("Location", "/updates/file"));
  server_.Serve("/updates/broken", {500, "oops"});
  server_.Serve("/updates/long", {200, std::string(101, 'x')});
  server_.Serve("/updates/cut", ScriptedReply(200, std::string(100, 'x')).CutAfter(40));
  server_.Serve("/updates/file", {200, "body"});
  TestCertificateAuthority stranger(folder_.path(), "stranger", {kTestUpdateHost});
  struct Case {
    const char* what;
    std::string path;
    std::string ca_file;
    HttpsFailure failure;
    int status;
  };
  const Case cases[] = {
      {"a redirect", "/updates/moved", authority_.ca_file(), HttpsFailure::kStatus, 302},
      {"a server error", "/updates/broken", authority_.ca_file(), HttpsFailure::kStatus, 500},
      {"a body over the limit", "/updates/long", authority_.ca_file(), HttpsFailure::kTooLarge,
       200},
      {"a connection cut short", "/updates/cut", authority_.ca_file(), HttpsFailure::kTransfer,
       200},
      {"a certificate of another authority", "/updates/file", stranger.ca_file(),
       HttpsFailure::kTls, 0},
      {"no path", "", authority_.ca_file(), HttpsFailure::kRequest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpsRequest request = Request(c.path);
    request.ca_file = c.ca_file;
    const HttpsResult result =
        HttpsGetInto(request, 100, [](const char*, std::size_t) { return true; });
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.status, c.status);
  }
  const HttpsResult refused = HttpsGetInto(Request("/updates/file"), 100,
                                           [](const char*, std::size_t) { return false; });
  EXPECT_EQ(refused.failure, HttpsFailure::kRefused);
}

// A server that sends slowly, or not at all, cannot hold a fetch beyond its time-out or below its
// rate; without them, the dripped body would take two minutes.
TEST_F(HttpsGetTest, SlowOrSilentServersAreCutOff) {
  server_.Serve("/updates/dripped", ScriptedReply(200, std::string(1200, 'd')).Dripped(100ms));
  const SilentPort silent;
  ASSERT_GE(silent.fd, 0);
  struct Case {
    const char* what;
    std::string path;
    int port;
    std::chrono::milliseconds total;
    std::uint64_t min_rate;
    HttpsFailure failure;
  };
  const Case cases[] = {
      {"a dripped body past the whole time-out", "/updates/dripped", server_.port(), 1000ms, 0,
       HttpsFailure::kTimedOut},
      {"a dripped body below the rate", "/updates/dripped", server_.port(), 120000ms, 100,
       HttpsFailure::kTooSlow},
      {"a server that never answers", "/updates/dripped", silent.port, 1000ms, 0,
       HttpsFailure::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpsRequest request = Request(c.path);
    request.port = c.port;
    request.connect_timeout = 60s;  // so that only the whole fetch's time-out ends the handshake
    request.receive_timeout = 60s;  // and no single read is ever too slow
    request.total_timeout = c.total;
    request.min_bytes_per_second = c.min_rate;
    request.rate_window = 500ms;
    std::string body;
    const HttpsResult result = HttpsGetInto(request, 5000, [&](const char* data, std::size_t n) {
      body.append(data, n);
      return true;
    });
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_LT(body.size(), 1200u);
  }
}

// An update download or check still running when the operator quits: the program's end cuts the
// fetch off, whether it receives a body or waits for a server that says nothing, and waits for it
// before OpenSSL cleans up, instead of leaving it inside freed OpenSSL state. The check runs as an
// exit handler of its own, which runs after the fetches' and before OpenSSL's. The exit never
// destroys the fixture, so the check also ends the tests' server, whose threads would otherwise
// still be freeing the cut connection's OpenSSL state while OpenSSL cleans up.
std::atomic<int> g_fetch_failure{-1};
HttpsRequest g_request_after_exit;
ScriptedUpdateServer* g_server_at_exit = nullptr;

void CheckFetchesAtExit() {
  if (!testing::WaitUntil([] { return g_fetch_failure >= 0; })) std::_Exit(4);
  if (g_fetch_failure != static_cast<int>(HttpsFailure::kTransfer)) std::_Exit(5);
  if (HttpsGetInto(g_request_after_exit, 5000, [](const char*, std::size_t) { return true; })
          .failure != HttpsFailure::kConnect) {
    std::_Exit(6);
  }
  g_server_at_exit->Stop();
}

// The death test's child: a fetch that `request` asks for runs on a thread of its own when the
// program ends; once it receives a body or, with `silent_fd`, once the silent port has taken its
// connection.
void FetchThenExit(ScriptedUpdateServer& server, const HttpsRequest& quick, const HttpsRequest& request,
                   int silent_fd) {
  g_server_at_exit = &server;
  std::atexit(CheckFetchesAtExit);
  g_request_after_exit = quick;
  std::string body;
  if (!HttpsGet(g_request_after_exit, 100, body)) std::_Exit(2);
  auto received = std::make_shared<std::atomic<std::size_t>>(0);
  std::thread([request, received] {
    const HttpsResult result = HttpsGetInto(request, 5000, [received](const char*, std::size_t n) {
      *received += n;
      return true;
    });
    g_fetch_failure = static_cast<int>(result.failure);
  }).detach();
  if (silent_fd >= 0) {
    // Taken and never answered: the fetch waits in its handshake.
    pollfd waiting{silent_fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(testing::kPatience.count())) != 1 ||
        accept(silent_fd, nullptr, nullptr) < 0) {
      std::_Exit(3);
    }
  } else if (!testing::WaitUntil([&] { return *received > 0; })) {
    std::_Exit(3);
  }
  std::exit(0);
}

TEST_F(HttpsGetTest, AFetchRunningWhenTheProgramEndsIsCutOffAndAwaited) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.Serve("/updates/dripped", ScriptedReply(200, std::string(1200, 'd')).Dripped(100ms));
  server_.Serve("/updates/quick", ScriptedReply(200, "quick"));
  const SilentPort silent;
  ASSERT_GE(silent.fd, 0);
  HttpsRequest request = Request("/updates/dripped");
  // Far beyond the check's patience: only the program's end can stop the fetch in time.
  request.connect_timeout = request.receive_timeout = request.total_timeout = 10 * testing::kPatience;
  HttpsRequest to_silent = request;
  to_silent.port = silent.port;
  EXPECT_EXIT(FetchThenExit(server_, Request("/updates/quick"), request, -1), ::testing::ExitedWithCode(0), "")
      << "a fetch receiving a body";
  EXPECT_EXIT(FetchThenExit(server_, Request("/updates/quick"), to_silent, silent.fd), ::testing::ExitedWithCode(0),
              "")
      << "a fetch waiting for a silent server";
}

// A resolver that answers only once released, and notes what it was asked. The lookup's thread,
// which outlives the wait, shares it.
class HeldResolver : public std::enable_shared_from_this<HeldResolver> {
 public:
  HostResolver Resolver() {
    return [self = shared_from_this()](const std::string& host, std::int32_t) {
      std::unique_lock<std::mutex> lock(self->mutex_);
      self->asked_.push_back(host);
      self->released_cv_.wait(lock, [&] { return self->released_; });
      return self->answer_;
    };
  }
  void Release(std::vector<std::string> answer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = std::move(answer);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::string> answer_;
  std::vector<std::string> asked_;
};

// No real name is ever looked up here: the resolvers are the tests' own.
TEST_F(HttpsGetTest, NameLookupIsBoundedAndItsAddressesAreTriedInOrder) {
  server_.Serve("/updates/file", {200, "body"});
  auto held = std::make_shared<HeldResolver>();
  HttpsRequest request = Request("/updates/file");
  request.connect_address.clear();
  request.resolver = held->Resolver();
  request.resolve_timeout = 300ms;
  std::string body;
  EXPECT_FALSE(HttpsGet(request, 100, body)) << "a lookup that never answers";
  EXPECT_EQ(held->Asked(), std::vector<std::string>{kTestUpdateHost});
  held->Release({});

  // 127.0.0.2 refuses the port; the next address takes it. The lookup runs on a thread of its
  // own, which may outlive the fetch, so what it saw is shared.
  auto lookup_thread = std::make_shared<std::string>();
  request.resolver = [lookup_thread](const std::string&, std::int32_t) {
    *lookup_thread = testing::OwnThreadName();
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  };
  EXPECT_TRUE(HttpsGet(request, 100, body));
  EXPECT_EQ(body, "body");
  EXPECT_EQ(*lookup_thread, "https-resolve");
  request.resolver = [](const std::string&, std::int32_t) { return std::vector<std::string>{}; };
  EXPECT_EQ(HttpsGetInto(request, 100, [](const char*, std::size_t) { return true; }).failure,
            HttpsFailure::kResolve);
}

TEST_F(HttpsGetTest, AProxyTunnelsTheConnectionAndLooksTheNameUp) {
  server_.Serve("/updates/file", {200, "through the proxy"});
  ConnectProxy proxy(server_.port());
  HttpsRequest request = Request("/updates/file");
  request.connect_address.clear();
  request.resolver = [](const std::string& host, std::int32_t) {
    ADD_FAILURE() << "looked up " << host;
    return std::vector<std::string>{};
  };
  request.proxy = HttpsProxy{"127.0.0.1", proxy.port(), "operator", "s3cret"};
  std::string body;
  ASSERT_TRUE(HttpsGet(request, 100, body));
  EXPECT_EQ(body, "through the proxy");
  const std::vector<std::string> heads = proxy.Heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string target = std::string(kTestUpdateHost) + ":" + std::to_string(server_.port());
  EXPECT_EQ(heads[0].rfind("CONNECT " + target + " HTTP/1.1\r\n", 0), 0u) << heads[0];
  // "operator:s3cret" in Base64.
  EXPECT_NE(heads[0].find("Proxy-Authorization: Basic b3BlcmF0b3I6czNjcmV0\r\n"),
            std::string::npos)
      << heads[0];

  // Refused as proxies refuse, with "Connection: close" (on which the library's own tunnel
  // request would lock itself up).
  ConnectProxy refusing(server_.port(), 403);
  request.proxy = HttpsProxy{"127.0.0.1", refusing.port(), "", ""};
  const HttpsResult refused =
      HttpsGetInto(request, 100, [](const char*, std::size_t) { return true; });
  EXPECT_EQ(refused.failure, HttpsFailure::kProxy);
  EXPECT_EQ(refused.status, 403);
}

TEST(HttpsProxySettings, AreReadAsLinuxToolsReadThem) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    bool usable;
    std::optional<std::string> proxy;  // "host:port user:password"
  };
  const std::string host = "updates.example.com";
  const Case cases[] = {
      {"none", {}, true, std::nullopt},
      {"lower case", {{"https_proxy", "http://proxy.lan:3128"}}, true, "proxy.lan:3128 :"},
      {"upper case", {{"HTTPS_PROXY", "http://proxy.lan:3128/"}}, true, "proxy.lan:3128 :"},
      {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, true, "a:1 :"},
      {"an empty lower case gives way", {{"https_proxy", ""}, {"HTTPS_PROXY", "b:2"}}, true,
       "b:2 :"},
      {"no scheme, no port", {{"https_proxy", "proxy.lan"}}, true, "proxy.lan:1080 :"},
      {"credentials", {{"https_proxy", "http://me:p%40ss@10.0.0.1:8080"}}, true,
       "10.0.0.1:8080 me:p@ss"},
      {"an IPv6 proxy", {{"https_proxy", "http://[fd00::1]:3128"}}, true, "fd00::1:3128 :"},
      {"another scheme", {{"https_proxy", "socks5://proxy.lan:1080"}}, false, std::nullopt},
      {"a bad port", {{"https_proxy", "proxy.lan:99999"}}, false, std::nullopt},
      {"no_proxy names the host", {{"https_proxy", "p:1"}, {"no_proxy", host}}, true,
       std::nullopt},
      {"no_proxy names its domain",
       {{"https_proxy", "p:1"}, {"no_proxy", "localhost, .example.com"}}, true, std::nullopt},
      {"no_proxy names its domain without a dot",
       {{"https_proxy", "p:1"}, {"NO_PROXY", "EXAMPLE.com"}}, true, std::nullopt},
      {"no_proxy with a port", {{"https_proxy", "p:1"}, {"no_proxy", "example.com:443"}}, true,
       std::nullopt},
      {"no_proxy for every host", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, true, std::nullopt},
      {"no_proxy names another host",
       {{"https_proxy", "p:1"}, {"no_proxy", "ample.com,other.example.com"}}, true, "p:1 :"},
      {"lower-case no_proxy first",
       {{"https_proxy", "p:1"}, {"no_proxy", "a.b"}, {"NO_PROXY", "*"}}, true, "p:1 :"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProxyChoice choice = ProxyFromEnvironment(host, [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(choice.usable, c.usable);
    ASSERT_EQ(choice.proxy.has_value(), c.proxy.has_value());
    if (choice.proxy) {
      EXPECT_EQ(choice.proxy->host + ":" + std::to_string(choice.proxy->port) + " " +
                    choice.proxy->user + ":" + choice.proxy->password,
                *c.proxy);
    }
  }
}

TEST_F(HttpsGetTest, ClosedPortAndMalformedRequestsFail) {
  // A port that was just free: bound, never listened on, closed.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  HttpsRequest closed = Request("/updates/file");
  closed.port = ntohs(address.sin_port);
  std::string body;
  EXPECT_FALSE(HttpsGet(closed, 100, body));

  HttpsRequest no_path = Request("");
  EXPECT_FALSE(HttpsGet(no_path, 100, body));
  HttpsRequest no_host = Request("/updates/file");
  no_host.host.clear();
  EXPECT_FALSE(HttpsGet(no_host, 100, body));
  EXPECT_EQ(server_.Hits("/updates/file"), 0);
}

}  // namespace
}  // namespace tessvark
