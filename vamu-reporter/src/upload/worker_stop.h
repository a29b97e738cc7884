// How the upload stops on a broken invariant (a poisoned phase lock): on the upload worker
// thread the stop ends that thread only; anywhere else it is a fatal stop of the process.
#pragma once

#include <source_location>
#include <string_view>

namespace vamu::detail {

// Thrown on the upload worker thread only and caught at its top; never leaves the library.
struct WorkerStop {};

// Marks the calling thread as an upload worker for the rest of its life.
void mark_upload_worker_thread();

// Reports the stop on standard error, then ends the worker thread (throws WorkerStop) or,
// on any other thread, makes a fatal stop.
[[noreturn]] void stop_thread(std::string_view message,
                              std::source_location where = std::source_location::current());

}  // namespace vamu::detail
