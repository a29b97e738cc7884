// libcurl behind the upload's HTTP client. Curl and OpenSSL are set up once and never torn
// down: a detached upload worker may still be inside libcurl when the process exits.
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace vamu {
namespace {

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Without this OpenSSL registers an exit handler that frees its state under a worker
    // that may still be in a TLS session.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return ok;
}

const char* non_empty(const std::function<const char*(const char*)>& getenv_fn, const char* name) {
  const char* value = getenv_fn(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::optional<std::string> first_of(const std::function<const char*(const char*)>& getenv_fn,
                                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = non_empty(getenv_fn, name)) return std::string(value);
  }
  return std::nullopt;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t nitems, void* userdata) {
  auto* body = static_cast<ByteSource*>(userdata);
  const std::size_t n = body->read(std::span<char>(buffer, size * nitems));
  // A body that failed ends the request at once rather than leave it unfinished.
  return n == 0 && body->failed() ? CURL_READFUNC_ABORT : n;
}

// How long a success answer's body may take to arrive once its headers are in. A service
// sends it at once; reading it lets the connection close in order rather than be reset with
// bytes unread, and the bound keeps a body that stalls from holding the upload.
constexpr std::chrono::milliseconds kSuccessBodyTime{500};

// What the callbacks saw of the response: the status of the last status line and, once a
// success status has ended its headers, until when its body is read. Interim 1xx answers
// come with their own status line and blank line and are passed over.
struct ResponseHead {
  long status = 0;
  bool accepted = false;
  std::chrono::steady_clock::time_point body_until;

  // After a success, whether the time for its body is up.
  bool body_time_up() const { return accepted && std::chrono::steady_clock::now() >= body_until; }
};

// A 2xx answer means the service has the report: its body is read for a short while, and
// a body that stalls or is cut short cannot turn the accepted report into a failure.
std::size_t on_header(char* buffer, std::size_t size, std::size_t nitems, void* userdata) {
  auto* head = static_cast<ResponseHead*>(userdata);
  const std::size_t n = size * nitems;
  const std::string_view line(buffer, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": the three digits after the first space.
    const std::size_t space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    }
    head->status = status;
  } else if (line == "\r\n" || line == "\n") {
    if (head->status >= 200 && head->status <= 299 && !head->accepted) {
      head->accepted = true;
      head->body_until = std::chrono::steady_clock::now() + kSuccessBodyTime;
    }
  }
  return n;
}

// The body is dropped; once its time is up the transfer stops (post() counts the answer).
std::size_t on_body(char*, std::size_t size, std::size_t nmemb, void* userdata) {
  return static_cast<ResponseHead*>(userdata)->body_time_up() ? 0 : size * nmemb;
}

// Called while the transfer waits too, so a body that does not come ends it in time.
int on_progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<ResponseHead*>(userdata)->body_time_up() ? 1 : 0;
}

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::size_t read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), data_.size());
    data_.copy(buffer.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

ProxySettings proxy_settings_from(const std::function<const char*(const char*)>& getenv_fn) {
  ProxySettings settings;
  settings.http = first_of(getenv_fn, {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
  settings.https = first_of(getenv_fn, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  if (const char* no_proxy = getenv_fn("NO_PROXY")) {
    settings.no_proxy = no_proxy;
  } else if (const char* lower = getenv_fn("no_proxy")) {
    settings.no_proxy = lower;
  }
  return settings;
}

ProxySettings proxy_settings_from_environment() {
  return proxy_settings_from([](const char* name) { return std::getenv(name); });
}

struct HttpClient::Impl {
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::chrono::milliseconds timeout;
  ProxySettings proxies;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  if (!global_init()) return fail("builder error");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("builder error");
  auto impl = std::make_unique<Impl>();
  impl->curl = std::move(curl);
  impl->timeout = options.timeout.value_or(kDefaultRequestTimeout);
  impl->proxies = proxy_settings_from_environment();
  return HttpClient(std::move(impl));
}

Result<int> HttpClient::post(const Url& url, std::string_view content_type, ByteSource& body,
                             std::uint64_t length) const {
  CURL* curl = impl_->curl.get();
  curl_easy_reset(curl);
  const std::string href = url.href();
  const std::string content_type_header = "Content-Type: " + std::string(content_type);
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, content_type_header.c_str()));
  // An empty Expect header: curl would otherwise wait for "100 Continue" before a large
  // body, a second lost on every upload to a server that never sends it.
  if (headers) headers.reset(curl_slist_append(headers.release(), "Expect:"));
  const std::optional<std::string>& proxy =
      url.scheme == "https" ? impl_->proxies.https : impl_->proxies.http;
  char error_text[CURL_ERROR_SIZE] = {};
  ResponseHead head;

  bool set = headers != nullptr;
  set = set && curl_easy_setopt(curl, CURLOPT_URL, href.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                                static_cast<long>(impl_->timeout.count())) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  // An empty proxy turns off libcurl's own reading of the environment.
  set = set && curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "") == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_NOPROXY, impl_->proxies.no_proxy.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(length)) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_READDATA, &body) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &head) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &head) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head) == CURLE_OK;
  // A proxy's answer to CONNECT is no answer of the service.
  set = set && curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  const std::string outer = "error sending request for url (" + href + ")";
  if (!set) return fail(Error("invalid request options").context(outer));

  const CURLcode rc = curl_easy_perform(curl);
  // The header list, the error buffer and the response head live on this stack frame only.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  if (head.accepted) return static_cast<int>(head.status);
  if (rc != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return fail(Error(detail).context(outer));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

Result<int> HttpClient::post(const Url& url, std::string_view content_type,
                             std::string_view body) const {
  MemorySource source(body);
  return post(url, content_type, source, body.size());
}

}  // namespace vamu
