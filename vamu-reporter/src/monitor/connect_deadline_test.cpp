// The connect deadline with a short deadline: it stops the server only when nobody has
// connected by then, also when the connection comes just before it.
#include "vamu-reporter/src/monitor/connect_deadline.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_support/case_name.h"

namespace vamu {
namespace {
using namespace std::chrono_literals;

struct DeadlineCase {
  const char* name;
  bool connect;          // whether a client connects before the deadline
  bool expect_shutdown;  // the server is told to stop
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class ConnectDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ConnectDeadline, StopsTheServerOnlyWithoutAClient) {
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  std::thread deadline([&] { connect_deadline(connected, shutdown, 300ms); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(shutdown->load()) << "set before the deadline";
  if (GetParam().connect) connected->store(true);
  deadline.join();
  EXPECT_EQ(shutdown->load(), GetParam().expect_shutdown);
}

INSTANTIATE_TEST_SUITE_P(Clients, ConnectDeadline,
                         ::testing::Values(DeadlineCase{"NoClient", false, true},
                                           DeadlineCase{"ClientInTime", true, false}),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
