// One writer per stream. Each appends its stream (and the data the stream points at) to
// the layout and returns the stream's location for the directory, or the reason it
// could not be written.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/error.h"
#include "minidump_writer/process_snapshot.h"
#include "minidump_writer/stream_context.h"

namespace vamu {

// The 1232-byte AMD64 thread context of one thread.
std::array<std::uint8_t, 1232> make_context(const GeneralRegisters& registers,
                                            const FxsaveArea& fxsave);

// Threads with their contexts and stacks; records each stack for the memory list and
// the crashing thread's context for the exception stream.
Result<Location> write_thread_list(StreamContext& ctx);
// Modules with their names and CodeView build-id records.
Result<Location> write_module_list(StreamContext& ctx);
// Every memory range recorded so far (the stacks).
Result<Location> write_memory_list(StreamContext& ctx);
// The signal, its code and fault address, and the crashing thread's context.
Result<Location> write_exception(StreamContext& ctx);
Result<Location> write_system_info(StreamContext& ctx);
// One entry per mapping, with its protection, state and type.
Result<Location> write_memory_info_list(StreamContext& ctx);
// The contents of a file read from the process or the system, as they were read.
Result<Location> write_file_stream(StreamContext& ctx, const Result<std::string>& content);
// The dynamic linker's list of objects, r_debug and the executable's dynamic section.
Result<Location> write_dso_debug(StreamContext& ctx);
Result<Location> write_thread_names(StreamContext& ctx);
// Open file descriptors with what they refer to.
Result<Location> write_handle_data(StreamContext& ctx);
// A JSON list of the given texts.
Result<Location> write_soft_errors(StreamContext& ctx, const std::vector<std::string>& errors);

// The JSON list form of `texts` (strings escaped as JSON requires).
std::string json_string_list(const std::vector<std::string>& texts);

}  // namespace vamu
