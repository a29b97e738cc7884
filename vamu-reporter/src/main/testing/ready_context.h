// A ready crash report in the crash-context file format, for the tests that start the
// reporter executable in window mode on it.
#pragma once

namespace vamu {

inline constexpr const char* kReadyContext =
    R"({"mode": "crash", "message": null, "location": null, "backtrace": null,
        "event_id": null, "app_pid": null, "trace_id": null, "span_id": null,
        "operation": null, "release_channel": null, "machine_id": "m",
        "app_path": "/opt/vamu/vamu", "app_version": "1.0", "telemetry_enabled": true,
        "dump_path": null, "dsn": "http://k@127.0.0.1:1/1",
        "timestamp": "2024-05-01T10:00:00Z", "state": "ready", "failure_reason": null})";

}  // namespace vamu
