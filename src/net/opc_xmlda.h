#pragma once
// OPC XML-DA 1.0 client (SOAP 1.1 over HTTP): one Read request per cycle carries
// every PPO of the page, an operator write sends one Write. Requests go over the
// keep-alive client's kept CGI channel, or on CoDeSys V2 pages through the HTTP
// back end. Envelopes are built from fixed texts and replies are read by searching
// for their element tags, without an XML parser. Main worker thread only.
#include <atomic>
#include <cstdint>
#include <string_view>

struct PpoList;

constexpr int OPC_HOST_SIZE = 256;
constexpr int OPC_PATH_SIZE = 40;
constexpr int OPC_PREFIX_SIZE = 40;
constexpr int32_t OPC_BUFFER_SIZE = 2800000;
// Longest reply text kept (the buffer less its terminator).
constexpr int32_t OPC_REPLY_LIMIT = OPC_BUFFER_SIZE - 1;

constexpr const char* OPC_SOAP_NAMESPACE = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* OPC_XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* OPC_XSD_NAMESPACE = "http://www.w3.org/2001/XMLSchema";
constexpr const char* OPC_DA_NAMESPACE = "http://opcfoundation.org/webservices/XMLDA/1.0/";

extern char opcHost[OPC_HOST_SIZE];
extern char opcPath[OPC_PATH_SIZE];
extern char opcItemPrefix[OPC_PREFIX_SIZE];
extern uint8_t opcConnected;
// 0 none, 1 no connection slot, 2 unreachable, 3 no response, 4 HTTP error.
extern uint8_t opcErrorState;
extern std::atomic<int32_t> opcLock;

// Services of later modules; safe defaults until they register.
struct OpcHooks {
  // True once after the CoDeSys V2 page converter asked for the value types of its
  // next read; the first item of that read consumes it (default: never).
  bool (*takeTypeRequest)();
};
OpcHooks& OPC_hooks();
void OPC_resetHooks();

void OPC_readEndpointSetting(char* buffer);
void OPC_setEndpointUrl(const char* text);
void OPC_keepItemPrefix(const char* text);
int OPC_readValues(const char* host, PpoList* list);
int OPC_writeValue(const char* host, const char* ppoName, const char* itemName, const char* value);

// Takes opcLock: waits while another request holds it; false (logged) when the
// calling thread holds it already.
bool OPC_lock();
void OPC_unlock();
// The envelope of the next request (valid until the next build).
const char* OPC_buildReadEnvelope(const PpoList* list);
const char* OPC_buildWriteEnvelope(const char* itemName, const char* type, const char* value);
int OPC_post(const char* host, const char* headerLines, bool write);
int OPC_postInet(const char* envelope, const char* action, char* reply);
int OPC_connect(const char* host);
int OPC_connectInet();
int32_t OPC_appendReply(void* context, const char* bytes, int32_t count);
// The reply text (the keep-alive client's receive buffer) and its length.
char* OPC_replyText();
int32_t OPC_replyLength();
// Walks the list over the reply text: the list entries that got their result (a value,
// or "Not available" for an item's ResultID); 0 for a reply that is empty, ends before
// its envelope's end or holds no ReadResponse. A read is good when all entries got one.
int OPC_parseReadResponse(PpoList* list);
int OPC_parseReadResponseIn(std::string_view text, PpoList* list);
// 0 clean, 1 Errors or a SOAP fault found, 2 both; each logged after messageHead.
int OPC_parseErrors(const char* messageHead);
int OPC_parseErrorsIn(std::string_view text, const char* messageHead);

// Registers the OPC operations (target state 3) with the PPO store.
void OPC_registerProtocol();
// Back to program start (tests).
void OPC_reset();
