#pragma once
// Runs outside programs (curl, Debian's python3) for the peer tests.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace peer {

struct Result {
  int status;
  std::string out;
};

inline Result Run(const std::string& cmd) {
  Result r{-1, {}};
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Lines for the body of a WebSocket script (inside main): a client that
// starts a large message and stops, and one that then trickles a byte every
// 300 ms until the server closes it (its close code) or 30 s pass.
inline constexpr const char* kStallingClient =
    "    async def start_message(sent, length=2 << 20):\n"
    "        w = await websockets.connect(URL)\n"
    "        # FIN, text, masked with a zero key; `sent` bytes of it now.\n"
    "        w.transport.write(bytes([0x81, 0xff]) + length.to_bytes(8, 'big') + bytes(4) + b' ' * sent)\n"
    "        return w\n"
    "    async def trickle(w):\n"
    "        loop = asyncio.get_running_loop()\n"
    "        start = loop.time()\n"
    "        while loop.time() - start < 30:\n"
    "            w.transport.write(b' ')\n"
    "            try:\n"
    "                await asyncio.wait_for(w.recv(), 0.3)\n"
    "            except asyncio.TimeoutError:\n"
    "                continue\n"
    "            except websockets.ConnectionClosed as e:\n"
    "                return e.rcvd.code if e.rcvd else None\n"
    "        return 'still open'\n";

// Runs an asyncio body against the WebSocket at url with Debian's python3 and
// its websockets module. The script goes to a file named after tag, so tests
// running in parallel never share one.
inline Result RunWebSocketScript(const std::string& dir, const std::string& tag, const std::string& url,
                                 const std::string& body) {
  std::string script = "import asyncio, json, sys, websockets\nURL = '" + url + "'\nasync def main():\n" + body +
                       "asyncio.run(main())\n";
  std::string file = dir + "/" + tag + "_" + std::to_string(::getpid()) + ".py";
  FILE* f = std::fopen(file.c_str(), "w");
  if (f == nullptr) return Result{-1, "cannot write " + file};
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  Result r = Run("timeout 120 /usr/bin/python3 " + file + " 2>&1");
  std::remove(file.c_str());
  return r;
}

}  // namespace peer
