// The first request of a starting connection, as nobody's code but nngcat and
// python3-protobuf see it.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "request_base.pb.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "tools/fake_controller/testutil/child_process.h"

using namespace rpc_reqs;
using namespace std::chrono_literals;
using fake_controller::ChildProcess;

namespace {

// nngcat --hex prints a message as "\xa5\x4f..."; back to bytes.
std::string Unhex(const std::string& line) {
  std::string out;
  for (size_t i = 0; i + 3 < line.size(); ++i) {
    if (line[i] == '\\' && line[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    }
  }
  return out;
}

std::string Hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The schema file of `d` and everything it imports, for an outside reader.
void AddFile(const google::protobuf::FileDescriptor* f, std::set<std::string>* seen,
             google::protobuf::FileDescriptorSet* set) {
  if (!seen->insert(f->name()).second) return;
  for (int i = 0; i < f->dependency_count(); ++i) AddFile(f->dependency(i), seen, set);
  f->CopyTo(set->add_file());
}

}  // namespace

TEST(NngcatPeer, FirstRequestIsTheRpcTableDownload) {
  std::string host = fake_controller::UniqueLoopbackHost();
  ChildProcess nngcat({"nngcat", "--rep", "--listen", "ws://" + host + ":5600", "--hex"});
  ASSERT_TRUE(nngcat.Started());

  ReqSettings s;
  s.recvTimeout = s.sendTimeout = 500ms;
  std::shared_ptr<ControllerReq> req;
  ASSERT_FALSE(NewControllerReq(Context::Background(), host, &req, nullptr, s));
  // nngcat never answers: the connect dials, sends the table request and fails
  // on the receive deadline. Until nngcat listens, the dial itself fails.
  uint64_t before = UnixMilli();
  toolbelt::Error err;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    err = req->ConnectController();
    if (err && err.Text().rfind("连接控制器失败", 0) != 0) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("初始化RPC表失败: RPC请求失败: 接收响应失败: ", 0), 0u) << err.Text();

  auto line = nngcat.ReadLine(30s);
  ASSERT_TRUE(line);
  std::string frame = Unhex(*line);
  ASSERT_GE(frame.size(), 4u) << *line;
  EXPECT_EQ(Hex(frame.substr(0, 4)), "a54f0000");

  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("nngcat_peer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  google::protobuf::FileDescriptorSet set;
  std::set<std::string> seen;
  AddFile(RequestMessageType::Void::descriptor()->file(), &seen, &set);
  {
    std::ofstream f(dir / "schema.pb", std::ios::binary);
    f << set.SerializeAsString();
  }
  ChildProcess py({"/usr/bin/python3", DECODE_PEER, (dir / "schema.pb").string(), "RequestMessageType.Void",
                   Hex(frame.substr(4))});
  auto decoded = py.ReadLine(20s);
  fs::remove_all(dir);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->rfind("ERROR", 0), std::string::npos) << *decoded;
  auto j = nlohmann::json::parse(*decoded);
  EXPECT_EQ(j["property"]["authority"], "ADMINISTRATOR");
  uint64_t ts = std::stoull(j["header"]["time_stamp"].get<std::string>());
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, UnixMilli());
  EXPECT_EQ(j.size(), 2u);  // header and property, nothing else
}
