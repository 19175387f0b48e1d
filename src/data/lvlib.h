#pragma once
// The remote library call: clients of the built-in web server write a function
// name and its arguments into the ten slots "Param_0" .. "Param_9", then read
// "LVLib.GetFncResult", which runs the function and answers an XML body listing
// the results. The same entry points answer "LV_DisableTouch".
//
// Threads: every entry point runs whole on the worker (DATA_runOnWorker), which
// owns the slots, the stores and the page requests; a client's whole call (its
// writes and the result read) can be handed over at once (LVLIB_remoteCall), so
// that calls of different clients never mix their slots.
#include <cstddef>
#include <cstdint>

constexpr int32_t LVLIB_SLOT_COUNT = 10;
constexpr int32_t LVLIB_SLOT_SIZE = 256;
constexpr int32_t LVLIB_REPLY_SIZE = 4096;
constexpr uint32_t LVLIB_LOOPBACK = 0x7F000001;  // 127.0.0.1

// The client's connection as the web server knows it.
struct LvlibConnection {
  uint32_t peerAddress;  // IPv4, host byte order
};

// One written variable of a call.
struct LvlibPair {
  const char* name;
  const char* value;
};

// Reads a variable into out (LVLIB_REPLY_SIZE bytes): 1 when answered.
int LVLIB_readVariable(const char* name, char* out);
// 1 when the value was stored in a slot; "LV_DisableTouch" answers 0 (it is set
// for the client 127.0.0.1 only).
int LVLIB_writeVariable(const char* name, const char* text, const LvlibConnection* connection);
// The value of a local variable ("LV_DisableTouch"), or "" for any other name;
// two buffers in turn, so that two answers stay valid together.
const char* LVLIB_readLocalPpo(const char* name);
// The same into out (left as it was for other names); answers 0.
int LVLIB_readLocalPpoInto(const char* name, char* out);
// Runs the function named in slot 0 and writes the reply body into out
// (LVLIB_REPLY_SIZE bytes); 1 when written, 0 when there is nothing to answer.
int LVLIB_getFncResult(char* out);
// Runs the function; *firstResult points at slot 4 (name and value of the first
// item follow in slots 4 and 5, the second in 6 and 7). Answers the item count:
// 0 unsupported, 1 or 2.
int32_t LVLIB_runFunction(char** firstResult);
// A client's whole call on the worker at once: the writes in order (each as
// LVLIB_writeVariable), then the result read into out. Answers the read's result.
int LVLIB_remoteCall(const LvlibPair* pairs, size_t count, const LvlibConnection* connection, char* out);

// Slots in use (one more than the highest index written since slot 0).
int32_t LVLIB_slotsInUse();
// Empty slots (tests).
void LVLIB_reset();
