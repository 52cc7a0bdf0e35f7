// gateway.http_rpc: one HTTP call through the gateway (HTTP parsing, JSON
// body to map, request message, framing, the SP round trip, reply to map,
// envelope) measured by wrk with one connection, against a bare libnng REQ
// socket sending the very frame the gateway sends, to the same controller
// stand-in in the same run. Also prints the p99 latency of both.
#include <fcntl.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/fake_controller/fake_controller.h"
#include "bench/common/pair.h"
#include "tools/fake_controller/testutil/child_process.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* kPath = "/rpc/controller/getVersion";

// std::exit does not run the destructors of main's local objects, so cleanup that must happen has
// to come before the call, as in the startup check that calls stopGateway first.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "gateway_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs the command through the shell and collects its standard output until end of file. The exit
// status is dropped, so callers judge success by the text; error output is included only if the
// command redirects it. A failed popen gives an empty string.
std::string Run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  ::pclose(f);
  return out;
}

int FreePort() {
  // Starting from the process id spreads runs on the same machine over different ports: process
  // 45123 starts at 25123. The -H option drops the heading of ss, so empty output means that no
  // listener was listed for the port.
  for (int p = 20000 + (::getpid() % 20000);; ++p) {
    std::string out = Run("ss -Htln 'sport = :" + std::to_string(p) + "' 2>/dev/null");
    if (out.empty()) return p;
  }
}

// wrk's latency text ("812.00us", "1.20ms", "2.00s") in nanoseconds.
double WrkDuration(const std::string& v) {
  size_t n = 0;
  double x = 0;
  try {
    // stod also reports how many characters it used, which splits number from unit: "812.00us"
    // gives 812 and n = 6, leaving "us", hence 812000 ns. Text without a number makes it throw
    // and, like an unknown unit, yields 0.
    x = std::stod(v, &n);
  } catch (const std::exception&) {
    return 0;
  }
  std::string unit = v.substr(n);
  if (unit == "us") return x * 1e3;
  if (unit == "ms") return x * 1e6;
  if (unit == "s") return x * 1e9;
  return 0;
}

// The word after the first occurrence of key in text.
std::string WordAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  size_t b = text.find_first_not_of(" \t", at + key.size());
  if (b == std::string::npos) return {};
  size_t e = text.find_first_of(" \t\r\n", b);
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Zero stands for a value that was not obtained.
struct Measure {
  double perCallNs = 0;
  double p99Ns = 0;
};

Measure RunWrk(const std::string& url, const std::string& script, int seconds) {
  std::string out = Run("wrk -t1 -c1 -d" + std::to_string(seconds) + "s --latency -s " + script + " " + url + " 2>&1");
  Measure r;
  std::string rps = WordAfter(out, "Requests/sec:");
  // With one connection a request starts only after the previous reply, so the inverse of the rate
  // is the mean time per call: 20000 requests per second become 50000 ns.
  if (!rps.empty() && std::stod(rps) > 0) r.perCallNs = 1e9 / std::stod(rps);
  r.p99Ns = WrkDuration(WordAfter(out, " 99%"));
  // wrk prints the Non-2xx line only if some replies had another status. Such a run would time
  // error replies, so it ends the program with wrk's whole output as the message.
  if (r.perCallNs == 0 || out.find("Non-2xx") != std::string::npos) Die("wrk: " + out);
  return r;
}

