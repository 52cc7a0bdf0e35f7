/*
 * Runs the base start-up steps one after another. The arguments are stored first and the logger is
 * created next, ahead of the folders, cache, unpacked files and tables; keep that order when
 * adding a step.
 */
#include "selvane/process_handle/startup.h"

#include "selvane/common/common.h"
#include "selvane/embed/embed.h"
#include "selvane/event_const/event_const.h"
#include "selvane/event_history/event_history.h"
#include "selvane/files_path/files_path.h"
#include "selvane/global_values/global_values.h"
#include "toolbelt/cache/cache.h"
#include "toolbelt/logger/logger.h"

namespace selvane::process_handle {

void StartUp(int argc, const char* const* argv) {
  global_values::SetArgs(argc, argv);
  toolbelt::logger::New();
  files_path::Init();
  toolbelt::cache::New();
  embed::Init();
  common::Init();
  event_const::Init();
  event_history::Init();
}

}  // namespace selvane::process_handle
