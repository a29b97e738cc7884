// Which part of each thread's stack a dump keeps: from just below the stack pointer up toward
// the top of the stack, never into the part that another thread's stack pointer marks as that
// thread's (stacks cut from one mapping without guard pages lie back to back), at most a
// per-thread maximum, and all of them within one total budget.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "minidump_writer/process_snapshot.h"

namespace vamu {

// Below a thread's stack pointer, the bytes a function may use without moving it.
inline constexpr std::uint64_t kRedZone = 128;
// The kernel keeps this much unmapped below a stack that grows down (stack_guard_gap, 256
// pages by default); an overflowing main thread has its stack pointer in it.
inline constexpr std::uint64_t kStackGuardGap = 256 * 4096;

// The mapping that contains `address`, or nullptr. `mappings` is sorted by address.
const Mapping* find_mapping(const std::vector<Mapping>& mappings, std::uint64_t address);

// The first mapping that starts above `address`, or nullptr.
const Mapping* mapping_above(const std::vector<Mapping>& mappings, std::uint64_t address);

struct StackLimits {
  std::size_t max_per_thread = 1024 * 1024;
  // All stacks together; each thread is first given up to `min_per_thread` near its stack
  // pointer, then the first thread (the crashing one) all it may have, then the others in turn.
  std::size_t total = 32 * 1024 * 1024;
  std::size_t min_per_thread = 16 * 1024;
};

// A thread and its stack pointer.
struct StackThread {
  pid_t tid = 0;
  std::uint64_t sp = 0;
};

// Where one thread's capture lies; `size` 0 when nothing of it is taken.
struct StackRange {
  std::uint64_t address = 0;
  std::size_t size = 0;

  bool operator==(const StackRange&) const = default;
};

// One range per thread of `threads`, in their order; no two ranges overlap. `mappings` is
// sorted by address. Why a stack is missing, and how much the budget cut, go to
// `soft_errors`.
std::vector<StackRange> plan_stack_captures(const std::vector<Mapping>& mappings,
                                            std::span<const StackThread> threads,
                                            const StackLimits& limits,
                                            std::vector<std::string>& soft_errors);

}  // namespace vamu
