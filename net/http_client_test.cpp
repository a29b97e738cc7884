// The HTTP client against a real local server: the request on the wire, statuses,
// transport failures, time-outs and proxies from the environment.
#include "net/http_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "net/http_status.h"
#include "net/testing/test_http_server.h"
#include "net/testing/test_support.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

using testing::RefusingPort;
using testing::ServerMode;
using testing::TestHttpServer;

// Every test starts without proxy variables, whatever the machine has set.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HttpClient::create() reads these variables, so they must be gone before a test makes its
    // client. This also clears what an earlier test in the same process has set.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
  }

  // Only for text that parses: the result is unwrapped without a look at its error.
  static Url url(const std::string& text) { return *parse_url(text); }
};

// A body that counts how often it is asked for bytes, which shows whether the client pulls it in
// pieces. ByteSource's own helpers are tested through it as well.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::string data) : data_(std::move(data)) {}
  std::size_t read(std::span<char> buffer) override {
    ++calls;
    // position_ never passes the size, so the subtraction cannot wrap. At the end it gives 0, and
    // the 0 returned is what marks the end of a source.
    const std::size_t n = std::min(buffer.size(), data_.size() - position_);
    data_.copy(buffer.data(), n, position_);
    position_ += n;
    return n;
  }
  int calls = 0;

 private:
  std::string data_;
  std::size_t position_ = 0;
};

TEST_F(HttpClientTest, PostsExactBodyWithDeclaredLength) {
  TestHttpServer server;
  // Large enough that libcurl would ask for "100 Continue" if we let it.
  std::string body(3 << 20, 'x');
  // Every seventh byte becomes the low eight bits of its index: 0 at 0, 7 at 7, 3 at 259. That
  // puts zero bytes and bytes above 127 among the letters, so a body handled as text would not
  // compare equal.
  for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i);
  CountingSource source(body);
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  const auto status = client->post(url(server.base_url() + "/api/42/minidump/?sentry_key=k"),
                                   "application/x-test", source, body.size());
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_EQ(*status, 200);
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/minidump/?sentry_key=k");
  EXPECT_EQ(request.version, "HTTP/1.1");
  // libcurl adds a form Content-Type of its own to a POST unless the caller's header replaces it;
  // a count of one shows that it was replaced and not joined by a second.
  EXPECT_EQ(request.header_count("Content-Type"), 1u);
  EXPECT_EQ(request.header("Content-Type"), "application/x-test");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
  // The declared length must go out as Content-Length. With an unknown length libcurl would fall
  // back to chunked encoding.
  EXPECT_FALSE(request.chunked);
  EXPECT_FALSE(request.header("Expect"));
  EXPECT_EQ(request.body, body);
  // More than one call shows that the body was streamed and not fetched whole into one buffer.
  EXPECT_GT(source.calls, 1);
}

// Derives from HttpClientTest for its SetUp(), so these cases too run without proxy variables.
class StatusPassThrough : public HttpClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(StatusPassThrough, ReturnsTheStatus) {
  TestHttpServer server(ServerMode::Answer, GetParam());
  auto client = HttpClient::create();
  const auto status = client->post(url(server.base_url() + "/x"), "text/plain", "hello");
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_EQ(*status, GetParam());
}

// The 2xx values are returned from what on_header saw, the others from libcurl's response code
// after the transfer. A 302 comes back as it is because redirects are not followed, and 4xx and
// 5xx are results for the caller to judge, not transport failures.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusPassThrough,
                         ::testing::Values(200, 201, 302, 404, 413, 429, 500, 599),
                         [](const auto& info) { return "Status" + std::to_string(info.param); });

struct EarlyAnswerCase {
  const char* name;
  ServerMode mode;
  int status;
};

void PrintTo(const EarlyAnswerCase& c, std::ostream* os) { *os << c.name; }

class SuccessWithoutBody : public HttpClientTest,
                           public ::testing::WithParamInterface<EarlyAnswerCase> {};

// A success status counts once its headers are in: a body that stalls would otherwise run
// into the time-out, and one cut short would fail the transfer.
TEST_P(SuccessWithoutBody, CountsOnceTheHeadersHaveArrived) {
  TestHttpServer server(GetParam().mode, GetParam().status);
  // Long against the half second that post() allows a success body, so the two outcomes are easy
  // to tell apart. The limit below is kTimeout / 3, 3 seconds in whole seconds: a stalled body
  // given up after about 0.5 seconds passes, one that runs into the time-out takes 10 and fails.
  constexpr auto kTimeout = std::chrono::seconds(10);
  auto client = HttpClient::create({.timeout = kTimeout});
  const std::string body(200000, 'b');
  const auto began = std::chrono::steady_clock::now();
  const auto status = client->post(url(server.base_url() + "/x"), "text/plain", body);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_LT(took, kTimeout / 3) << "waited for the body instead of counting the headers";
  EXPECT_EQ(*status, GetParam().status);
  ASSERT_TRUE(server.wait_for_requests(1));
  // Giving up on the answer's body must not cost any of the request's: the server has to hold all
  // 200000 bytes.
  EXPECT_EQ(server.requests()[0].body, body);
}

