/*
 * Passes the text to ReadJSON, which must use all of it, and turns its failure message into an
 * Error.
 */
#include "selvane/utility_function/map_text.h"

#include <string>

#include "selvane/web_service/json_limits.h"

namespace utility_function {

toolbelt::Error ParseMap(std::string_view text, Map* out) {
  std::string err;
  if (!selvane::web_service::ReadJSON(text, selvane::web_service::JSONExtent::WholeText, out, &err)) {
    return toolbelt::Error::New(err);
  }
  return {};
}

}  // namespace utility_function
