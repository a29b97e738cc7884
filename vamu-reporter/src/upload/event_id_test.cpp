// SipHash-1-3 reference digests and whole event ids from fixed inputs.
#include "vamu-reporter/src/upload/event_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "test_support/case_name.h"
#include "vamu-reporter/src/upload/siphash.h"

namespace vamu {
namespace {

// Pins the hash and the event ids to known values, then checks properties that fixed values cannot
// show. Digest rows hash the same bytes in one write and in small pieces; id rows pass clock,
// process id and thread number straight to the id function. The last tests draw ids from live
// threads and compare the two halves of ids whose inputs differ in one value.
struct DigestCase {
  std::size_t length;  // hashes the bytes 0, 1, ..., length - 1
  std::uint64_t digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class SipHashReference : public ::testing::TestWithParam<DigestCase> {};

TEST_P(SipHashReference, WholeInput) {
  std::vector<std::byte> bytes(GetParam().length);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i);
  SipHasher13 whole;
  whole.write(bytes);
  EXPECT_EQ(whole.finish(), GetParam().digest);
  // Fed in pieces that straddle the 8-byte blocks, with digests taken on the way.
  SipHasher13 pieces;
  // Steps of three put bytes 6 to 8 in one piece, across the first block edge, and the minimum
  // shortens the last piece: 8 bytes go in as 3, 3 and 2. The repeated finish() calls must leave
  // the running state unchanged, or the last digest would differ. With length 0 nothing is written
  // to either hasher.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    pieces.write(std::span(bytes).subspan(i, std::min<std::size_t>(3, bytes.size() - i)));
    (void)pieces.finish();
  }
  EXPECT_EQ(pieces.finish(), GetParam().digest);
}

// Lengths 7, 8, 15 and 16 lie on and just below block edges; 44 is five full blocks and four bytes
// over.
INSTANTIATE_TEST_SUITE_P(
    Digests, SipHashReference,
    ::testing::Values(DigestCase{0, 0xd1fba762150c532cULL}, DigestCase{1, 0x68a914128e01e473ULL},
                      DigestCase{7, 0x2f098ab0c751325aULL}, DigestCase{8, 0xead411e67ebe2eeaULL},
                      DigestCase{15, 0xf30eb725bb91c9eaULL}, DigestCase{16, 0x8972188433a5c5b7ULL},
                      DigestCase{44, 0xd857641079efd1fdULL}),
    [](const auto& info) { return std::to_string(info.param.length) + "Bytes"; });

struct IdCase {
  const char* name;
  uint128 nanos;
  std::uint32_t pid;
  std::uint64_t thread;
  const char* id;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class EventIdReference : public ::testing::TestWithParam<IdCase> {};

TEST_P(EventIdReference, FromGivenValues) {
  const IdCase& c = GetParam();
  EXPECT_EQ(event_id_from(c.nanos, c.pid, c.thread), c.id);
}

// The first row's zero time is also what new_event_id() passes for a clock before the epoch.
INSTANTIATE_TEST_SUITE_P(Ids, EventIdReference,
                         ::testing::Values(IdCase{"ZeroTimeAndPid", 0, 0, 1,
                                                  "24de1cc795c400b0a6b285dcf569b6d7"},
                                           IdCase{"TimeAndPidOfThreadOne", 1700000000123456789ULL,
                                                  4242, 1, "af92e4bbeceed94b3a252153df0157e1"},
                                           IdCase{"ThreadSeven", 1765000000000000000ULL, 1, 7,
                                                  "f8070cafac1e1ca1c4a7cb2d254f7587"}),
                         vamu::testing::RowName());

TEST(EventId, FreshIdsAreHexAndDifferAcrossThreads) {
  std::set<std::string> ids;
  std::vector<std::string> from_threads(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < from_threads.size(); ++i) {
    // Each thread writes only its own slot, so no lock is needed; `i` is captured by value because
    // the loop goes on changing it.
    threads.emplace_back([&, i] { from_threads[i] = new_event_id(); });
  }
  // All threads must have finished before their slots are read.
  for (auto& t : threads) t.join();
  for (const auto& id : from_threads) ids.insert(id);
  // These eight share one process id and one thread number, so only the clock tells them apart.
  for (int i = 0; i < 8; ++i) ids.insert(new_event_id());
  EXPECT_EQ(ids.size(), 16u);
  for (const auto& id : ids) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

// The first digest is taken before the thread number is fed in, so changing the thread leaves
// digits 0 to 15 alone, while changing the process id alters them.
TEST(EventId, FirstHalfDependsOnlyOnClockAndPid) {
  const std::string a = event_id_from(5, 6, 1);
  const std::string b = event_id_from(5, 6, 2);
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(16), b.substr(16));
  EXPECT_NE(event_id_from(5, 7, 1).substr(0, 16), a.substr(0, 16));
}

}  // namespace
}  // namespace vamu
