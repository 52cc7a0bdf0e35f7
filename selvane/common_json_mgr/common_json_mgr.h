#pragma once
// The deployment file common.json (written by other programs of the line) and
// the controller's addresses derived from it.
//
//   std::string req = selvane::common_json_mgr::Instance().GetControllerReqUrl();  // "ws://10.0.0.5:5600"
//
// Instance() reads the file once (up to six reads a second apart while it is
// empty); a missing location, or a file that cannot be opened or decoded, is a
// panic-level line and ends the start (exit status 2).
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "selvane/util/util.h"
#include "toolbelt/errors/errors.h"

namespace selvane::common_json_mgr {

struct CommunicationPartnerIp {
  std::string tp, controller, pc;
};

struct DeploymentLocationConfigItem {
  CommunicationPartnerIp communication_partner_ip;
};

struct DeploymentLocationConfig {
  DeploymentLocationConfigItem tp, controller, pc;
  static constexpr auto kFields = std::make_tuple(util::Field{"Tp", &DeploymentLocationConfig::tp},
                                                  util::Field{"Controller", &DeploymentLocationConfig::controller},
                                                  util::Field{"Pc", &DeploymentLocationConfig::pc});
};

struct CommonJson {
  std::map<std::string, std::string> service_deployment_location;
  DeploymentLocationConfig deployment_location_config;
  bool application_setting_debug = false;
};

// Decodes the file's JSON text as Go's decoder would into CommonJson (keys
// matched without regard to case, unknown members ignored, null leaves a
// member alone, a value of another kind is an error).
toolbelt::Error DecodeCommonJson(const std::string& text, CommonJson& out);
// The record in the %+v layout: {ServiceDeploymentLocation:map[...] ...}.
std::string FormatCommonJson(const CommonJson& c);

class CommonJsonMgr {
 public:
  CommonJsonMgr(std::string location, std::string commonJsonPath)
      : location(std::move(location)), commonJsonPath(std::move(commonJsonPath)) {}

  // Reads and decodes the file (see the class comment).
  toolbelt::Error ReadCommonJson();
  // The controller's address as seen from the location.
  std::string GetControllerIp() const;
  // "ws://<controller address>:<CONTROLLER_REQ_PORT>", likewise CONTROLLER_SUB_PORT.
  std::string GetControllerReqUrl() const;
  std::string GetControllerSubUrl() const;

  std::string location;
  std::string commonJsonPath;
  CommonJson config;
};

// The one manager, made and loaded on the first call.
CommonJsonMgr& Instance();

}  // namespace selvane::common_json_mgr
