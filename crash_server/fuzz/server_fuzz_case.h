// One fuzz case against a running crash-dump server: the input is read as a short script of
// client actions (connect, send a packet, close, wait for the server) over real sockets.
// Shared by the libFuzzer target and the test that replays the kept corpus.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vamu::fuzz {

// Runs the script against a fresh server and checks that the server neither failed in an
// unexpected way, nor hung, nor called its handler out of order. Returns an empty string when
// all held, else what went wrong.
std::string run_server_fuzz_case(std::span<const std::uint8_t> data);

}  // namespace vamu::fuzz
