#pragma once
// The V2 requests over the kept connection (used when the asynchronous-requests
// switch is off), and the choice between it and the request engine. Main worker
// thread only.
#include <cstdint>
#include <string>

struct PpoNode;

// Most reply body bytes kept (the buffer holds one more for the terminator).
constexpr int32_t CDS_REPLY_MAX = 2799999;

// The body of the last reply on the kept connection, zero-terminated.
char* CODESYS_replyBuffer();
// Posts body to "webvisu.htm" in the page folder of the current server: on the
// kept CGI connection when keep-alive is on, else on a connection of its own. A
// connection that gives no status is replaced once. *status gets the HTTP status
// (0 none); 1 when a usable reply (200, or 204 as an empty one) is in the buffer.
int CODESYS_readValues(const char* server, int32_t* status, const std::string& body);
// Reads the reply on the slot into the reply buffer; 1 for 200 (the whole body)
// and 204; *status gets the status (0 none).
int CODESYS_receiveReply(int32_t* status, int32_t slot);
// The read of one block of the cyclic read on the chosen transport; 1 when it was
// run (and, on the kept connection, answered).
int CODESYS_sendBlock(int32_t start, int32_t count, const PpoNode* first, const std::string& body);
// A request of the given kind on the chosen transport. On the kept connection a
// reply other than 200 or 204 is asked for once more, and the reply of kinds 1..5
// is applied with mode kind - 1 (for a write, name and value are stored at once).
int CODESYS_sendRequest(int32_t kind, const std::string& body, const char* name, const char* value);
