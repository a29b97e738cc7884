// Speed of writing and reading crash-context texts and files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "crash_context/crash_context_json.h"
#include "crash_context/crash_files.h"
#include "crash_context/panic_metadata.h"

namespace vamu {
namespace {

// Builds a panic record whose size is set by the backtrace, `bytes` copies of a character that
// JSON need not escape; the other fields are short and fixed, so two sizes of one benchmark differ
// only in backtrace length.
CrashContext context_with_backtrace(std::size_t bytes) {
  CrashContext c;
  c.mode = CrashMode::Panic;
  c.message = "called `Option::unwrap()` on a `None` value 意外";
  c.location = "src/worker.rs:120:17";
  c.backtrace = std::string(bytes, 'x');
  c.app_pid = 4242;
  c.operation = OperationInfo{"import", "op-1", "replay-1"};
  c.machine_id = "machine";
  c.app_path = "/opt/vamu/vamu";
  c.app_version = "1.2.3";
  c.telemetry_enabled = true;
  c.dsn = "https://key@o1.ingest.example.com/42";
  c.timestamp = "2024-05-01T10:00:00Z";
  c.state = CrashState::Collecting;
  return c;
}

void BM_SerializeCrashContext(benchmark::State& state) {
  const CrashContext c = context_with_backtrace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(serialize_crash_context(c));
  // Counts the backtrace bytes alone, not the JSON around them: with Arg 1024 each iteration adds
  // 1024 bytes though the text is longer. The parse benchmark counts the whole text, so the two
  // rates have different bases.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SerializeCrashContext)->Arg(1 << 10)->Arg(1 << 20);

void BM_ParseCrashContext(benchmark::State& state) {
  // Serialized once before the loop, so that only parsing is timed.
  const std::string text =
      serialize_crash_context(context_with_backtrace(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(parse_crash_context(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseCrashContext)->Arg(1 << 10)->Arg(1 << 20);

void BM_ParsePanicMetadata(benchmark::State& state) {
  // The adjacent literals join first, leaving the backtrace string open for 64 << 10 = 65536
  // letters; the last literal closes it.
  const std::string body =
      R"({"message":"called `Option::unwrap()` on a `None` value","location":"src/a.rs:1:2",)"
      R"("backtrace":")" +
      std::string(64 << 10, 'b') + R"(","operation":{"command":"import"}})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_panic_metadata(body));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ParsePanicMetadata);

// Replacing the file that the window re-reads: write, rename, then read back.
void BM_WriteAndReadCrashContextFile(benchmark::State& state) {
  // A writable array, because mkdtemp replaces the X's in place; the target path and the final
  // removal both use the resulting name.
  char templ[] = "/tmp/vamu-crash-context-bench-XXXXXX";
  if (::mkdtemp(templ) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path target = std::filesystem::path(templ) / "crash-1.json";
  const CrashContext c = context_with_backtrace(static_cast<std::size_t>(state.range(0)));
  // From the second iteration on, the write replaces an existing file.
  for (auto _ : state) {
    if (!write_crash_context(c, target)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(read_crash_context(target));
  }
  // Outside the loop, so the cleanup is not timed.
  std::filesystem::remove_all(templ);
}
BENCHMARK(BM_WriteAndReadCrashContextFile)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace vamu

BENCHMARK_MAIN();
