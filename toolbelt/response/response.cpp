/*
 * Builds the answer envelope as text around AppendJSON, and answers with a failure envelope when
 * the result cannot be written.
 */
#include "toolbelt/response/response.h"

#include "toolbelt/response/json_text.h"

namespace toolbelt::response {

VorneticResponse Success(nlohmann::json result) { return {kStatusSuccess, std::move(result)}; }

VorneticResponse Failure(nlohmann::json result) { return {kStatusFailure, std::move(result)}; }

namespace {

std::string encodeWith(int code, const nlohmann::json& result, std::string* err) {
  std::string out = "{\"statusCode\":";
  out += std::to_string(code);
  out += ",\"param\":{\"result\":";
  if (!AppendJSON(out, result, err)) return {};
  out += "}}";
  return out;
}

}  // namespace

std::string Encode(const VorneticResponse& r) {
  std::string err;
  std::string out = encodeWith(r.statusCode, r.result, &err);
  // The second pass holds only a string, which AppendJSON can write, so it needs no error text.
  if (!err.empty()) out = encodeWith(kStatusFailure, nlohmann::json(err), nullptr);
  return out;
}

}  // namespace toolbelt::response
