// Event ids: 32 lower-case hexadecimal digits made from the clock, the process id and the
// calling thread, so that every upload names its event differently.
#pragma once

#include <cstdint>
#include <string>

namespace vamu {

__extension__ typedef unsigned __int128 uint128;

// A fresh id from the real-time clock (0 before the epoch), getpid() and this thread's id.
// Cannot fail.
std::string new_event_id();

// The id for given inputs: SipHash-1-3 (keys 0) digests of (nanos, pid) and of
// (nanos, pid, nanos, thread_id), little-endian, as 16 hex digits each.
std::string event_id_from(uint128 nanos, std::uint32_t pid, std::uint64_t thread_id);

// A 64-bit id of the calling thread, unique among the threads this process ever ran.
std::uint64_t current_thread_number();

}  // namespace vamu
