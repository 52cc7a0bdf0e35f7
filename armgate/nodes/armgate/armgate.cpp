#include "armgate/nodes/armgate/armgate.h"

#include <cmath>
#include <vector>

#include "selvane/common/common.h"
#include "selvane/process_handle/process_handle.h"
#include "armgate/nodes/armgate/playground.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/json_limits.h"
#include "selvane/web_service/ws_client.h"

namespace armgate {

namespace logger = toolbelt::logger;
namespace ws = selvane::web_service;
using nlohmann::json;

namespace {

[[noreturn]] void raisePanic(std::string text) {
  logger::Entry e;
  e.level = logger::Level::Panic;
  e.message = std::move(text);
  e.time = std::chrono::system_clock::now();
  throw logger::PanicError(std::move(e));
}

// False for a number too large for a double (1e400), which JSON readers refuse.
bool allFinite(const Map& v) {
  return ws::EveryValue(v, [](const Map& e) { return !e.is_number_float() || std::isfinite(e.get<double>()); });
}

// One WebSocket command record for the whole connection: a member that a
// message leaves out keeps its previous value.
struct WebSocketMessage {
  std::string cmd;
  json param;
};

// Applies one decoded message to the record; an error when the message does
// not fit it.
toolbelt::Error applyMessage(const json& msg, WebSocketMessage* rec) {
  if (msg.is_null()) return {};
  if (!msg.is_object()) {
    return toolbelt::Error::New(std::string("json: cannot unmarshal ") +
                                (msg.is_array() ? "array" : msg.is_string() ? "string" : msg.is_boolean() ? "bool" : "number") +
                                " into Go value of type WebSocketMessage");
  }
  for (auto it = msg.begin(); it != msg.end(); ++it) {
    std::string key = it.key();
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (key == "cmd") {
      if (it->is_null()) continue;
      if (!it->is_string()) {
        return toolbelt::Error::New("json: cannot unmarshal " + std::string(it->type_name()) +
                                    " into Go struct field WebSocketMessage.cmd of type string");
      }
      rec->cmd = it->get<std::string>();
    } else if (key == "param") {
      rec->param = *it;
    }
  }
  return {};
}

}  // namespace

std::string Armgate::CleanPath(const std::string& p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Armgate::RPCPath(const std::string& segment) { return CleanPath("/rpc/" + segment); }

Map Armgate::DecodeBody(const std::string& body) {
  Map v;
  std::string err;
  // The first value; the rest is not looked at. Too deep a body counts as
  // one that does not parse; -0 keeps its sign.
  if (body.empty() || !ws::ParseFirstValue(body, &v, &err)) return Map::object();
  if (!v.is_object() || !allFinite(v)) return Map::object();
  return v;
}

std::unique_ptr<Armgate> Armgate::New(const std::string& controllerIP, int64_t port, const LinkFactory& links) {
  std::unique_ptr<Armgate> node(new Armgate());
  node->controllerIP_ = controllerIP;
  if (port == 0) port = selvane::common::MustInt(selvane::common::NetConfig, "ARMGATE_PORT");
  Armgate* self = node.get();
  node->service_ = std::make_unique<ws::WebService>(std::initializer_list<ws::Option>{
      ws::WithName("ARMGATE"), ws::WithPort(port), ws::WithShutdownFunc([self] {
        logger::Info("Armgate 关闭");
        if (self->controllerSub_) self->controllerSub_->Destroy();
      })});
  node->service_->Router().NoRoute([](ws::Context& c) {
    std::string uri = c.RequestURI();
    if (!uri.empty() && uri[0] == '/') uri.erase(0, 1);
    raisePanic("Armgate不存在这个接口:" + uri);
  });
  node->initRoutes();
  node->initConnection(links);
  return node;
}

toolbelt::Error Armgate::Start() {
  selvane::process_handle::CheckEnv();
  return service_->StartServer();
}

void Armgate::initConnection(const LinkFactory& links) {
  // Stays without an RPC helper unless the request client is made.
  rpc_reqs::Context ctx = rpc_reqs::Context::Background();
  if (auto err = links.newReq(controllerIP_, &controllerReq_, &ctx)) {
    logger::Errorf("初始化控制器连接失败: %v", err);
    controllerReq_.reset();
    ctx = rpc_reqs::Context::Background();
  } else if (auto cerr = controllerReq_->ConnectController()) {
    logger::Errorf("连接控制器失败: %v", cerr);
  }
  if (auto err = links.newSub(ctx, controllerIP_, &controllerSub_)) {
    logger::Errorf("初始化控制器订阅失败: %v", err);
    controllerSub_.reset();
  } else if (auto cerr = controllerSub_->ConnectController()) {
    logger::Errorf("连接控制器订阅失败: %v", cerr);
  }
}

void Armgate::initRoutes() {
  service_->AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return "pong"; });
  service_->MarkQuick("GET", "/ping");
  // Answered as a value route is, except that a call refused because too
  // many wait for the controller is answered 503.
  service_->Router().POST("/rpc/*path", [this](ws::Context& c) {
    bool busy = false;
    ws::RouteValue v = callController(c, &busy);
    if (busy) {
      c.String(503, "text/plain; charset=utf-8", "503 Service Unavailable");
      c.Abort();
    } else if (v.kind() == ws::RouteValue::Kind::Error) {
      c.Failure(v.error().Text());
    } else {
      c.Success(v.TakeValue());
    }
  });
  service_->Router().GET("/ws", [this](ws::Context& c) { serveWS(c); });
  service_->Router().GET("/ws/playground", [](ws::Context& c) {
    c.String(200, "text/html; charset=utf-8", std::string(PlaygroundPage()));
  });
  service_->MarkQuick("GET", "/ws/playground");
}

