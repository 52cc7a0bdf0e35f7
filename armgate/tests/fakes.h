/*
 * Lets the node's routes run without a controller: Links wraps the two recorders in a LinkFactory
 * that hands the node the very objects the test holds. The test sets the outcome fields first,
 * drives the node, then reads what was recorded. The methods lock mu themselves, but the fields
 * are public, so a test that touches them while the node runs has to take mu as well.
 */
#pragma once
// Recording stand-ins for the two controller clients, for tests of the
// node's routes on their own.
#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "armgate/nodes/armgate/armgate.h"
#include "selvane/web_service/ws_client.h"

namespace armgate_test {

struct FakeReq : armgate::ReqLink {
  std::mutex mu;
  bool connected = true;
  toolbelt::Error connectErr;
  toolbelt::Error callErr;
  armgate::Map reply = armgate::Map::object();
  std::vector<std::pair<std::string, armgate::Map>> calls;
  int connects = 0;

  bool IsConnected() override {
    std::lock_guard lk(mu);
    return connected;
  }
  // connectErr stays set until the test clears it, so each attempt fails and leaves connected as
  // it was; a success turns it to true.
  toolbelt::Error ConnectController() override {
    std::lock_guard lk(mu);
    ++connects;
    if (!connectErr) connected = true;
    return connectErr;
  }
  // Passed on just when callErr is set; a successful call reports None.
  armgate::Unsent unsent = armgate::Unsent::None;  // with callErr
  int wantedAsked = 0;

  // Records the call even when it is going to fail, and leaves *out alone on an error. stillWanted
  // runs with mu held, so it must not call back into this object, which would deadlock. Its answer
  // is ignored: an unwanted call goes through too.
  toolbelt::Error ReqController(const std::string& path, const armgate::Map& params,
                                const std::function<bool()>& stillWanted, armgate::Map* out,
                                armgate::Unsent* why) override {
    std::lock_guard lk(mu);
    calls.emplace_back(path, params);
    if (stillWanted) {
      ++wantedAsked;
      (void)stillWanted();
    }
    *why = callErr ? unsent : armgate::Unsent::None;
    if (callErr) return callErr;
    *out = reply;
    return {};
  }
};

struct FakeSub : armgate::SubLink {
  std::mutex mu;
  bool connected = true;
  toolbelt::Error connectErr;
  std::vector<std::string> added, closed;
  std::vector<std::pair<std::string, nlohmann::json>> requests;
  // Atomic because Destroy sets it without taking mu.
  std::atomic<bool> destroyed{false};

  bool IsConnected() override {
    std::lock_guard lk(mu);
    return connected;
  }
  toolbelt::Error ConnectController() override {
    std::lock_guard lk(mu);
    if (!connectErr) connected = true;
    return connectErr;
  }
  void AddClient(const std::shared_ptr<selvane::web_service::WSClient>& c) override {
    std::lock_guard lk(mu);
    added.push_back(c->ID());
  }
  // "fail" answers an error, "value" a value, "both" both; others nothing.
  toolbelt::Error ProcessRequest(const std::shared_ptr<selvane::web_service::WSClient>&, const std::string& cmd,
                                 const nlohmann::json& param, std::optional<nlohmann::ordered_json>* value) override {
    {
      std::lock_guard lk(mu);
      requests.emplace_back(cmd, param);
    }
    // "z" stands before "a" so that a test can see whether the key order survives.
    if (cmd == "value" || cmd == "both") *value = nlohmann::ordered_json{{"z", 1}, {"a", 2}};
    if (cmd == "fail" || cmd == "both") {
      return toolbelt::Error::Wrap(toolbelt::Error::New("topicHash必须大于0"), "参数校验失败");
    }
    return {};
  }
  void ProcessClose(const std::shared_ptr<selvane::web_service::WSClient>& c) override {
    std::lock_guard lk(mu);
    closed.push_back(c->ID());
  }
  void Destroy() override { destroyed = true; }
};

// The lambdas hold shared copies, so the fakes live as long as the factory. Creation succeeds each
// time and leaves the Context untouched.
inline armgate::LinkFactory Links(std::shared_ptr<FakeReq> req, std::shared_ptr<FakeSub> sub) {
  armgate::LinkFactory f;
  f.newReq = [req](const std::string&, std::shared_ptr<armgate::ReqLink>* out, rpc_reqs::Context*) {
    *out = req;
    return toolbelt::Error();
  };
  f.newSub = [sub](const rpc_reqs::Context&, const std::string&, std::shared_ptr<armgate::SubLink>* out) {
    *out = sub;
    return toolbelt::Error();
  };
  return f;
}

}  // namespace armgate_test
