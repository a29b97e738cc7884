// The monitor run: preparing, serving, ended. The server loop and every handler operation
// run on the calling (main) thread; "CrashServerTimeout" only sets the stop flag.
#include "vamu-reporter/src/monitor/monitor_main.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "crash_server/crash_server.h"
#include "data_dirs/data_layout.h"
#include "data_dirs/data_root.h"
#include "minidump_writer/minidump_writer.h"
#include "vamu-reporter/src/monitor/connect_deadline.h"
#include "vamu-reporter/src/monitor/dir_tree.h"
#include "vamu-reporter/src/monitor/monitor_handler.h"
#include "vamu-reporter/src/monitor/monitor_log.h"
#include "vamu-reporter/src/monitor/stale_dumps.h"

namespace vamu {

Status monitor_main(MonitorConfig config) {
  auto root = app_data_root();
  if (!root) return fail(root.error());

  const std::filesystem::path crashes = data_dir_path(*root, DataDirKind::Crashes);
  if (auto made = monitor::create_dir_all(crashes); !made) {
    monitor_log("failed to prepare crashes directory " + crashes.string() + ": " +
                made.error().joined() + "; continuing without it");
  }
  monitor::sweep_stale_dumps(crashes);

  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto handler = std::make_unique<monitor::MonitorHandler>(config, connected);

  // The application is frozen from the stop to the release of its threads, and runs on
  // unfrozen between its crash request and the stop: what the dump needs of this machine is
  // read now, and the program the request came from is noted as the request arrives, so
  // that a process that executes another program meanwhile is not dumped as the old one.
  auto machine = std::make_shared<minidump::MachineFacts>();
  auto image_at_request = std::make_shared<std::optional<minidump::ImageIdentity>>();
  auto writer = [machine, image_at_request](int fd, pid_t pid, pid_t tid,
                                            std::span<const std::uint8_t> body) {
    minidump::DumpOptions options;
    options.machine = machine.get();
    options.image_at_request = std::exchange(*image_at_request, std::nullopt);
    return minidump::write_minidump(fd, pid, tid, body, options);
  };
  auto notice = [image_at_request](pid_t pid, pid_t tid) {
    *image_at_request = minidump::read_image_identity(pid, tid);
  };
  auto server = CrashServer::create(config.ipc, writer, notice);
  if (!server) return fail(server.error().text);
  *machine = minidump::read_machine_facts();

  if (auto started = monitor::start_connect_deadline(connected, shutdown); !started) {
    return fail(started.error());
  }

  if (auto run = server->run(std::move(handler), *shutdown); !run) {
    monitor_log("monitor server error: " + run.error().text);
  }
  return {};
}

}  // namespace vamu
