// Benchmarks of the minidump upload: building the body (read, gzip, event, multipart) for
// dumps of 16, 64 and 256 MiB, and posting a built body to a local server. Figures are MiB of
// dump per second. `upload_bench --write-dumps DIR` writes the sample dumps for comparison
// with other tools (scripts/bench.sh times `gzip -6` on them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <iostream>
#include <random>

#include "net/http_client.h"
#include "net/multipart.h"
#include "net/progress_reader.h"
#include "net/testing/test_http_server.h"
#include "net/testing/test_support.h"
#include "vamu-reporter/src/upload/cpu_context.h"
#include "vamu-reporter/src/upload/endpoint.h"
#include "vamu-reporter/src/upload/event.h"
#include "vamu-reporter/src/upload/minidump_upload.h"

namespace vamu {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// Dump-like bytes: runs of zeros (untouched stack and heap), small repeating records
// (thread and module lists, pointers into a few regions) and random data (compressed or
// encrypted memory), in 4 KiB pages.
std::string sample_dump(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937_64 rng(20240501);
  for (std::size_t page = 0; page < size; page += 4096) {
    const std::size_t end = std::min(size, page + 4096);
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
        break;  // zeros
      case 3:
      case 4:
      case 5:
      case 6: {
        const std::uint64_t base = 0x7f0000000000ULL + (rng() % 16) * 0x100000;
        for (std::size_t i = page; i + 8 <= end; i += 8) {
          const std::uint64_t word = (rng() % 4 == 0) ? base + (rng() % 4096) * 8 : (i / 8) % 97;
          std::memcpy(&data[i], &word, 8);
        }
        break;
      }
      default:
        for (std::size_t i = page; i + 8 <= end; i += 8) {
          const std::uint64_t word = rng();
          std::memcpy(&data[i], &word, 8);
        }
    }
  }
  std::memcpy(data.data(), "MDMP", 4);
  return data;
}

std::string dump_dir() {
  static const testing::TempDir dir;  // removed with its dumps at exit
  return dir.path();
}

std::string dump_file(std::size_t mib) {
  const std::string path = dump_dir() + "/dump-" + std::to_string(mib) + "m.dmp";
  if (access(path.c_str(), F_OK) != 0) testing::write_file(path, sample_dump(mib * kMiB));
  return path;
}

CrashContext report(const std::string& dump_path, const std::string& dsn) {
  CrashContext c;
  c.mode = CrashMode::Panic;
  c.message = "index 12 out of range for slice of length 3";
  c.location = "src/a.rs:7:13";
  c.machine_id = "machine";
  c.app_version = "1.4.2";
  c.dump_path = dump_path;
  c.dsn = dsn;
  c.timestamp = "2024-05-01T10:00:00Z";
  return c;
}

// Read, gzip, event and multipart: everything before the request.
void BM_BuildUploadBody(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const std::string path = dump_file(mib);
  const CrashContext context = report(path, "http://k@127.0.0.1:1/42");
  std::size_t body_size = 0;
  for (auto _ : state) {
    const std::string dump = testing::read_file(path);
    const std::string event =
        build_event_json(context, "0123456789abcdef0123456789abcdef", cpu_context());
    auto body = build_minidump_body(event, dump_part_file_name(path), dump);
    if (!body) state.SkipWithError(body.error().message().c_str());
    body_size = body->size();
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kMiB));
  state.counters["ratio"] = static_cast<double>(mib * kMiB) / static_cast<double>(body_size);
}

// One POST of a built body to a server on 127.0.0.1 that reads it whole.
void BM_PostUploadBody(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const std::string path = dump_file(mib);
  testing::TestHttpServer server;
  server.drop_bodies();
  const CrashContext context =
      report(path, "http://k@127.0.0.1:" + std::to_string(server.port()) + "/42");
  const std::string event = build_event_json(context, "0123456789abcdef0123456789abcdef", {});
  const std::string body = *build_minidump_body(event, "dump.dmp", testing::read_file(path));
  const Url endpoint = *dsn_endpoint(context.dsn, kMinidumpKind);
  auto client = HttpClient::create();
  for (auto _ : state) {
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    ProgressReader reader(body, sent);
    const auto status = client->post(endpoint, multipart_content_type(), reader, reader.size());
    if (!status || *status != 200) state.SkipWithError("post failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kMiB));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}

// The whole upload_minidump road, as the window's worker runs it.
void BM_UploadMinidump(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const std::string path = dump_file(mib);
  testing::TestHttpServer server;
  server.drop_bodies();
  const CrashContext context =
      report(path, "http://k@127.0.0.1:" + std::to_string(server.port()) + "/42");
  for (auto _ : state) {
    const UploadProgress progress = UploadProgress::fresh();
    auto [sender, receiver] = make_cancel_channel();
    const Status status = upload_minidump(context, "0123456789abcdef0123456789abcdef", progress,
                                          receiver, std::nullopt);
    if (!status) state.SkipWithError(status.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kMiB));
}

BENCHMARK(BM_BuildUploadBody)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostUploadBody)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadMinidump)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vamu

int main(int argc, char** argv) {
  unsetenv("HTTP_PROXY");
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  unsetenv("all_proxy");
  if (argc == 3 && std::strcmp(argv[1], "--write-dumps") == 0) {
    for (std::size_t mib : {16, 64, 256}) {
      const std::string path = std::string(argv[2]) + "/dump-" + std::to_string(mib) + "m.dmp";
      vamu::testing::write_file(path, vamu::sample_dump(mib * vamu::kMiB));
      std::cout << path << "\n";
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
