#pragma once
// WEBfactory web service client (SOAP 1.1 over HTTP/1.0) of controller type 2: a
// service session (Connect), one ReadValuesToString per cycle for every variable of
// the page, one WriteValueFromString per operator write, and the tag texts of a
// mobile hardware device forwarded to RequestActionFromString. Each exchange is one
// TCP connection: the request sent whole, the reply read to its Content-Length.
//
// Threads: everything runs on the worker; device messages of the window thread are
// handed to it. wfLock still serialises the exchanges of every caller.
#include <atomic>
#include <cstdint>
#include <string_view>

struct PpoList;

constexpr int WF_SESSION_SIZE = 128;
constexpr int WF_NAMESPACE_SIZE = 128;
constexpr int32_t WF_BUFFER_SIZE = 2800000;
constexpr int32_t WF_REPLY_LIMIT = WF_BUFFER_SIZE - 1;
constexpr const char* WF_DEVICE_PREFIX = "eWFMobileHdwIntV1.0/";

// Commands of WF_exchange.
namespace wf_command {
constexpr int Write = 1;
constexpr int Read = 2;
constexpr int Connect = 3;
constexpr int RequestAction = 2006;
}  // namespace wf_command

extern char wfSessionId[WF_SESSION_SIZE];
extern std::atomic<int32_t> wfLock;
// The service namespace: "http://" host "/webfactory/webservices", read from the
// service description of the relay host; "" until read.
extern char wfNamespace[WF_NAMESPACE_SIZE];

int WF_connect(const char* host, PpoList* list);
int WF_readValues(const char* host, PpoList* list);
int WF_writeValue(const char* host, const char* signalName, const char* value);
int WF_requestAction(const char* tagContent, int* actionId, char* actionString);
void WF_handleDeviceMessage(const char* tagContent);
int WF_exchange(const char* host, int command, const char* text, const char* value, char* errorBuffer, PpoList* list);
int WF_copyElementText(char* dest, const char* text);
// Reads wfNamespace from the service description of host; 1 when taken.
int WF_readNamespace(const char* host);
// The namespace out of a service description; false when it has not the accepted form.
bool WF_namespaceFromWsdl(std::string_view wsdl, char* out);
// The reply text of the last exchange (NUL-terminated) and its length.
const char* WF_replyText();
int32_t WF_replyLength();
// Reads a reply from source until its Content-Length, the peer's close, the buffer's
// end or the time-out; false on a receive error or time-out.
using WfReceive = int (*)(void* context, char* buffer, int size, int* error);
bool WF_receiveReply(WfReceive receive, void* context);
// The reply walks of a read and of an action over a reply text (fuzzing, tests).
int WF_parseReadReply(std::string_view reply, PpoList* list);
int WF_parseActionReply(std::string_view reply, int* actionId, char* actionString);

// Registers the WEBfactory operations (target state 2) with the PPO store.
void WF_registerProtocol();
// Back to program start (tests).
void WF_reset();
