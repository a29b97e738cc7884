// The URL parser against fixed expectations and against Node's built-in WHATWG parser.
#include "net/url.h"

#include <gtest/gtest.h>

#include "net/testing/test_support.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

struct UrlCase {
  const char* name;
  std::string input;
  std::string expected;  // the href, or the error text when `error` is set
  bool error = false;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name << " \"" << c.input << "\""; }

const std::vector<UrlCase>& url_cases() {
  static const std::vector<UrlCase> cases = {
      // Normalisation of scheme, host, port, user name.
      {"SchemeAndHostLowerCasedUserKept", "HTTPS://Key@Example.COM/42",
       "https://Key@example.com/42"},
      {"DefaultHttpsPortDropped", "https://key:secret@host.example:443/base/path/42?x=1#frag",
       "https://key:secret@host.example/base/path/42?x=1#frag"},
      {"DefaultHttpPortDroppedFromUpperCaseScheme", "HTTP://host:80/1", "http://host/1"},
      {"PortWithLeadingZeros", "https://host:00443/1", "https://host/1"},
      {"PortZeroKept", "http://host:0/1", "http://host:0/1"},
      {"DefaultFtpPortDropped", "ftp://host:21/x", "ftp://host/x"},
      {"DefaultWsPortDropped", "ws://host:80/x", "ws://host/x"},
      {"SpaceInUserEncoded", "http://user name@host/1", "http://user%20name@host/1"},
      {"EncodedAtInUserKept", "http://k%40y@host/1", "http://k%40y@host/1"},
      {"SecondAtGoesIntoUser", "http://a@b@host/1", "http://a%40b@host/1"},
      {"ColonInPasswordEncoded", "http://a:b:c@host/1", "http://a:b%3Ac@host/1"},
      {"OuterSpacesTrimmed", "  http://host/1  ", "http://host/1"},
      {"TabAndNewlineRemoved", "ht\ttp://ho\nst/1", "http://host/1"},
      {"BackslashesAsSlashes", "http:/\\\\host\\42", "http://host/42"},
      // IP addresses.
      {"Ipv6LoopbackWithPort", "http://[::1]:8000/7", "http://[::1]:8000/7"},
      {"Ipv6ZerosCompressed", "http://[0:0:0:0:0:0:0:1]:80/1", "http://[::1]/1"},
      {"Ipv6LongestZeroRunCompressed", "http://[1:0:0:2:0:0:0:3]/1", "http://[1:0:0:2::3]/1"},
      {"Ipv6WithEmbeddedIpv4", "http://[::ffff:1.2.3.4]/1", "http://[::ffff:102:304]/1"},
      {"Ipv6LowerCased", "http://[FE80::A:0:0:0:B]/1", "http://[fe80:0:0:a::b]/1"},
      {"Ipv4HexPart", "http://0x7f.1/1", "http://127.0.0.1/1"},
      {"Ipv4TwoParts", "http://127.1/1", "http://127.0.0.1/1"},
      {"Ipv4TrailingDot", "http://1.2.3.4./1", "http://1.2.3.4/1"},
      {"Ipv4OneNumber", "http://4294967295/1", "http://255.255.255.255/1"},
      {"Ipv4HexWithoutDigits", "http://0x/1", "http://0.0.0.0/1"},
      {"Ipv4OctalPart", "http://017.0.0.1/1", "http://15.0.0.1/1"},
      // Domains: ASCII labels lower-cased as they are, others through IDNA.
      {"UpperCaseUnicodeDomainToPunycode", "http://BÜCHER.example/1",
       "http://xn--bcher-kva.example/1"},
      {"PunycodeDomainKept", "http://xn--bcher-kva.example/1", "http://xn--bcher-kva.example/1"},
      {"UnicodeDomainWithPort", "http://über.example:8080/", "http://xn--ber-goa.example:8080/"},
      {"IdeographicFullStopAsDot", "http://münchen。de/1", "http://xn--mnchen-3ya.de/1"},
      {"FullWidthLettersMapped", "http://\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xA1.com/1",
       "http://exa.com/1"},
      {"UnderscoreInLabel", "http://a_b.example/1", "http://a_b.example/1"},
      {"LeadingHyphenInAsciiLabel", "http://-a.example/1", "http://-a.example/1"},
      {"EmptyLabel", "http://a..b/1", "http://a..b/1"},
      {"EncodedLetterInHost", "http://ex%41mple.com/1", "http://example.com/1"},
      {"BacktickInHost", "http://ex`ample.com/1", "http://ex`ample.com/1"},
      // Symbols are valid in URLs, and hyphens are not checked, in labels that need IDNA too.
      {"HeartSymbolInLabel", "http://i\u2764.ws/1", "http://xn--i-7iq.ws/1"},
      {"EmojiHost", "http://\U0001F600/1", "http://xn--e28h/1"},
      {"PunycodeEmojiKept", "http://xn--ls8h.example/1", "http://xn--ls8h.example/1"},
      {"LeadingHyphenInUnicodeLabel", "http://-\u00FC.com/1", "http://xn----eha.com/1"},
      {"DoubleHyphenInUnicodeLabel", "http://ab--\u00FC.com/1", "http://xn--ab---3ra.com/1"},
      {"UnderscoreBesideUnicodeLabel", "http://a_b.\u00FC.com/1", "http://a_b.xn--tda.com/1"},
      // Paths, queries, fragments.
      {"EmptyPathBecomesSlash", "http://host", "http://host/"},
      {"DotDotSegmentRemoved", "http://host/a/../42", "http://host/42"},
      {"EncodedDotDotSegmentRemoved", "http://host/%2e%2E/42", "http://host/42"},
      {"DotSegmentsRemoved", "http://host/./a/.", "http://host/a/"},
      {"PathCharactersEncoded", "http://host/a b{}`/1", "http://host/a%20b%7B%7D%60/1"},
      {"QueryAndFragmentCharactersEncoded", "http://host/?q= '\"<>#f `",
       "http://host/?q=%20%27%22%3C%3E#f%20%60"},
      {"NonAsciiPathEncoded", "http://host/\xF0\x9F\x98\x80", "http://host/%F0%9F%98%80"},
      {"BadPercentEscapeKept", "http://host/x%zz", "http://host/x%zz"},
      {"InvalidUtf8InPathReplaced", "http://host/\xFF", "http://host/%EF%BF%BD"},
      // Other schemes.
      {"SentrySchemeKept", "sentry://key@host/9", "sentry://key@host/9"},
      {"SpecialQueryCharactersInOtherScheme", "foo://host/?q= '", "foo://host/?q=%20'"},
      {"OtherSchemeHostCaseKept", "foo://HoSt/1", "foo://HoSt/1"},
      {"OtherSchemeEmptyHost", "foo:///1", "foo:///1"},
      {"MailtoWithoutHost", "mailto:x@y", "mailto:x@y"},
      {"JavascriptWithoutHost", "javascript:alert(1)", "javascript:alert(1)"},
      {"FileWithoutHost", "file:///42", "file:///42"},
      {"FileLocalhostDropped", "file://localhost/42", "file:///42"},
      {"FileHostLowerCased", "file://HOST/42", "file://host/42"},
      // Errors, with the parser's texts.
      {"NoScheme", "example.com/1", "relative URL without a base", true},
      {"EmptyInput", "", "relative URL without a base", true},
      {"SchemeStartingWithDigit", "1http://host/1", "relative URL without a base", true},
      {"NothingAfterScheme", "http://", "empty host", true},
      {"EmptyHostAfterUser", "http://@/1", "empty host", true},
      {"EmptyHostBeforePort", "http://:80/1", "empty host", true},
      {"EmptyHostAfterUserBeforePort", "http://user@:80/1", "empty host", true},
      {"PortAboveRange", "http://example.com:65536/1", "invalid port number", true},
      {"PortWithLetter", "http://example.com:8x/1", "invalid port number", true},
      {"Ipv4PartAboveRange", "http://999.1.1.1/1", "invalid IPv4 address", true},
      {"Ipv4FiveParts", "http://1.2.3.4.5/1", "invalid IPv4 address", true},
      {"Ipv4HexAboveRange", "http://0x100000000/1", "invalid IPv4 address", true},
      {"Ipv4InvalidOctal", "http://09.1/1", "invalid IPv4 address", true},
      {"LastPartInvalidOctal", "http://foo.09/1", "invalid IPv4 address", true},
      {"Ipv6WithoutClosingBracket", "http://[::1/1", "invalid IPv6 address", true},
      {"Ipv6BadHexDigit", "http://[::g]/1", "invalid IPv6 address", true},
      {"Ipv6TwoCompressions", "http://[1::2::3]/1", "invalid IPv6 address", true},
      {"Ipv6NineGroups", "http://[1:2:3:4:5:6:7:8:9]/1", "invalid IPv6 address", true},
      {"SpaceInHost", "http://exa mple.com/1", "invalid domain character", true},
      {"EncodedSpaceInHost", "http://exa%20mple.com/1", "invalid domain character", true},
      {"EncodedSlashInHost", "http://ex%2Fample.com/1", "invalid domain character", true},
      {"BadPercentEscapeInHost", "http://ex%ample.com/1", "invalid domain character", true},
      {"CaretInOtherSchemeHost", "foo://ho^st/1", "invalid domain character", true},
      {"SoftHyphenOnlyHost", "http://%C2%AD/1", "invalid international domain name", true},
      {"InvalidPunycode", "http://xn--a/1", "invalid international domain name", true},
  };
  return cases;
}

class UrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTable, ParsesToHrefOrFailsWithText) {
  const UrlCase& c = GetParam();
  const auto url = parse_url(c.input);
  if (c.error) {
    ASSERT_FALSE(url) << url->href();
    EXPECT_EQ(url.error().message(), c.expected);
  } else {
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->href(), c.expected);
    // A serialised URL parses back to itself.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlTable, ::testing::ValuesIn(url_cases()),
                         vamu::testing::RowName());

TEST(UrlParts, SplitsSchemeUserHostPortPath) {
  const auto url = parse_url("HTTP://K%41y:pw@[::1]:9000/a/b/42?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "K%41y");
  EXPECT_EQ(url->password, "pw");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 9000);
  EXPECT_EQ(url->path_text(), "/a/b/42");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");
}

TEST(UrlParts, OpaquePathAndEmptyHost) {
  const auto mail = parse_url("mailto:x@y");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_FALSE(mail->host);
  const auto file = parse_url("file:///42");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
}

// Every input of the table, parsed by Node: the same href where we succeed, a throw where
// we fail (Node's errors are all "Invalid URL", so only the outcome is compared).
TEST(UrlNode, AgreesWithNodeOnEveryTableInput) {
  std::vector<std::string> inputs;
  for (const auto& c : url_cases()) inputs.push_back(c.input);
  const auto node = testing::node_url_hrefs(inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = parse_url(inputs[i]);
    SCOPED_TRACE("input \"" + inputs[i] + "\"");
    if (ours) {
      EXPECT_EQ(node[i], ours->href());
    } else {
      EXPECT_FALSE(node[i]) << "Node accepts it as " << node[i].value_or("");
    }
  }
}

}  // namespace
}  // namespace vamu