// A REQ socket takes one request at a time, so each send is followed by its receive, as on wrk's
// single connection. The duration must be positive: the mean and the percentile both need at least
// one sample.
Measure RunNng(nng_socket s, const std::string& frame, int seconds) {
  std::vector<double> lat;
  lat.reserve(200000);
  auto end = Clock::now() + std::chrono::seconds(seconds);
  auto start = Clock::now();
  while (Clock::now() < end) {
    auto t0 = Clock::now();
    // Without NNG_FLAG_ALLOC, nng copies the bytes and leaves ownership here. The frame can thus
    // be sent again and again, and the const_cast changes nothing.
    if (int rv = nng_send(s, const_cast<char*>(frame.data()), frame.size(), 0)) Die(nng_strerror(rv));
    char* buf = nullptr;
    size_t len = 0;
    // Here nng allocates the reply buffer, which must go back through nng_free with the same
    // length.
    if (int rv = nng_recv(s, &buf, &len, NNG_FLAG_ALLOC)) Die(nng_strerror(rv));
    nng_free(buf, len);
    lat.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  std::sort(lat.begin(), lat.end());
  // The percentile is read by index from the sorted samples: with 1000 of them, entry 990.
  return {total / static_cast<double>(lat.size()), lat[lat.size() * 99 / 100]};
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; an even count gives
// the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string host = fake_controller::UniqueLoopbackHost();
  fake_controller::FakeController::Options o;
  o.host = host;
  fake_controller::FakeController fc(o);
  if (auto err = fc.Start()) Die(err.Text());

  char tmpl[] = "/tmp/gateway_bench_XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  int port = FreePort();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child drops its standard streams and gets the temporary folder as HOME and TMPDIR. If
    // execl fails, _exit ends it without running the exit handlers inherited from the parent.
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    std::string p = std::to_string(port);
    ::execl(ARMGATE_BIN, ARMGATE_BIN, "-sdk", "-ip", host.c_str(), "-port", p.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits for the gateway to exit before deleting the folder, because that folder is its HOME and
  // may be in use until then.
  auto stopGateway = [&] {
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
    std::filesystem::remove_all(dir);
  };

  std::string url = "http://127.0.0.1:" + std::to_string(port) + kPath;
  // Patient: on a loaded machine the start and the first controller link
  // can take several seconds.
  bool up = false;
  for (auto until = Clock::now() + 60s; !up && Clock::now() < until;) {
    up = Run("curl -s --max-time 5 -X POST -d '{}' " + url).find("\"statusCode\":1000") != std::string::npos;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up) {
    stopGateway();
    Die("armgate did not answer");
  }
  // The frame the gateway sends for this call, for the anchor to replay.
  std::string frame;
  // Several polls may have reached the controller, so the loop keeps the last frame. It must run
  // after a successful poll and before the load.
  for (const auto& r : fc.RequestsFor(kPath)) frame = r.frame;
  fc.SetRecording(false);

  std::string script = dir + "/post.lua";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before wrk reads it.
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = \"{}\"\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";

  nng_socket s;
  if (nng_req0_open(&s) != 0) Die("nng_req0_open");
  // A lost reply becomes an error after five seconds instead of blocking the run forever.
  nng_socket_set_ms(s, NNG_OPT_RECVTIMEO, 5000);
  std::string dial = fc.ReqAddr() + "/";
  if (int rv = nng_dial(s, dial.c_str(), nullptr, 0)) Die(std::string("dial: ") + nng_strerror(rv));

  // Warm up both, then alternate; medians of the repetitions.
  RunWrk(url, script, 1);
  RunNng(s, frame, 1);
  std::vector<double> ours, anchor, oursP99, anchorP99;
  for (int rep = 0; rep < 5; ++rep) {
    // Short runs of both sides take turns, so a slow change in the machine's load affects both
    // medians.
    Measure a = RunWrk(url, script, 2);
    Measure b = RunNng(s, frame, 2);
    ours.push_back(a.perCallNs);
    oursP99.push_back(a.p99Ns);
    anchor.push_back(b.perCallNs);
    anchorP99.push_back(b.p99Ns);
  }
  nng_close(s);
  stopGateway();

  benchpair::report("gateway.http_rpc", Median(ours), Median(anchor));
  std::printf("%-28s  %12.1fns  %12.1fns\n", "gateway.http_rpc p99", Median(oursP99), Median(anchorP99));
  return 0;
}
