#pragma once
// The service base's start-up steps, in their order, before the flags are
// parsed: logger, project folders, memoiser, unpacking of "py", common
// constants, alarm codes, event-history state. Each step ends the program
// itself on failure (fatal: exit 1; abort: exit 2), so call it inside
// toolbelt::logger::RunMain. The controller link's tables come after it.
namespace selvane::process_handle {

void StartUp(int argc, const char* const* argv);

}  // namespace selvane::process_handle
