#pragma once

namespace rpc_reqs {

// Why an HTTP call was not sent to the controller; the call's error says
// what happened, this says what to answer.
enum class Unsent {
  None,           // sent, or failed as any call may
  Busy,           // the waiting calls were at their cap already: refused at once
  ClientGone,     // its client had left by its turn, or while the queue was full (a warn line says so)
  WaitedTooLong,  // its turn did not come within the receive deadline (a time-out)
};

}  // namespace rpc_reqs
