// The HTTP client of the uploads (libcurl): HTTP/1.1, TLS verified against the system's
// root certificates, a total time-out per request, proxies from the environment, and a
// POST whose body is pulled through a ByteSource with its exact length declared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/byte_source.h"
#include "net/url.h"

namespace vamu {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30'000};

// Proxies as the environment names them: HTTP_PROXY, HTTPS_PROXY and ALL_PROXY (the
// scheme's own variable first, upper case before lower case; empty values do not count),
// and NO_PROXY (then no_proxy) with its comma-separated exclusions.
struct ProxySettings {
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::string no_proxy;

  bool operator==(const ProxySettings&) const = default;
};

// Reads the proxy variables through `getenv_fn` (nullptr for an unset variable).
ProxySettings proxy_settings_from(const std::function<const char*(const char*)>& getenv_fn);
ProxySettings proxy_settings_from_environment();

struct HttpClientOptions {
  // Total time for one request; kDefaultRequestTimeout when absent.
  std::optional<std::chrono::milliseconds> timeout;
};

class HttpClient {
 public:
  // Reads the proxy variables now. Fails with "builder error" when no client can be made.
  static Result<HttpClient> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // POSTs `length` bytes pulled from `body` with the one header Content-Type. Returns the
  // response status. A 2xx status counts once its headers have arrived: its body is read and
  // dropped for half a second at most (so the connection closes in order), and a body that
  // stalls or is cut short changes nothing; other bodies are discarded. A transport failure
  // or a time-out fails with "error sending request for url (URL)", libcurl's text as cause.
  Result<int> post(const Url& url, std::string_view content_type, ByteSource& body,
                   std::uint64_t length) const;
  // The same with a body held in memory.
  Result<int> post(const Url& url, std::string_view content_type, std::string_view body) const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vamu
