// log.info_line: one formatted info line into /dev/null. Both sides write each
// line to the file at once (spdlog flushes every line), as the service logger
// does with its one write per line.
#include <fcntl.h>
#include <fmt/chrono.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/common/pair.h"
#include "toolbelt/logger/logger.h"

namespace logger = toolbelt::logger;

int main(int argc, char** argv) {
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  logger::New().SetOutputFd(devnull);
  const std::string addr = "ws://10.0.0.5:5600";
  const toolbelt::Error err = toolbelt::Error::Wrap(toolbelt::Error::New("connection refused"), "dial");
  const auto elapsed = std::chrono::microseconds(1234);

  // Same length in bytes as our line.
  std::string ourMsg = toolbelt::Sprintf("连接 %v 失败: %v (%v)", addr, err, elapsed);
  size_t ourLen = logger::FormatLine(logger::Level::Info, ourMsg, "log_bench.cpp:40",
                                     std::chrono::system_clock::now())
                      .size();
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>("/dev/null");
  auto sp = std::make_shared<spdlog::logger>("bench", sink);
  sp->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
  sp->flush_on(spdlog::level::info);
  const size_t spPrefix = std::string("[2025-10-15 10:40:38.120] [info] ").size();
  const size_t spMsg = fmt::format("连接 {} 失败: {} ({})", addr, err.Text(), elapsed).size();
  const std::string pad(ourLen - 1 - spPrefix - spMsg, ' ');

  benchpair::add(
      "log.info_line", [&] { logger::Infof("连接 %v 失败: %v (%v)", addr, err, elapsed); },
      [&] { sp->info("连接 {} 失败: {} ({}){}", addr, err.Text(), elapsed, pad); });
  return benchpair::run(argc, argv);
}
