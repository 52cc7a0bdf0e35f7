/*
 * Loads the JSON file that records where services are deployed and which addresses the parts use
 * for each other, and derives the controller's IP and WebSocket URLs from it. Instance builds the
 * single manager on first use and has ReadCommonJson fill config through DecodeCommonJson.
 * GetControllerIp then picks an address by location, and the URL getters add a port from
 * NetConfig, so the constant tables must be loaded before the first call. Decoding errors return
 * as Error up to Instance, which panics. No lock guards config, so a re-read must not overlap with
 * queries.
 */
#include "selvane/common_json_mgr/common_json_mgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "selvane/common/common.h"
#include "selvane/files_path/files_path.h"
#include "selvane/global_values/global_values.h"
#include "selvane/nettools/nettools.h"
#include "toolbelt/logger/logger.h"
#include "toolbelt/stringutil/stringutil.h"

namespace selvane::common_json_mgr {

using toolbelt::Error;
namespace logger = toolbelt::logger;
using json = nlohmann::json;

namespace {

// The signed, unsigned and floating number types are all reported as number; a null falls through
// to the library's own name for it.
std::string jsonKind(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return v.is_number() ? "number" : v.type_name();
  }
}

Error typeError(const json& v, const std::string& field, const char* goType) {
  return Error::New(toolbelt::Sprintf("json: cannot unmarshal %s into Go struct field %s of type %s", jsonKind(v),
                                      field, goType));
}

// Visits the members of obj that match one of the names (case folded).
template <typename F>
Error eachField(const json& obj, std::initializer_list<const char*> names, F&& fn) {
  // The library keeps object keys sorted, and more than one can match a name when case is ignored.
  // With both "TP" and "tp" present, "tp" sorts later and its value wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // A null counts as absent, so the target field keeps the value it had.
    if (it.value().is_null()) continue;
    for (const char* n : names) {
      if (toolbelt::stringutil::EqualFold(it.key(), n)) {
        // The callback gets the listed spelling and not the key from the file, so callers can
        // compare it with ==. Its first error ends the walk.
        if (Error e = fn(n, it.value())) return e;
        break;
      }
    }
  }
  return Error();
}

// On a type mismatch out is left as it was, and field appears only in the error.
Error decodeText(const json& v, std::string& out, const std::string& field) {
  if (!v.is_string()) return typeError(v, field, "string");
  out = v.get<std::string>();
  return Error();
}

Error decodePartner(const json& v, CommunicationPartnerIp& out, const std::string& path) {
  if (!v.is_object()) return typeError(v, path, "common_json_mgr.CommunicationPartnerIp");
  return eachField(v, {"tp", "controller", "pc"}, [&](std::string_view n, const json& m) {
    // eachField passes on only the listed names, so whatever is neither tp nor controller must be
    // pc.
    std::string* dst = n == "tp" ? &out.tp : n == "controller" ? &out.controller : &out.pc;
    return decodeText(m, *dst, path + "." + std::string(n));
  });
}

Error decodeItem(const json& v, DeploymentLocationConfigItem& out, const std::string& path) {
  if (!v.is_object()) return typeError(v, path, "common_json_mgr.DeploymentLocationConfigItem");
  return eachField(v, {"communication_partner_ip"}, [&](std::string_view, const json& m) {
    return decodePartner(m, out.communication_partner_ip, path + ".communication_partner_ip");
  });
}

std::string camelField(std::string_view n) { return toolbelt::stringutil::CamelString(n); }

}  // namespace

