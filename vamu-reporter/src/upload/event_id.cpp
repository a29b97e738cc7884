// Event id from (clock, pid, thread): two SipHash-1-3 digests of one running state.
#include "vamu-reporter/src/upload/event_id.h"

#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "vamu-reporter/src/upload/siphash.h"

namespace vamu {
namespace {

// Feeds time, process id and thread number as little-endian bytes into one hasher and reads it
// twice, each digest giving half of the id. The second digest also covers what was fed before the
// first, so the order of writes determines the id. Thread numbers come from one process-wide
// atomic counter.
template <class T>
void write_le(SipHasher13& hasher, T value) {
  std::array<std::byte, sizeof(T)> bytes;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<std::byte>(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  hasher.write(bytes);
}

std::string hex16(std::uint64_t value) {
  // Sixteen digits and the terminator; zero padding keeps small digests at full width.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

std::uint64_t current_thread_number() {
  static std::atomic<std::uint64_t> next{1};
  // Drawn once, on the thread's first call, then kept.
  thread_local const std::uint64_t number = next.fetch_add(1);
  return number;
}

std::string event_id_from(uint128 nanos, std::uint32_t pid, std::uint64_t thread_id) {
  SipHasher13 hasher;
  write_le(hasher, nanos);
  write_le(hasher, pid);
  const std::uint64_t d1 = hasher.finish();
  write_le(hasher, nanos);
  write_le(hasher, thread_id);
  return hex16(d1) + hex16(hasher.finish());
}

std::string new_event_id() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint128 nanos = 0;
  // A negative second count would wrap to a huge unsigned value.
  if (now.tv_sec >= 0) {
    nanos = static_cast<uint128>(now.tv_sec) * 1'000'000'000u + static_cast<uint128>(now.tv_nsec);
  }
  return event_id_from(nanos, static_cast<std::uint32_t>(getpid()), current_thread_number());
}

}  // namespace vamu
