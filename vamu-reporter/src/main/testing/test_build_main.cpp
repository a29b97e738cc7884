// The test build of vamu-reporter: the shipped program's code with the dump pause of
// monitor/testing/dump_pause.h, for the end-to-end tests that act at an exact step of a dump.
// Users and the demo run vamu-reporter, which has no such switch.
#include "vamu-reporter/src/main/reporter_main.h"
#include "vamu-reporter/src/monitor/testing/dump_pause.h"

int main(int argc, char** argv) {
  vamu::MonitorHooks hooks;
  hooks.at_dump_step = vamu::testing::dump_pause_from_environment();
  return vamu::reporter_main(argc, argv, std::move(hooks));
}