// Fields missing from the text keep what out already held, and an error can leave out partly
// filled. Callers should therefore pass a fresh object and use it only on success.
Error DecodeCommonJson(const std::string& text, CommonJson& out) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    // Empty or blank text gets its own short message in place of the parser's longer one. This is
    // also where a file that stayed empty through all of ReadCommonJson's tries ends up.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Error::New("unexpected end of JSON input");
    return Error::New(e.what());
  }
  // A document that is just null is accepted and changes nothing.
  if (root.is_null()) return Error();
  if (!root.is_object())
    return Error::New(toolbelt::Sprintf("json: cannot unmarshal %s into Go value of type common_json_mgr.CommonJson",
                                        jsonKind(root)));
  return eachField(root, {"service_deployment_location", "deployment_location_config", "application_setting_debug"},
                   [&](std::string_view n, const json& v) -> Error {
                     if (n == "application_setting_debug") {
                       if (!v.is_boolean()) return typeError(v, "CommonJson.application_setting_debug", "bool");
                       out.application_setting_debug = v.get<bool>();
                       return Error();
                     }
                     if (n == "service_deployment_location") {
                       if (!v.is_object())
                         return typeError(v, "CommonJson.service_deployment_location", "map[string]string");
                       for (auto it = v.begin(); it != v.end(); ++it) {
                         // Unlike the struct fields, where null is skipped, a null here still
                         // creates its key with an empty text. Keys of this map are also taken
                         // exactly as written, with no case folding.
                         if (it.value().is_null()) {
                           out.service_deployment_location[it.key()] = "";
                           continue;
                         }
                         if (Error e = decodeText(it.value(), out.service_deployment_location[it.key()],
                                                  "CommonJson.service_deployment_location"))
                           return e;
                       }
                       return Error();
                     }
                     if (!v.is_object())
                       return typeError(v, "CommonJson.deployment_location_config",
                                        "common_json_mgr.DeploymentLocationConfig");
                     auto& d = out.deployment_location_config;
                     // The same three names appear at two levels: here they select a location's
                     // entry, and inside it decodePartner uses them for the addresses seen from
                     // that location.
                     return eachField(v, {"tp", "controller", "pc"}, [&](std::string_view loc, const json& item) {
                       DeploymentLocationConfigItem* dst = loc == "tp" ? &d.tp : loc == "controller" ? &d.controller
                                                                                                     : &d.pc;
                       return decodeItem(item, *dst, "CommonJson.deployment_location_config." + std::string(loc));
                     });
                   });
}

std::string FormatCommonJson(const CommonJson& c) {
  std::string s = "{ServiceDeploymentLocation:map[";
  bool first = true;
  for (const auto& [k, v] : c.service_deployment_location) {
    if (!first) s += ' ';
    first = false;
    s += k + ":" + v;
  }
  s += "] DeploymentLocationConfig:{";
  // The array fixes the order as tp, controller, pc, and the loop bound of 3 below must match its
  // length.
  const std::pair<const char*, const DeploymentLocationConfigItem*> items[] = {
      {"tp", &c.deployment_location_config.tp},
      {"controller", &c.deployment_location_config.controller},
      {"pc", &c.deployment_location_config.pc}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = items[i].second->communication_partner_ip;
    if (i > 0) s += ' ';
    s += camelField(items[i].first) + ":{CommunicationPartnerIp:{Tp:" + p.tp + " Controller:" + p.controller +
         " Pc:" + p.pc + "}}";
  }
  s += toolbelt::Sprintf("} ApplicationSettingDebug:%t}", c.application_setting_debug);
  return s;
}