ws::RouteValue Armgate::callController(ws::Context& c, bool* busy) {
  std::string segment = c.Param("path");
  if (segment.empty()) return toolbelt::Error::New("RPC路径不能为空");
  std::string path = RPCPath(segment);
  Map params = DecodeBody(c.Body());
  if (!controllerReq_) return toolbelt::Error::New("控制器连接未初始化");
  Map reply;
  Unsent unsent = Unsent::None;
  if (auto err = controllerReq_->ReqController(path, params, [&c] { return !c.ClientGone(); }, &reply, &unsent)) {
    *busy = unsent == Unsent::Busy;
    // A refused or dropped call has had its warn line.
    if (unsent != Unsent::Busy && unsent != Unsent::ClientGone) logger::Errorf("RPC调用失败: %v", err);
    return toolbelt::Error::New(err.Innermost());
  }
  return ws::RouteValue(std::move(reply));  // keys already in the order maps are answered in
}

void Armgate::serveWS(ws::Context& c) {
  if (!controllerReq_ || !controllerSub_) {
    c.AbortWithStatus(400);
    return;
  }
  if (!controllerReq_->IsConnected()) {
    if (auto err = controllerReq_->ConnectController()) {
      logger::Errorf("连接控制器失败: %v", err);
      c.AbortWithStatus(400);
      return;
    }
  }
  if (!controllerSub_->IsConnected()) {
    if (auto err = controllerSub_->ConnectController()) {
      logger::Errorf("连接控制器订阅失败: %v", err);
      c.AbortWithStatus(400);
      return;
    }
  }
  std::shared_ptr<ws::WSClient> client;
  if (auto err = ws::NewWSClient(c, &client)) {
    logger::Errorf("ws升级失败: %v", err);
    return;
  }
  controllerSub_->AddClient(client);
  // Messages are read without holding a thread; each one is handled on a
  // worker thread, the next read starting once it is done.
  auto rec = std::make_shared<WebSocketMessage>();
  std::shared_ptr<SubLink> sub = controllerSub_;
  client->ReadAsync([sub, client, rec](toolbelt::Error err, json msg) -> bool {
    // On every way out, the subscription side forgets the client and its topics.
    auto end = [&] {
      sub->ProcessClose(client);
      (void)client->Close();  // the heartbeat's teardown may have closed it already
      return false;
    };
    try {
      if (!err) err = applyMessage(msg, rec.get());
      if (err) {
        if (client->PeerClosed()) {
          logger::Warn("ws关闭");
        } else {
          logger::Errorf("%v", err);
        }
        return end();
      }
      std::optional<nlohmann::ordered_json> value;
      if (auto perr = sub->ProcessRequest(client, rec->cmd, rec->param, &value)) {
        nlohmann::ordered_json reply;
        reply["error"] = perr.Text();
        reply["param"] = ws::ConvertJSON<nlohmann::ordered_json>(rec->param);
        client->WriteJSON(reply);
      }
      if (value) client->WriteJSON(*value);
      return true;
    } catch (const logger::PanicError& p) {
      logger::Errorf("ws: panic: %s", p.Message());
      return end();
    } catch (const std::exception& e) {
      logger::Errorf("ws: %s", e.what());
      return end();
    }
  });
}

}  // namespace armgate
