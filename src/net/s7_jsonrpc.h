#pragma once
// Siemens S7 controllers with the web API (server letter 'z', target state 22):
// JSON-RPC 2.0 calls POSTed to "api/jsonrpc". A session (version, login,
// permissions) is opened at page load; each cycle one bulk array of
// "PlcProgram.Read" calls reads every variable of the page; a write is one
// "PlcProgram.Write". The JSON handling is a small scanner of our own, enough for
// these replies. Main worker thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PpoList;
struct PpoNode;
struct HttpRequest;
struct HttpReply;

constexpr const char* S7_REQUEST_FILE = "_S7R_.req";
constexpr int32_t S7_CALL_BUFFER_SIZE = 1024;
// Result codes of the calls besides 0 and the HTTP statuses.
constexpr int S7_OUT_OF_MEMORY = 12;

// Bits of s7Permissions.
namespace s7_permission {
constexpr uint32_t ReadDiagnostics = 1;
constexpr uint32_t ReadValue = 2;
constexpr uint32_t WriteValue = 4;
constexpr uint32_t AcknowledgeAlarms = 8;
constexpr uint32_t OpenUserPages = 16;
constexpr uint32_t ReadFile = 32;
constexpr uint32_t WriteFile = 64;
constexpr uint32_t ChangeOperatingMode = 128;
constexpr uint32_t FlashLeds = 256;
}  // namespace s7_permission

// The token of the last "Api.Login" (malloc text, null while there is none). It
// belongs to the server that issued it and is sent to no other.
extern char* s7SessionToken;
extern uint32_t s7Permissions;

// One parameter of a call: name, value text (a number, true, false and null go
// without quotes), next pair.
struct S7JsonParam {
  const char* name;
  const char* value;
  const S7JsonParam* next;
};

struct S7JsonCall {
  const char* method;
  const char* version;  // "2.0"
  const S7JsonParam* params;
};

struct S7JsonReply {
  std::string jsonrpc;
  int64_t id = -1;
  bool hasResult = false;
  std::string result;  // a scalar's text, or an array or object as its JSON text
  bool resultIsText = false;
  bool resultIsNull = false;  // the result is the literal null: no value
  bool hasError = false;
  int32_t errorCode = 0;
  std::string errorMessage;
};

using S7NameList = std::vector<std::string>;

int S7_openSession();
int S7_readValuesJson(PpoList* list);
int S7_plcProgramWrite(const char* name, const char* value);

int S7_apiVersion();
int S7_apiBrowse(S7NameList* list);
int S7_apiGetPermissions(S7NameList* list);
int S7_apiLogin(const char* user, const char* password);
int S7_apiLogout();
int S7_readPermissions();
void S7_permissionBits(const S7NameList& list, uint32_t* set);

// One call; the reply goes into *reply (may be null). 0 success, 12 out of memory,
// else the HTTP status (above 200) or the engine's error.
int S7_jsonCall(const S7JsonCall* call, S7JsonReply* reply);
int S7_jsonPost(const char* body, int32_t length);
int S7_onJsonReply(HttpRequest* request, HttpReply* reply);
// The body kept by the last post (malloc, the caller frees), its length and status.
char* S7_takeReplyBody(int32_t* length);
int32_t S7_lastStatus();

int32_t S7_jsonWriteParams(char* buffer, int32_t size, const S7JsonParam* pairs);
// Escaped length, or -1 when it does not fit (destination then holds "").
int32_t S7_jsonEscape(char* destination, int32_t size, const char* text);
bool S7_jsonNeedsQuotes(const char* text);

// The scanner. Kinds of the token S7_jsonNextToken found.
enum class S7Token { End, String, Object, Array, Other };
// A string's decoded text, an Other token's text, "" for an object or array (whose
// text begins at *rest then).
S7Token S7_jsonNextToken(std::string_view text, std::string* token, std::string_view* rest);
// One reply object at the start of text; rest begins after it (and a following ',').
int S7_jsonParseReply(S7JsonReply* record, std::string_view text, std::string_view* rest);
int S7_jsonParseResult(S7JsonReply* record, std::string_view text, std::string_view* rest);
int S7_jsonParseError(S7JsonReply* record, std::string_view text, std::string_view* rest);
// The "name" members of the array's objects, appended; the number appended, -1
// when text is no array.
int S7_jsonCollectNames(std::string_view text, S7NameList* list);
void S7_logNameList(const S7NameList& list);
// Writes the bulk element of one PPO into a RAM-disk file handle; the id it used.
uint16_t S7_jsonReadItem(const PpoNode* node, int32_t file, bool first);

// The token for a request to host (a URL or host[:port]), null when the token was
// issued by another server or there is none.
const char* S7_sessionTokenFor(const char* host);
// Forgets the token and the permissions.
void S7_forgetSession();

// Registers the JSON-RPC operations (target state 22) with the PPO store.
void S7_registerJsonProtocol();
// Back to program start (tests).
void S7_resetJson();
