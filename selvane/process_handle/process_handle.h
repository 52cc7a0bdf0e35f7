#pragma once

namespace selvane::process_handle {

// Logs "SELVANE Version: <full version>" and checks the text encoding
// (a wrong one is a fatal line, exit status 1).
bool CheckEnv();

}  // namespace selvane::process_handle
