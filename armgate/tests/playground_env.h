#pragma once
// Headless Chromium for the WebSocket test page: Debian's chromium driven by
// playwright-core from npm, the page's client module served from the file in
// the npm package partysocket@1.1.4 in place of the CDN.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "selvane/web_service/tests/peer_util.h"
#include "armgate/nodes/armgate/playground.h"

namespace playground {

inline const char* kPlaywrightVersion = "1.66.0";

// Empty when the browser tools are missing.
inline std::string Missing() {
  if (!std::filesystem::exists("/usr/bin/chromium")) return "chromium is not installed";
  if (peer::Run("command -v node npm >/dev/null && echo ok").out != "ok\n") return "node or npm is not installed";
  return {};
}

// Installs playwright-core and unpacks the module into work (once per build
// tree); returns the module's path, or empty with *error set.
inline std::string Prepare(const std::string& work, std::string* error) {
  std::filesystem::create_directories(work);
  std::string setup =
      "cd '" + work + "' && flock setup.lock sh -c '"
      "( [ -d node_modules/playwright-core ] || npm install --no-save --no-audit --no-fund --prefix . playwright-core@" +
      std::string(kPlaywrightVersion) +
      " ) >/dev/null 2>&1 && "
      "( [ -f package/dist/chunk-ZCZZNAX5.mjs ] || ( npm pack partysocket@1.1.4 >/dev/null 2>&1 && "
      "tar -xzf partysocket-1.1.4.tgz package/dist/chunk-ZCZZNAX5.mjs ) ) && echo ready'";
  auto r = peer::Run(setup);
  if (r.out != "ready\n") {
    *error = "npm set-up failed: " + r.out;
    return {};
  }
  return work + "/package/dist/chunk-ZCZZNAX5.mjs";
}

// Opens the page and reports sockets, sent frames, console and log lines:
// after waitMs, or as soon as a log line or console message holds untilText
// and minSent frames were sent (waitMs is then only the longest wait).
inline nlohmann::json Browse(const std::string& work, const std::string& script, int port,
                             const std::string& moduleFile, int waitMs, std::string* raw,
                             const std::string& untilText = {}, int minSent = 0) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ws/playground";
  std::string cmd = "NODE_PATH='" + work + "/node_modules' timeout 180 node '" + script + "' '" + url + "' '" +
                    std::string(armgate::kPartySocketURL) + "' '" + moduleFile + "' " + std::to_string(waitMs) +
                    (untilText.empty() ? std::string() : " '" + untilText + "' " + std::to_string(minSent)) + " 2>&1";
  auto r = peer::Run(cmd);
  *raw = r.out;
  try {
    return nlohmann::json::parse(r.out);
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

}  // namespace playground
