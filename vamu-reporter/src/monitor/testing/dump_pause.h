// A pause of the monitor's dump at a chosen step, for the end-to-end tests that act on the
// application at an exact point of its dump (kill it, let it run another program, stop the
// monitor). Only the test build of the monitor (main/testing/) has it. With
// VAMU_TEST_DUMP_PAUSE=STEP:PATH in its environment, the dump creates the file PATH when it
// reaches STEP (a name of dump_step_named) and goes on once the file has been removed, or
// after a minute. Without the variable nothing pauses.
#pragma once

#include <functional>

#include "minidump_writer/dump_options.h"

namespace vamu::testing {

inline constexpr const char* kDumpPauseVariable = "VAMU_TEST_DUMP_PAUSE";

// The writer's step probe for the variable; empty without it, or when it names no step. The
// cue is only ever created new: a name that exists already (a link, a FIFO, any file) is
// neither opened nor followed, and the dump goes on without pausing.
std::function<void(DumpStep)> dump_pause_from_environment();

}  // namespace vamu::testing
