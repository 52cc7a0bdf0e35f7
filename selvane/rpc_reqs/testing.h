/*
 * Lets a test run one inner step of RPCHelper without a whole call around it. Each function passes
 * its arguments on unchanged to the private member of the same name and returns what that gives.
 * Steps that work on an instance take the helper first; the common-field and reflection steps are
 * static and need none. The struct keeps no state.
 */
#pragma once
// For the tests of rpc_reqs only: RPCHelper's inner steps, one by one.
#include <cstdint>
#include <string>
#include <string_view>

#include "selvane/rpc_reqs/rpc_helper.h"

namespace rpc_reqs::testing {

// The name and namespace must match the forward declaration and the friend line in rpc_helper.h,
// otherwise the private calls below no longer compile.
struct RPCHelperSteps {
  // Takes no turn from Calls() itself, so a test that shares the helper with other users of the
  // socket has to take one first.
  static toolbelt::Error sendBasicRequest(RPCHelper& h, uint32_t hash, std::string_view payload, std::string* reply) {
    return h.sendBasicRequest(hash, payload, reply);
  }
  static toolbelt::Error parseRPCTableResponse(RPCHelper& h, std::string_view frame) {
    return h.parseRPCTableResponse(frame);
  }
  static toolbelt::Error createRequestMessage(RPCHelper& h, std::string_view path, const Map& params,
                                              std::string* out) {
    return h.createRequestMessage(path, params, out);
  }
  static toolbelt::Error parseResponseMessage(RPCHelper& h, std::string_view path, std::string_view payload,
                                              Map* out) {
    return h.parseResponseMessage(path, payload, out);
  }
  static toolbelt::Error setCommonFieldsToMap(const Map& in, Comm::Authority authority, Map* out) {
    return RPCHelper::setCommonFieldsToMap(in, authority, out);
  }
  static toolbelt::Error setCommonFieldsToMessage(google::protobuf::Message* msg, Comm::Authority authority) {
    return RPCHelper::setCommonFieldsToMessage(msg, authority);
  }
  static void setNestedField(google::protobuf::Message* msg, std::string_view field, std::string_view sub,
                             uint64_t value) {
    RPCHelper::setNestedField(msg, field, sub, value);
  }
  static const google::protobuf::Message* getNestedMessage(const google::protobuf::Message& msg,
                                                           std::string_view field) {
    return RPCHelper::getNestedMessage(msg, field);
  }
  static bool getUint64FromNestedField(const google::protobuf::Message& msg, std::string_view field,
                                       std::string_view sub, uint64_t* out) {
    return RPCHelper::getUint64FromNestedField(msg, field, sub, out);
  }
  static bool getUint64FromNestedList(const google::protobuf::Message& msg, std::string_view field,
                                      std::string_view sub, uint64_t* out) {
    return RPCHelper::getUint64FromNestedList(msg, field, sub, out);
  }
};

}  // namespace rpc_reqs::testing
