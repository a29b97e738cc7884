// Speed of the generic value read, of skipping, and of the compact writer.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace vamu::json {
namespace {

// A settings file of the application's kind: many sections of mixed values.
std::string settings_text(int sections) {
  std::string text = "{";
  for (int i = 0; i < sections; ++i) {
    if (i > 0) text += ",";
    text += "\"section_" + std::to_string(i) +
            "\":{\"enabled\":true,\"level\":3,\"ratio\":0.75,\"name\":\"名前 value\","
            "\"list\":[1,2,3,{\"x\":null}]}";
  }
  // The leading comma relies on at least one section standing before it, so sections must be 1 or
  // more for the text to be valid JSON.
  text += ",\"general\":{\"telemetry_enabled\":false}}";
  return text;
}

void BM_ParseValue(benchmark::State& state) {
  const std::string text = settings_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_value(text));
  // Bytes are counted over all iterations, so the throughput of the 10 and the 1000 section runs
  // can be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseValue)->Arg(10)->Arg(1000);

// Reads the same text as BM_ParseValue with 1000 sections but builds no containers. Strings are
// still decoded and numbers still converted, so the difference between the two is mainly the cost
// of building the Value.
void BM_SkipValue(benchmark::State& state) {
  const std::string text = settings_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_document(text, [](Reader& r) { return r.skip_value(); }));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SkipValue)->Arg(1000);

void BM_SkipDeepNesting(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  // An argument of 1 << 20 gives 1,048,576 opening brackets and as many closing ones, 2 MiB of
  // text. skip_value sets no depth limit and keeps open containers in a vector, so this depth
  // takes heap memory instead of call stack.
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_document(text, [](Reader& r) { return r.skip_value(); }));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SkipDeepNesting)->Arg(1 << 20);

void BM_WriteCompactSorted(benchmark::State& state) {
  // Parsing happens once, before the timed loop, so the figures cover sorting and writing alone.
  const Value v = parse_value(settings_text(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) benchmark::DoNotOptimize(write_compact(v, KeyOrder::Ascending));
}
BENCHMARK(BM_WriteCompactSorted)->Arg(1000);

}  // namespace
}  // namespace vamu::json

BENCHMARK_MAIN();