// Reads the whole file, waiting for content if it is empty, and replaces config only after a
// successful decode. On an error the previous config stays in use.
Error CommonJsonMgr::ReadCommonJson() {
  std::string content;
  // Makes up to six tries with a second's sleep after each empty one, so a file caught between
  // being cleared and rewritten gets about six seconds. Only emptiness is retried: a failed open
  // returns at once, and the first content found goes to the decoder as it is.
  for (int n = 1;; ++n) {
    // Opening the path anew on each try also picks up a file that was swapped in under the same
    // name.
    int fd = ::open(commonJsonPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::string m = std::strerror(errno);
      // Lowers just the first letter, so "No such file or directory" reads "no such file or
      // directory" in the middle of the message.
      if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
      return Error::New(toolbelt::Sprintf("open %s: %s", commonJsonPath, m));
    }
    content.clear();
    char buf[8192];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof(buf));
      if (r > 0) {
        content.append(buf, static_cast<size_t>(r));
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // a read failure keeps what was read so far
      }
    }
    ::close(fd);
    if (!content.empty()) {
      logger::Infof("等待第%d次读取common.json数据成功", n);
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    logger::Warnf("等待第%d次读取common.json数据失败", n);
    // After the sixth empty try the loop ends without an error of its own; the decoder then
    // reports the empty text, and that becomes the return value.
    if (n >= 6) {
      logger::Infof("1秒读取commom.jsom文件一次试6秒还是没有内容 放过（可能文件本身内容被清空不是延迟造成）");
      break;
    }
  }
  // A fresh object means fields dropped from the file go back to their defaults and do not linger
  // from an earlier read.
  CommonJson decoded;
  if (Error e = DecodeCommonJson(content, decoded))
    return Error::New(toolbelt::Sprintf("读取文件%s失败,原因: %v", commonJsonPath, e));
  config = std::move(decoded);
  logger::Infof("读取common.json成功");
  logger::Infof("%s", FormatCommonJson(config));
  return Error();
}

std::string CommonJsonMgr::GetControllerIp() const {
  std::string controller = common::MustText(common::CommonConst, "CONTROLLER");
  // The constant is written in capitals, "CONTROLLER", while locations are in lower case, so it is
  // folded to "controller" before the comparison.
  for (char& ch : controller)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // On the controller itself the machine's own address is used and config is not consulted.
  if (global_values::Instance().GetLocation() == controller) return nettools::GetLocalIp();
  // Elsewhere the location, put in camel case, names the field of the deployment config to use. An
  // unknown location finds no field and panics below.
  const DeploymentLocationConfigItem* item = util::GetStructFieldByName<DeploymentLocationConfigItem>(
      config.deployment_location_config, toolbelt::stringutil::CamelString(location));
  if (item == nullptr)
    logger::Panicf("CommonJsonMgr() location 参数 %q 无效，可用的 location: tp, controller, pc", location);
  return item->communication_partner_ip.controller;
}

namespace {
std::string url(const std::string& ip, const char* portKey) {
  const common::ConstValue* port = common::Find(common::NetConfig, portKey);
  // The port is a number in the constants; a text is taken as written.
  if (port != nullptr && port->kind() == common::ConstValue::Kind::Text)
    return toolbelt::Sprintf("ws://%s:%s", ip, port->AsText());
  return toolbelt::Sprintf("ws://%s:%d", ip, common::MustInt(common::NetConfig, portKey));
}
}  // namespace

// The URL is rebuilt on every call, so it follows config after another ReadCommonJson.
std::string CommonJsonMgr::GetControllerReqUrl() const { return url(GetControllerIp(), "CONTROLLER_REQ_PORT"); }
std::string CommonJsonMgr::GetControllerSubUrl() const { return url(GetControllerIp(), "CONTROLLER_SUB_PORT"); }

CommonJsonMgr& Instance() {
  // A function-local static is initialised once even when several threads arrive together. The
  // manager is not deleted, so references to it stay valid during shutdown. If the initialiser
  // throws, the static remains unset and the next call starts over.
  static CommonJsonMgr* mgr = [] {
    std::string location = global_values::Instance().GetLocation();
    std::string path = (std::filesystem::path(files_path::Get().TpConfigPath) /
                        common::MustText(common::CommonConst, "COMMON_JSON"))
                           .lexically_normal()
                           .string();
    auto* m = new CommonJsonMgr(location, path);
    // Checked ahead of the read, so an empty location stops at once and not after a possible
    // six-second wait for content.
    if (location.empty()) logger::Panicf("CommonJsonMgr() location 参数为空，可能导致读写配置文件失败");
    if (Error e = m->ReadCommonJson()) logger::Panic(e);
    return m;
  }();
  return *mgr;
}

}  // namespace selvane::common_json_mgr
