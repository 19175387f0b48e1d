#pragma once
// The variables the built-in web server reaches: the touch lock `LV_DisableTouch`
// (read by anyone, written only by the client 127.0.0.1), the argument slots
// `Param_0` .. `Param_9` (written) and the library call's result. Every other name
// reads as "" and is not written.
//
// The stores belong to the worker: each request hands its whole work over at once
// (DATA_runOnWorker), after it was read and before it is answered, so no hand-over
// waits on a socket. A request the worker did not take in time answers 500. A
// context that `defers` does not wait for the worker: the request is finished
// when the worker has run its work, or once it can no longer run in time.
#include <functional>
#include <string>
#include <string_view>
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

// What answers a request after its hand-over: `taken` false when the worker did
// not take it in time (nothing ran then).
using WebVarsDone = std::function<void(WebConnection& c, bool taken, std::vector<WebVarOp>& ops)>;
// Runs the accesses in order on the worker, then `done` with their answers.
void WEB_runVariableOps(WebConnection& c, std::vector<WebVarOp> ops, WebVarsDone done);
// The library call: the argument writes, then the result read, as one call. `done`
// gets -1 not taken in time, 0 nothing to answer (unsupported function), 1
// `result` set.
using WebLibraryDone = std::function<void(WebConnection& c, int answered, const std::string& result)>;
void WEB_callLibrary(WebConnection& c, const std::vector<WebVarOp>& writes, WebLibraryDone done);

// A written value as a log line may show it: "***" for a password variable
// (CO_isSecretName), else the value as an excerpt (LOG_excerpt).
std::string WEB_loggedValue(const std::string& name, const std::string& value);
// A request text (its line, target or whole head) as a log line of the server shows
// it: the values written to or read from password variables in it as "***" (the CO
// store's rule, SEC_maskWrittenValues), then as an excerpt.
std::string WEB_loggedRequest(std::string_view text);
