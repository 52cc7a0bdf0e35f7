#pragma once
// A network namespace for tests (needs root and `ip netns`).
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TestNetNs {
 public:
  // withEth0: an interface eth0 holding 192.168.1.10/24; otherwise only lo.
  // nullptr when the namespace cannot be made here.
  static std::unique_ptr<TestNetNs> Make(bool withEth0);
  ~TestNetNs();
  // Runs fn in a forked child inside the namespace and returns what it
  // returned; nullopt when the child could not enter or died.
  std::optional<std::string> Run(const std::function<std::string()>& fn);

 private:
  explicit TestNetNs(std::string name) : name_(std::move(name)) {}
  std::string name_;
};
