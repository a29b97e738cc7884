// The monitor run: preparing, serving, ended. The server loop and every handler operation
// run on the calling (main) thread; "CrashServerTimeout" only sets the stop flag.
#include "vamu-reporter/src/monitor/monitor_main.h"

#include <atomic>
#include <memory>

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

  auto server = CrashServer::create(config.ipc, minidump::write_minidump);
  if (!server) return fail(server.error().text);

  if (auto started = monitor::start_connect_deadline(connected, shutdown); !started) {
    return fail(started.error());
  }

  if (auto run = server->run(std::move(handler), *shutdown); !run) {
    monitor_log("monitor server error: " + run.error().text);
  }
  return {};
}

}  // namespace vamu