// A stalled body is ended by the client's own callbacks and a cut one by libcurl's error; post()
// returns the status in both cases because the headers were accepted. 299 is the last status that
// on_header accepts. In the interim case a 1xx status line and its blank line come first and must
// not count, so the result is the later 201.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SuccessWithoutBody,
    ::testing::Values(EarlyAnswerCase{"Stalled200", ServerMode::StalledBody, 200},
                      EarlyAnswerCase{"Stalled202", ServerMode::StalledBody, 202},
                      EarlyAnswerCase{"Cut200", ServerMode::CutBody, 200},
                      EarlyAnswerCase{"Cut299", ServerMode::CutBody, 299},
                      EarlyAnswerCase{"InterimThenStalled201", ServerMode::InterimThenStalledBody,
                                      201}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu

namespace vamu::testing {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// ConnectionEnd, outside the unnamed one. That is why the test's namespaces are closed above and
// opened again below.
void PrintTo(ConnectionEnd end, std::ostream* os) {
  *os << (end == ConnectionEnd::Closed ? "Closed" : "Reset");
}
}  // namespace vamu::testing

namespace vamu {
namespace {

class SuccessWithBody : public HttpClientTest, public ::testing::WithParamInterface<int> {};

// A success answer whose body follows its headers at once, larger than one read: the client
// reads it all, so the connection closes in order instead of being reset with bytes unread.
TEST_P(SuccessWithBody, IsReadSoTheConnectionClosesInOrder) {
  TestHttpServer server(ServerMode::BodyAfterHeaders, GetParam());
  {
    // The client gets a block of its own because libcurl may keep the connection open for reuse
    // after the request. Only the client's destruction closes it for certain, and the server's
    // view of the end is asked for after that.
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    const auto status = client->post(url(server.base_url() + "/x"), "text/plain", "hello");
    ASSERT_TRUE(status) << status.error().joined();
    EXPECT_EQ(*status, GetParam());
  }  // the client, and any connection it kept, goes here
  // The comparison is with a list of one, so a second connection would fail it just as a reset
  // would.
  EXPECT_EQ(server.connection_ends(1),
            std::vector<testing::ConnectionEnd>{testing::ConnectionEnd::Closed});
}

INSTANTIATE_TEST_SUITE_P(Statuses, SuccessWithBody, ::testing::Values(200, 202),
                         [](const auto& info) { return "Status" + std::to_string(info.param); });

TEST_F(HttpClientTest, RefusedConnectionNamesTheUrl) {
  RefusingPort port;
  auto client = HttpClient::create();
  // Written the way href() gives it back, since the error message quotes that form and not the
  // text that was parsed.
  const std::string target = "http://127.0.0.1:" + std::to_string(port.port()) + "/api/1/";
  const auto status = client->post(url(target), "text/plain", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "error sending request for url (" + target + ")");
  ASSERT_EQ(status.error().causes().size(), 1u);
  // The cause is libcurl's wording, which differs between its versions, so the test asks only that
  // there is some.
  EXPECT_FALSE(status.error().causes()[0].empty());
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  TestHttpServer server(ServerMode::NeverAnswer);
  // The limit covers the whole request, not just the connecting. No status line ever arrives, so
  // nothing is accepted and libcurl's time-out becomes the failure.
  auto client = HttpClient::create({.timeout = std::chrono::milliseconds(300)});
  const std::string target = server.base_url() + "/slow";
  const auto status = client->post(url(target), "text/plain", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "error sending request for url (" + target + ")");
  // The request did reach the server, so the failure came from waiting for the answer and not from
  // connecting.
  EXPECT_TRUE(server.wait_for_requests(1));
}

// A TLS server with a self-signed certificate (openssl s_server): the client must refuse it,
// since it verifies servers against the system's root certificates.
class SelfSignedTlsServer {
 public:
  // Makes a key and certificate, starts s_server as a child with its standard output on a pipe,
  // and returns once the child has named its port. From then on connections are accepted, so a
  // test needs no sleep or retry.
  explicit SelfSignedTlsServer(const testing::TempDir& dir) {
    const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    const auto made = testing::run_command(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + cert + " 2>&1");
    if (made.status != 0) throw std::runtime_error("openssl req: " + made.output);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe that the parent reads the port from. Its
      // standard error is dropped, so that it does not mix with the test's own output.
      dup2(out[1], 1);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      close(out[0]);
      // Port 0 lets the system choose a free port, so tests running side by side do not collide.
      // With -naccept 1 the server ends by itself after one connection.
      execlp("openssl", "openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-cert",
             cert.c_str(), "-key", key.c_str(), "-naccept", "1", static_cast<char*>(nullptr));
      // Reached only if execlp failed. _exit skips the exit handlers and the buffered output that
      // the child inherited as a copy of the test process. The parent then sees the pipe end
      // without an ACCEPT line and throws.
      _exit(127);
    }
    // The parent's copy of the write end must go: while it is open, read() would not report the
    // end of the pipe after the child has died.
    close(out[1]);
    out_ = out[0];
    // s_server names its port in a line "ACCEPT 127.0.0.1:PORT".
    std::string line, accept_line;
    pollfd ready{out_, POLLIN, 0};
    char c;
    // Takes one byte at a time and stops at the first ACCEPT line, at the end of the pipe, or when
    // nothing comes for 10 seconds. The limit applies to each wait, not to the start as a whole.
    while (accept_line.empty() && poll(&ready, 1, 10000) == 1 && read(out_, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.starts_with("ACCEPT")) accept_line = line;
      line.clear();
    }
    const auto colon = accept_line.rfind(':');
    if (colon == std::string::npos) {
      // A constructor that throws gets no destructor call, so the child and the pipe have to be
      // released here.
      stop();
      throw std::runtime_error("openssl s_server did not start");
    }
    port_ = std::stoi(accept_line.substr(colon + 1));
  }
  ~SelfSignedTlsServer() { stop(); }
  int port() const { return port_; }

 private:
  // Also right when the server has already ended after its one connection: until waitpid collects
  // it the process id stays reserved, so the signal cannot hit another process.
  void stop() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};
TEST_F(HttpClientTest, RefusesServerCertificateNotSignedByTheSystemRoots) {
  testing::TempDir dir;
  SelfSignedTlsServer server(dir);
  auto client = HttpClient::create({.timeout = std::chrono::seconds(10)});
  const std::string target = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/1/";
  const auto status = client->post(url(target), "text/plain", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "error sending request for url (" + target + ")");
  ASSERT_EQ(status.error().causes().size(), 1u);
  // Looks for the word alone, as the full text depends on the libcurl version. It sets a refused
  // certificate apart from a server that could not be reached or a time-out, which give the same
  // outer message.
  EXPECT_NE(status.error().causes()[0].find("certificate"), std::string::npos)
      << status.error().causes()[0];
}

struct ProxyCase {
  const char* name;
  const char* variable;
  // Whether the request is expected to pass through the recording proxy. In either case it must
  // arrive at the service.
  bool via_proxy;
  const char* no_proxy;  // nullptr: unset
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyFromEnvironment : public HttpClientTest,
                             public ::testing::WithParamInterface<ProxyCase> {};

// The request reaches the service through the recording proxy when a variable names it.
TEST_P(ProxyFromEnvironment, RoutesThroughProxyUnlessExcluded) {
  // 202 is set on the service only, so getting it back shows that the answer came from there and
  // was passed on.
  TestHttpServer service(ServerMode::Answer, 202);
  TestHttpServer proxy(ServerMode::Forward);
  // The variables must be set before create(), which reads them once and keeps the result; a later
  // change would not reach this client.
  setenv(GetParam().variable, ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  if (GetParam().no_proxy != nullptr) setenv("NO_PROXY", GetParam().no_proxy, 1);
  auto client = HttpClient::create();
  const std::string target = service.base_url() + "/api/42/envelope/?sentry_key=k";
  const auto status = client->post(url(target), "application/x-sentry-envelope", "body");
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_EQ(*status, 202);
  ASSERT_TRUE(service.wait_for_requests(1));
  EXPECT_EQ(service.requests()[0].target, "/api/42/envelope/?sentry_key=k");
  EXPECT_EQ(service.requests()[0].body, "body");
  if (GetParam().via_proxy) {
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A client sends a plain HTTP proxy the whole URL in the request line, whereas the service
    // sees only path and query. The two different targets prove the route.
    EXPECT_EQ(proxy.requests()[0].target, target);
    EXPECT_EQ(proxy.requests()[0].body, "body");
  } else {
    EXPECT_TRUE(proxy.requests().empty());
  }
}

// The target is an http URL, so HTTPS_PROXY alone leaves the request direct. The upper-case
// HTTP_PROXY case depends on proxy_settings_from(), because libcurl by itself reads only the
// lower-case name. A star in NO_PROXY excludes every host.
INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyFromEnvironment,
    ::testing::Values(ProxyCase{"HttpProxyUpperCase", "HTTP_PROXY", true, nullptr},
                      ProxyCase{"HttpProxyLowerCase", "http_proxy", true, nullptr},
                      ProxyCase{"AllProxyUpperCase", "ALL_PROXY", true, nullptr},
                      ProxyCase{"AllProxyLowerCase", "all_proxy", true, nullptr},
                      ProxyCase{"HttpsProxyNotForHttp", "HTTPS_PROXY", false, nullptr},
                      ProxyCase{"ExcludedByNoProxyAddress", "HTTP_PROXY", false, "127.0.0.1"},
                      ProxyCase{"ExcludedByNoProxyStar", "HTTP_PROXY", false, "*"}),
    vamu::testing::RowName());

struct SettingsCase {
  const char* name;
  // A name missing from the map counts as unset, and one with an empty string as set but empty;
  // the two are different inputs to the lookup.
  std::map<std::string, std::string> env;
  ProxySettings expected;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class ProxySettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ProxySettingsTable, ChoosesByPrecedence) {
  const auto& env = GetParam().env;
  // A lookup in the map stands in for getenv, so these cases neither depend on the process
  // environment nor change it. The pointers stay valid because the map belongs to the test
  // parameter.
  const auto settings = proxy_settings_from([&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(settings, GetParam().expected);
}

// The expected values are in the order http, https, no_proxy. With http_proxy=b:1 and
// ALL_PROXY=c:1, http takes its own b:1, while https has no variable of its own and falls back to
// c:1. With HTTP_PROXY empty the search goes on to http_proxy and finds b:1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettingsTable,
    ::testing::Values(SettingsCase{"NoVariables", {}, {}},
                      SettingsCase{"UpperCaseHttpBeforeLowerCase",
                                   {{"HTTP_PROXY", "a:1"}, {"http_proxy", "b:1"}},
                                   {"a:1", std::nullopt, ""}},
                      SettingsCase{"LowerCaseHttpBeforeAll",
                                   {{"http_proxy", "b:1"}, {"ALL_PROXY", "c:1"}},
                                   {"b:1", "c:1", ""}},
                      SettingsCase{"EmptyUpperCaseHttpPassedOver",
                                   {{"HTTP_PROXY", ""}, {"http_proxy", "b:1"}},
                                   {"b:1", std::nullopt, ""}},
                      SettingsCase{"HttpsOwnVariableBeforeAll",
                                   {{"https_proxy", "s:1"}, {"all_proxy", "d:1"}},
                                   {"d:1", "s:1", ""}},
                      SettingsCase{"UpperCaseAllBeforeLowerCase",
                                   {{"ALL_PROXY", "c:1"}, {"all_proxy", "d:1"}},
                                   {"c:1", "c:1", ""}},
                      SettingsCase{"UpperCaseNoProxyBeforeLowerCase",
                                   {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}},
                                   {std::nullopt, std::nullopt, "a.example"}},
                      SettingsCase{"LowerCaseNoProxyListKeptAsWritten",
                                   {{"no_proxy", ".b.example,10.0.0.0/8"}},
                                   {std::nullopt, std::nullopt, ".b.example,10.0.0.0/8"}}),
    vamu::testing::RowName());

TEST(StatusDisplay, CodeAndReasonOrUnknown) {
  EXPECT_EQ(status_display(404), "404 Not Found");
  EXPECT_EQ(status_display(400), "400 Bad Request");
  // The older reason phrase is the expected one; RFC 9110 has since renamed it Content Too Large.
  EXPECT_EQ(status_display(413), "413 Payload Too Large");
  EXPECT_EQ(status_display(429), "429 Too Many Requests");
  EXPECT_EQ(status_display(500), "500 Internal Server Error");
  // 599 and 299 have no registered reason phrase, so the number is kept and a fixed text follows,
  // for a success status as for an error.
  EXPECT_EQ(status_display(599), "599 <unknown status code>");
  EXPECT_EQ(status_display(299), "299 <unknown status code>");
}

TEST(ByteSourceGeneric, ReadExactAndToEnd) {
  CountingSource short_source("abc");
  char four[4];
  // Three bytes cannot fill four, and a short read here is an error and not a partial result.
  const auto status = short_source.read_exact(four);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "failed to fill whole buffer");
  CountingSource source("abcdef");
  char two[2];
  ASSERT_TRUE(source.read_exact(two));
  EXPECT_EQ(std::string(two, 2), "ab");
  std::string rest = ">";
  // Reading goes on where read_exact stopped, at "c", and appends to what the string already
  // holds. The result counts the 4 bytes added, not the 5 now in the string.
  EXPECT_EQ(source.read_to_end(rest), 4u);
  EXPECT_EQ(rest, ">cdef");
}

}  // namespace
}  // namespace vamu
