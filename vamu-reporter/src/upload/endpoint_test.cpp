// Endpoints from DSNs: the exact URL or the exact error, and Node's view of the same URLs.
#include "vamu-reporter/src/upload/endpoint.h"

#include <gtest/gtest.h>

#include "net/testing/test_support.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

struct EndpointCase {
  const char* name;
  std::string dsn;
  std::string minidump;  // the endpoint for "minidump", or the error text
  bool error = false;
};

void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name << " \"" << c.dsn << "\""; }

const std::vector<EndpointCase>& endpoint_cases() {
  static const std::vector<EndpointCase> cases = {
      {"KeyHostAndProject", "https://K@h.example/42",
       "https://h.example/api/42/minidump/?sentry_key=K"},
      {"PortKept", "http://key@h.example:9000/42",
       "http://h.example:9000/api/42/minidump/?sentry_key=key"},
      {"DefaultHttpsPortDropped", "https://key@h.example:443/42",
       "https://h.example/api/42/minidump/?sentry_key=key"},
      {"DefaultHttpPortDropped", "http://key@h.example:80/42",
       "http://h.example/api/42/minidump/?sentry_key=key"},
      {"PathBeforeProjectDropped", "https://key@h.example/base/path/42",
       "https://h.example/api/42/minidump/?sentry_key=key"},
      {"QueryAndFragmentDropped", "https://key@h.example/42?x=1#frag",
       "https://h.example/api/42/minidump/?sentry_key=key"},
      {"NoKeyGivesEmptyKey", "https://h.example/42",
       "https://h.example/api/42/minidump/?sentry_key="},
      {"PasswordDropped", "https://key:secret@h.example/42",
       "https://h.example/api/42/minidump/?sentry_key=key"},
      {"SchemeAndHostLowerCasedKeyKept", "HTTPS://Key@H.Example/42",
       "https://h.example/api/42/minidump/?sentry_key=Key"},
      {"Ipv6Host", "http://key@[::1]:8000/42", "http://[::1]:8000/api/42/minidump/?sentry_key=key"},
      {"Ipv4Host", "http://key@127.0.0.1:8000/42",
       "http://127.0.0.1:8000/api/42/minidump/?sentry_key=key"},
      {"UnicodeHostAndEncodedKey", "https://k%20y@bücher.example/7",
       "https://xn--bcher-kva.example/api/7/minidump/?sentry_key=k%20y"},
      {"SymbolInHost", "https://key@i\u2764.example/7",
       "https://xn--i-7iq.example/api/7/minidump/?sentry_key=key"},
      {"SpaceInKeyEncoded", "https://user name@h.example/7",
       "https://h.example/api/7/minidump/?sentry_key=user%20name"},
      {"EncodedProjectKeptEncoded", "https://key@h.example/%34%32",
       "https://h.example/api/%34%32/minidump/?sentry_key=key"},
      {"OtherScheme", "sentry://key@h.example/42",
       "sentry://h.example/api/42/minidump/?sentry_key=key"},
      // Failures, in the order the checks run.
      {"NoScheme", "h.example/42", "relative URL without a base", true},
      {"EmptyHost", "https://key@/42", "empty host", true},
      {"PortOutOfRange", "https://key@h.example:99999/42", "invalid port number", true},
      {"InvalidIpv4", "https://key@300.1.1.1/42", "invalid IPv4 address", true},
      {"InvalidIpv6", "https://key@[::x]/42", "invalid IPv6 address", true},
      {"SpaceInHost", "https://key@h example/42", "invalid domain character", true},
      {"InvalidPunycode", "https://key@xn--a/42", "invalid international domain name", true},
      {"MailtoHasNoHost", "mailto:key@h.example", "missing host in DSN", true},
      {"FileHasNoHost", "file:///42", "missing host in DSN", true},
      {"OtherSchemeEmptyHost", "sentry:///42", "missing host in DSN", true},
      {"OtherSchemeNothingAfterColon", "sentry:", "missing host in DSN", true},
      {"TrailingSlashAfterProject", "https://key@h.example/42/", "missing project id in DSN", true},
      {"OnlySlashAsPath", "https://key@h.example/", "missing project id in DSN", true},
      {"NoPath", "https://key@h.example", "missing project id in DSN", true},
      {"OtherSchemeNoPath", "sentry://key@h.example", "missing project id in DSN", true},
  };
  return cases;
}

class EndpointTable : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTable, MinidumpAndEnvelope) {
  const EndpointCase& c = GetParam();
  const auto minidump = dsn_endpoint(c.dsn, kMinidumpKind);
  const auto envelope = dsn_endpoint(c.dsn, kEnvelopeKind);
  if (c.error) {
    ASSERT_FALSE(minidump) << minidump->href();
    ASSERT_FALSE(envelope);
    EXPECT_EQ(minidump.error().message(), c.minidump);
    EXPECT_EQ(envelope.error().message(), c.minidump);
    EXPECT_TRUE(minidump.error().causes().empty());
    return;
  }
  ASSERT_TRUE(minidump) << minidump.error().message();
  ASSERT_TRUE(envelope) << envelope.error().message();
  EXPECT_EQ(minidump->href(), c.minidump);
  std::string expected_envelope = c.minidump;
  expected_envelope.replace(expected_envelope.find("/minidump/"), 10, "/envelope/");
  EXPECT_EQ(envelope->href(), expected_envelope);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndpointTable, ::testing::ValuesIn(endpoint_cases()),
                         vamu::testing::RowName());

// Node reads each DSN and each endpoint the same way we do.
TEST(EndpointNode, DsnsAndEndpointsAgreeWithNode) {
  std::vector<std::string> inputs;
  for (const auto& c : endpoint_cases()) {
    inputs.push_back(c.dsn);
    if (!c.error) inputs.push_back(c.minidump);
  }
  const auto node = testing::node_url_hrefs(inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input \"" + inputs[i] + "\"");
    const auto ours = parse_url(inputs[i]);
    if (ours) {
      EXPECT_EQ(node[i], ours->href());
    } else {
      EXPECT_FALSE(node[i]);
    }
  }
}

}  // namespace
}  // namespace vamu
