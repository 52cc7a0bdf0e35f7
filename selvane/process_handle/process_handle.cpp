/*
 * Logs the version before the locale check, so the version line is there even when that check ends
 * the program.
 */
#include "selvane/process_handle/process_handle.h"

#include "selvane/locale/locale.h"
#include "selvane/tp_version/tp_version.h"
#include "toolbelt/logger/logger.h"

namespace selvane::process_handle {

bool CheckEnv() {
  toolbelt::logger::Infof("SELVANE Version: %s", tp_version::GetFullVersion());
  return locale::CheckLocale();
}

}  // namespace selvane::process_handle
