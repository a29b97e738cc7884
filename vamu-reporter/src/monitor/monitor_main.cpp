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
#include "vamu-reporter/src/log/monitor_log.h"
#include "vamu-reporter/src/monitor/connect_deadline.h"
#include "vamu-reporter/src/monitor/dir_tree.h"
#include "vamu-reporter/src/monitor/monitor_handler.h"
#include "vamu-reporter/src/monitor/report.h"
#include "vamu-reporter/src/monitor/stale_dumps.h"
#include "vamu-reporter/src/monitor/stop_signals.h"

namespace vamu {
namespace {

// Lends the handler to the server's run, so that it outlives the run: a monitor stopped by a
// signal still has a report to finish after the loop.
class LentHandler final : public CrashServerHandler {
 public:
  explicit LentHandler(MonitorHandler& handler) : h_(handler) {}
  Result<DumpFile> open_dump_file() override { return h_.open_dump_file(); }
  LoopControl on_dump_written(tl::expected<DumpFile, CrashServerError> dump) override {
    return h_.on_dump_written(std::move(dump));
  }
  void on_user_message(std::uint32_t kind, std::vector<std::uint8_t> body) override {
    h_.on_user_message(kind, std::move(body));
  }
  std::uint8_t on_acked_message(std::uint32_t kind, std::vector<std::uint8_t> body) override {
    return h_.on_acked_message(kind, std::move(body));
  }
  std::vector<std::uint8_t> alloc_message_buffer() override { return h_.alloc_message_buffer(); }
  LoopControl on_client_connected(std::size_t n) override { return h_.on_client_connected(n); }
  LoopControl on_client_disconnected(std::size_t n) override {
    return h_.on_client_disconnected(n);
  }
  // Of the run, not of the report: a crash whose connection waits unaccepted leaves a trace.
  void on_accept_failed(const CrashServerError& error) override {
    monitor_log("failed to accept a connection: " + error.text);
  }

 private:
  MonitorHandler& h_;
};

}  // namespace

Status monitor_main(MonitorConfig config, MonitorHooks hooks) {
  auto root = app_data_root();
  if (!root) return fail(root.error());

  const std::filesystem::path crashes = data_dir_path(*root, DataDirKind::Crashes);
  if (auto made = create_dir_all(crashes); !made) {
    monitor_log("failed to prepare crashes directory " + crashes.string() + ": " +
                made.error().joined() + "; continuing without it");
  }
  sweep_stale_dumps(crashes);

  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  // The flag lives as long as the process needs it: the handler may run until exit.
  static std::shared_ptr<std::atomic<bool>> signal_flag;
  signal_flag = shutdown;
  install_stop_signals(*signal_flag);
  auto handler = std::make_unique<MonitorHandler>(config, connected);

  // The application is frozen from the stop to the release of its threads, and runs on
  // unfrozen between its crash request and the stop: what the dump needs of this machine is
  // read now, and the program the request came from is noted as the request arrives, so
  // that a process that executes another program meanwhile is not dumped as the old one.
  auto machine = std::make_shared<MachineFacts>();
  auto image_at_request = std::make_shared<std::optional<ImageIdentity>>();
  auto writer = [machine, image_at_request, at_step = std::move(hooks.at_dump_step)](
                    int fd, pid_t pid, pid_t tid, std::span<const std::uint8_t> body) {
    DumpOptions options;
    options.machine = machine.get();
    options.at_step = at_step;
    options.image_at_request = std::exchange(*image_at_request, std::nullopt);
    return write_minidump(fd, pid, tid, body, options);
  };
  auto notice = [image_at_request](pid_t pid, pid_t tid) {
    *image_at_request = read_image_identity(pid, tid);
  };
  auto server = CrashServer::create(config.ipc, writer, notice);
  if (!server) return fail(server.error().text);
  *machine = read_machine_facts();

  if (auto started = start_connect_deadline(connected, shutdown); !started) {
    return fail(started.error());
  }

  if (auto run = server->run(std::make_unique<LentHandler>(*handler), *shutdown); !run) {
    monitor_log("monitor server error: " + run.error().text);
  }
  if (stop_signal_received()) finish_stopped_monitor(*handler);
  log_lost_report(*handler);
  return {};
}

}  // namespace vamu
