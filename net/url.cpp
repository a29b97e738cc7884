// The basic URL parser of the WHATWG URL standard for absolute URLs (no base URL, no state
// override), and the URL serialiser.
#include "net/url.h"

#include <cstdint>
#include <limits>

#include "base/utf8.h"
#include "net/url_host.h"
#include "net/url_text.h"

namespace vamu {
namespace {

// Turns an absolute URL string into a Url and writes a Url back as text. parse_url checks the
// size, clean_input strips what the standard ignores, and Parser::run walks the remaining bytes
// with a state machine that fills one Url; the first error ends the parse. A state that meets a
// byte belonging to its successor steps the position back, so the next state sees that byte again.
// Url::href and Url::path_text join the stored pieces as they are, so encoding and normalisation
// must already have happened during parsing.
constexpr int kEof = -1;

// Special schemes follow their own rules in the parser: a backslash counts as a slash, the path
// gets at least one segment, and the host is parsed as a domain instead of an opaque string.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// With normalized_only, "C:" matches but "C|" doesn't. The parser accepts both spellings on input
// and stores the colon form, so checks on stored segments ask for the normalised one.
bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

std::string ascii_lower(std::string_view s) {
  std::string out;
  for (char c : s) out += lower(static_cast<unsigned char>(c));
  return out;
}

// A dot may also be written as %2e in either case. Segments reach this test with such escapes
// still in place, so they have to be recognised here or "/a/%2E%2E/b" would keep its dots.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view input) {
  // The bytes are compared as unsigned; as signed chars, those from 0x80 up would be negative and
  // get trimmed like controls.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return utf8::lossy(out);
}

// Holds the input and the Url being built. An object is good for one run, because run moves the
// Url out at the end.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Result<Url> run() {
    State state = State::SchemeStart;
    // The buffer gathers the current piece and passes from state to state. Each state has to clear
    // it before handing over, except where the next one is meant to go on with its content, as
    // FileHost does with a drive letter.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::optional<std::string> host;  // "" for an empty host
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::SchemeStart:
          if (!is_alpha(c)) return fail("relative URL without a base");
          buffer += lower(c);
          state = State::Scheme;
          break;
        case State::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += lower(c);
          } else if (c == ':') {
            url_.scheme = std::move(buffer);
            buffer.clear();
            special_ = is_special(url_.scheme);
            if (url_.scheme == "file") {
              state = State::File;
            } else if (special_) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              // Skips the slash just looked at, so PathOrAuthority starts on the byte after it: a
              // second slash there means an authority, anything else starts a path.
              ++p_;
            } else {
              url_.opaque_path = true;
              // The single empty segment must exist before OpaquePath runs, since that state
              // appends to path[0].
              url_.path.assign(1, "");
              state = State::OpaquePath;
            }
          } else {
            return fail("relative URL without a base");
          }
          break;
        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && at(p_ + 1) == '/') {
            ++p_;
          } else {
            // No pair of slashes here, so the byte is given to the next state, which skips any
            // number of slashes and backslashes.
            --p_;
          }
          break;
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;
        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p_;
          }
          break;
        case State::Authority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // The first colon separates the user name from the password and is dropped; later
              // colons are part of the password. The flag outlives the buffer, so this holds
              // across several "@".
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              const std::string encoded =
                  percent_encode(std::string_view(&b, 1), PercentEncodeSet::Userinfo);
              (password_token_seen ? url_.password : url_.username) += encoded;
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail("empty host");
            p_ -= buffer.size() + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case State::Host:
          // A colon within brackets belongs to an IPv6 address; without the flag, "[::1]" would be
          // cut at its first colon.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail("empty host");
            auto parsed = parse_url_host(buffer, special_);
            if (!parsed) return fail(parsed.error());
            host = std::move(*parsed);
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            --p_;
            if (special_ && buffer.empty()) return fail("empty host");
            auto parsed = parse_url_host(buffer, special_);
            if (!parsed) return fail(parsed.error());
            host = std::move(*parsed);
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;
        case State::Port:
          if (is_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked after each digit, so the 32-bit value can't overflow however long the
                // digits run. Leading zeros are harmless: "00080" is 80.
                if (port > 65535) return fail("invalid port number");
              }
              if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return fail("invalid port number");
          }
          break;
        case State::File:
          host = "";
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else {
            state = State::Path;
            --p_;
          }
          break;
        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            state = State::Path;
            --p_;
          }
          break;
        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer, false)) {
              state = State::Path;
            } else if (buffer.empty()) {
              host = "";
              state = State::PathStart;
            } else {
              auto parsed = parse_url_host(buffer, special_);
              if (!parsed) return fail(parsed.error());
              host = *parsed == "localhost" ? "" : std::move(*parsed);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case State::PathStart:
          if (special_) {
            state = State::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;
        case State::Path:
          if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special_ && c == '\\');
            if (is_double_dot(buffer)) {
              shorten_path();
              // Dots at the end of the path leave an empty segment, which keeps the trailing
              // slash: "/a/b/.." becomes "/a/". When a slash follows, the next segment supplies
              // it.
              if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.path.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // Only the first segment of a file path can be a drive letter, so "|" in a later
              // segment stays as it is.
              if (url_.scheme == "file" && url_.path.empty() &&
                  is_windows_drive_letter(buffer, false)) {
                buffer[1] = ':';
              }
              url_.path.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            buffer += percent_encode(std::string_view(in_).substr(p_, 1), PercentEncodeSet::Path);
          }
          break;
        case State::OpaquePath:
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.path[0] +=
                percent_encode(std::string_view(in_).substr(p_, 1), PercentEncodeSet::C0Control);
          }
          break;
        case State::Query:
          if (c == '#' || c == kEof) {
            *url_.query += percent_encode(
                buffer, special_ ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case State::Fragment:
          if (c != kEof) {
            *url_.fragment +=
                percent_encode(std::string_view(in_).substr(p_, 1), PercentEncodeSet::Fragment);
          }
          break;
      }
      // A state that stepped back from the end runs again on the same position.
      if (p_ >= in_.size()) break;
    }
    url_.host = std::move(host);
    return std::move(url_);
  }

 private:
  // Bytes come back as 0 to 255, so 0xFF can't be mistaken for kEof. Positions past the end are
  // allowed, which lets the states look one byte ahead unchecked.
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        is_windows_drive_letter(url_.path[0], true)) {
      return;
    }
    if (!url_.path.empty()) url_.path.pop_back();
  }

  std::string in_;
  std::size_t p_ = 0;
  bool special_ = false;
  Url url_;
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // The empty result differs from every number, so a port on a scheme without a default is stored.
  return std::nullopt;
}

Result<Url> parse_url(std::string_view input) {
  // Measured on the raw input, before clean_input copies it.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("URLs more than 4 GB are not supported");
  }
  return Parser(clean_input(input)).run();
}

std::string Url::path_text() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace vamu
