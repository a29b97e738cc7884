// Which part of each stack a dump keeps, on made-up memory maps: stacks back to back in one
// mapping end below the next thread's stack pointer, two threads on one stack share one
// capture, and the budget gives every thread a little first and the crashing thread the rest
// it wants before the others.
#include "minidump_writer/stack_capture.h"

#include <gtest/gtest.h>

#include "test_support/case_name.h"

namespace vamu {
namespace {

constexpr std::uint64_t K = 1024;

Mapping rw(std::uint64_t start, std::uint64_t end) {
  Mapping m;
  m.start = start;
  m.end = end;
  m.readable = m.writable = true;
  return m;
}

struct PlanCase {
  const char* name;
  std::vector<Mapping> mappings;
  std::vector<StackThread> threads;  // the crashing thread first
  StackLimits limits;
  std::vector<StackRange> expected;
  std::vector<std::string> soft_errors;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class StackPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(StackPlanTest, KeepsTheExpectedRanges) {
  const PlanCase& c = GetParam();
  std::vector<std::string> errors;
  EXPECT_EQ(plan_stack_captures(c.mappings, c.threads, c.limits, errors), c.expected);
  EXPECT_EQ(errors, c.soft_errors);
}

const StackLimits kWide{1024 * K, 64 * 1024 * K, 16 * K};

INSTANTIATE_TEST_SUITE_P(
    Plans, StackPlanTest,
    ::testing::Values(
        PlanCase{"SeparateMappingsRunToTheirEnds",
                 {rw(0x100000, 0x140000), rw(0x200000, 0x240000)},
                 {{1, 0x13f000}, {2, 0x230000}},
                 kWide,
                 {{0x13f000 - 128, 0x1000 + 128}, {0x230000 - 128, 0x10000 + 128}},
                 {}},
        // Thread 1 is the highest: it runs to the mapping's end; each other ends where the next
        // one up begins, whatever the order of the threads.
        PlanCase{
            "BackToBackEndBelowTheNextStackPointer",
            {rw(0x100000, 0x200000)},
            {{1, 0x1f0000}, {2, 0x130000}, {3, 0x170000}},
            kWide,
            {{0x1f0000 - 128, 0x10000 + 128}, {0x130000 - 128, 0x40000}, {0x170000 - 128, 0x80000}},
            {}},
        PlanCase{"OneStackTwoThreadsIsKeptOnce",
                 {rw(0x100000, 0x200000)},
                 {{1, 0x180000}, {2, 0x180000}},
                 kWide,
                 {{0x180000 - 128, 0x80000 + 128}, {0, 0}},
                 {"the stack of thread 2 begins where that of thread 1 does and is kept once, "
                  "with that thread"}},
        // 64 KiB for three threads wanting 1 MiB each: 16 KiB each first, then the crashing
        // thread (first) takes what is left.
        PlanCase{"BudgetGivesEachALittleThenTheCrashingThread",
                 {rw(0x100000, 0x400000)},
                 {{1, 0x300000 + 128}, {2, 0x100000 + 128}, {3, 0x200000 + 128}},
                 StackLimits{1024 * K, 64 * K, 16 * K},
                 {{0x300000, 32 * K}, {0x100000, 16 * K}, {0x200000, 16 * K}},
                 {"thread stacks were cut to 65536 bytes in all: 3 threads kept only part of "
                  "theirs (3080192 bytes left out)"}},
        PlanCase{"PointerNowhereNearMemory",
                 {rw(0x100000, 0x200000)},
                 {{1, 0x150000}, {7, 0x900000}},
                 kWide,
                 {{0x150000 - 128, 0xb0000 + 128}, {0, 0}},
                 {"the stack pointer 0x900000 of thread 7 is not in mapped memory"}}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
