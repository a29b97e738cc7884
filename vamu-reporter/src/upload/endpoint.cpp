// Endpoint derivation: only the scheme, host, explicit port, user name and the last path
// segment of the DSN are used; password, other segments, query and fragment are dropped.
#include "vamu-reporter/src/upload/endpoint.h"

#include <string>

namespace vamu {

Result<Url> dsn_endpoint(std::string_view dsn, std::string_view kind) {
  auto url = parse_url(dsn);
  if (!url) return fail(url.error());
  if (!url->host || url->host->empty()) return fail("missing host in DSN");
  const std::string path = url->path_text();
  if (url->opaque_path || !path.starts_with('/')) return fail("missing project id in DSN");
  const std::string project = path.substr(path.rfind('/') + 1);
  if (project.empty()) return fail("missing project id in DSN");
  std::string host_part = *url->host;
  if (url->port) host_part += ":" + std::to_string(*url->port);
  const std::string text = url->scheme + "://" + host_part + "/api/" + project + "/" +
                           std::string(kind) + "/?sentry_key=" + url->username;
  return parse_url(text);
}

}  // namespace vamu
