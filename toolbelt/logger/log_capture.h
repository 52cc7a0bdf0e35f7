#pragma once
// Test hook: while a LogCapture lives, the process logger's lines go to a
// private temporary file (output switched on); Text() reads what was written.
// On destruction the output goes back to standard error, switched on or off
// as it was before.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "toolbelt/logger/logger.h"

namespace toolbelt::logger {

class LogCapture {
 public:
  LogCapture() : wasEnabled_(Default().OutputEnabled()) {
    fd_ = ::mkstemp(path_.data());
    Default().SetOutputEnabled(true);
    Default().SetOutputFd(fd_);
  }
  ~LogCapture() {
    Default().SetOutputFd(-1);
    Default().SetOutputEnabled(wasEnabled_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Has(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
  // Forgets what was written so far.
  void Clear() {
    if (::ftruncate(fd_, 0) == 0) ::lseek(fd_, 0, SEEK_SET);
  }

 private:
  std::string path_ = "/tmp/logcapture_XXXXXX";
  bool wasEnabled_;
  int fd_ = -1;
};

}  // namespace toolbelt::logger
