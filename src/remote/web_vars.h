#pragma once
// The variables the built-in web server reaches: the touch lock `LV_DisableTouch`
// (read by anyone, written only by the client 127.0.0.1), the argument slots
// `Param_0` .. `Param_9` (written) and the library call's result. Every other name
// reads as "" and is not written.
//
// The stores belong to the worker: each request hands its whole work over at once
// (DATA_runOnWorker), after it was read and before it is answered, so no hand-over
// waits on a socket. A request the worker did not take in time answers 500.
#include <string>
#include <vector>

#include "remote/web_connection.h"

// One variable access of a request, in the request's order.
struct WebVarOp {
  bool write = false;
  std::string name;
  std::string value;  // a write's value; a read's answer once run
};

// The one name that reads as something.
constexpr const char* WEB_TOUCH_LOCK = "LV_DisableTouch";

// Runs the accesses in order on the worker; false when it did not take them in time
// (nothing ran then).
bool WEB_runVariableOps(const WebConnection& c, std::vector<WebVarOp>& ops);
// One read: false when not taken in time.
bool WEB_readVariable(const WebConnection& c, const std::string& name, std::string* value);
// The library call: the argument writes, then the result read, as one call. Answers
// -1 not taken in time, 0 nothing to answer (unsupported function), 1 `result` set.
int WEB_callLibrary(const WebConnection& c, const std::vector<WebVarOp>& writes, std::string* result);
