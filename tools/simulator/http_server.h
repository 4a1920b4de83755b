#pragma once
// The simulated services on one loopback port: turns HTTP exchanges into
// handler calls, adds latency and faults, and logs each request.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "simulator/faults.h"
#include "simulator/platform.h"
#include "simulator/request_log.h"

namespace kalvora::simulator {

struct ServerOptions {
  int port = 0;  // 0: any free port
  int threads = 128;
  int latency_ms = 0;
  int delay_seconds = 65;  // how long a timeout fault holds its answer
  std::string request_log;  // file name; empty: no log
  int max_seconds = 0;      // 0: run until stopped
};

class SimulatorServer {
 public:
  // `log` may be null. The other arguments must outlive the server.
  SimulatorServer(const Platform& platform, FaultInjector& faults, RequestLog* log,
                  const ServerOptions& options);
  ~SimulatorServer();

  // Binds 127.0.0.1 and starts listening; answers the port. Throws
  // std::runtime_error when the port cannot be bound.
  int bind();
  // Accepts and answers requests until stop(); call after bind().
  void run();
  // Thread-safe; also wakes requests held by latency or timeout faults.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvora::simulator
