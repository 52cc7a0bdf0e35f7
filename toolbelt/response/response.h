#pragma once
// The common answer of every HTTP route:
//   {"statusCode":1000,"param":{"result":<value>}}
// statusCode 1000 is success, 1001 failure; the HTTP status is 200 either way.
#include <nlohmann/json.hpp>

#include <string>

namespace toolbelt::response {

inline constexpr int kStatusSuccess = 1000;
inline constexpr int kStatusFailure = 1001;

struct VorneticResponse {
  int statusCode = kStatusSuccess;
  nlohmann::json result;  // any JSON value
};

VorneticResponse Success(nlohmann::json result);
VorneticResponse Failure(nlohmann::json result);

// The envelope's bytes: compact, no line feed. A result that JSON cannot hold
// (a NaN or an infinity somewhere inside) is answered as a failure with the
// encoder's text instead of a broken body.
std::string Encode(const VorneticResponse& r);

}  // namespace toolbelt::response
