// Failures as values: an error message with its chain of causes, and the Result type
// every fallible operation of the program returns.
#pragma once

#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace vamu {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message; the current message becomes its first cause.
  Error context(std::string outer) const& {
    Error e(std::move(outer));
    e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
    return e;
  }
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message (the one attached last).
  const std::string& message() const { return chain_.front(); }
  // Causes below the outer message, nearest first, root cause last.
  std::span<const std::string> causes() const { return std::span(chain_).subspan(1); }
  // Outer message first, root cause last.
  const std::vector<std::string>& chain() const { return chain_; }
  // The logged form: each message joined by ": ".
  std::string joined() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int errnum);
inline Error os_error(int errnum) { return Error(os_error_text(errnum)); }

// The exit-status-1 report: "Error: " and the message, then "Caused by:" with the causes.
std::string format_error_report(const Error& error);

}  // namespace vamu
