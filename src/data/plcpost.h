#pragma once
// The small text protocol of controller type 12: values are read with a "plc?"
// request whose reply lists "name=value" lines after a "#!-- N = " line, and written
// by POSTing "address=value" to "plcpost".
#include <cstdint>
#include <string>

#include "data/ppo_store.h"

// How the protocol reaches the server; the HTTP client fills it. The defaults fail.
struct PcvTransport {
  // The CorvaLink busy flag: taken before the read (waiting while another request holds it).
  void (*acquireBusy)();
  void (*releaseBusy)();
  // Sends the CorvaLink request of that kind for path; the whole reply body goes to
  // reply, however long. The result: above 0 success.
  int32_t (*request)(int32_t kind, const char* path, std::string* reply);
  // POSTs body with its content type to the URL of path (request kind 18); answers the
  // reply's HTTP status, 0 when none came.
  int32_t (*post)(int32_t kind, const char* path, const char* body, const char* contentType);
};
PcvTransport& PCV_transport();
void PCV_resetTransport();

constexpr int32_t PCV_READ_KIND = 11;
constexpr int32_t PCV_WRITE_KIND = 18;

int PCV_readValues(const char* server);
const char* PCV_getWriteAddress(const char* address);
int PCV_writeValue(const char* address, const char* value);
int PCV_onWriteReply(const char* request, int32_t status);

// The dispatch table of controller type 12.
extern const PpoProtocol PCV_PROTOCOL;
