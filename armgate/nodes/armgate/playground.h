#pragma once
// The WebSocket test page served at /ws/playground.
#include <string_view>

namespace armgate {

// The page's bytes (UTF-8 HTML).
std::string_view PlaygroundPage();

// Where the page loads its reconnecting WebSocket client from, and the
// Subresource Integrity hash of that exact file (partysocket 1.1.4 as
// published on npm), so a browser refuses altered code.
inline constexpr std::string_view kPartySocketURL =
    "https://cdn.jsdelivr.net/npm/partysocket@1.1.4/dist/chunk-ZCZZNAX5.mjs";
inline constexpr std::string_view kPartySocketSRI = "sha384-WapE0OFSaK5kd2gZacpECQB3FdvzNhRBaqv2aui+I6u+w5Lp7JwQzV+023ovQ94R";

}  // namespace armgate
