#pragma once
// CorvaLink CGI requests: the small GET (sometimes POST) requests to the CGIs of a
// family controller's web server, each answered with a short text. Also the glue
// that lets the controller protocols send a body through an HTTP engine with a
// completion callback, and the generic CGI command of the page action "CGI".
// Main worker thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_types.h"

// Request kinds of CL_request (the callers' codes).
namespace cl_kind {
constexpr int ReadVal = 0;
constexpr int WriteVal = 1;
constexpr int ReadFile = 2;
constexpr int OrderValues = 3;
constexpr int Alarm = 6;
constexpr int Trend = 7;
constexpr int PlainGet = 8;
constexpr int PlainPost = 9;
constexpr int Alarm2 = 10;
constexpr int Plc = 11;
constexpr int OrderPost = 14;
constexpr int ReadTimestamp = 15;
constexpr int GetSrvInfo = 16;
constexpr int TBoxWrite = 81;
constexpr int TBoxRead = 82;
}  // namespace cl_kind

constexpr size_t CL_REPLY_SIZE = 2800000;
constexpr int CL_PREFIX_SIZE = 20;

// The shared reply buffer (CL_REPLY_SIZE bytes, NUL-terminated) and the pointer to
// the last reply copied out (null before the first and while a request starts).
char* CL_cgiReply();
extern const char* lastCgiReply;
// Bytes of the last reply in the shared buffer.
int32_t CL_cgiReplyLength();
// One CorvaLink or WAGO request at a time.
extern int32_t clBusy;
// Put in front of every name of readVal and writeVal.
extern char targetPpoPrefix[CL_PREFIX_SIZE];

// How the requests reach the server. The defaults use the engine mfc_http_en picks
// (the back end while it is not 0, else the own request engine); tests may replace them.
struct ClTransport {
  // GET of an absolute URL: the body (malloc, the caller frees) or null; the
  // engine's result in *error (0 when a status came) and the status.
  char* (*getText)(const char* url, int* length, int* error, int* status);
  // POST of a body: the reply body as getText.
  char* (*postText)(const char* url, const char* body, int bodyLength, const char* contentType, int* length,
                    int* error, int* status);
  // Runs a request with its completion callback; the engine's result.
  int (*run)(HttpRequest* request);
  // The ILR reply reader (kind 13 replies); default: the reply is dropped.
  int (*ilrParseReply)(const char* body, void* context, void* itemFn);
  // The PPO counter that ILR replies must still match.
  int32_t (*ppoCounter)();
  // Raises the values-changed flag of the refresh.
  void (*valuesChanged)();
};
ClTransport& CL_transport();
void CL_resetTransport();

// One CGI name or value escaped whole, however long. With the escape option off,
// the characters that would change the query ('%', '&', '#', '=', '+', CR, LF and
// the non-printables) are escaped and spaces become '+'.
std::string CL_escapedArg(std::string_view text);
// A controller word of `bits` bits (16 or 32) that holds part of a text, as a reply
// writes it: decimal digits with blanks around them, a '-' before a word read signed
// (taken as its bytes), an empty value a word never written (0). False for anything
// else, or a number past the word: such a word carries no bytes of the text.
bool CL_readTextWord(std::string_view text, int bits, uint32_t* word);

int CL_request(const char* host, int kind, const char* argument, char* io, int ioSize);
int CL_requestLocked(const char* host, int kind, const char* argument, char* io, int ioSize);
int CL_readValText(const char* host, const char* names, char* reply, int replySize);
int CL_plainRequest(const char* host, const char* method, const char* path);
// Version 2 goes to CL_alarm2Request (1 when that gives 0); others send alarm.exe.
int CL_alarmRequest(int version, const char* arguments, char* reply);
int CL_alarm2Request(const char* arguments, char* reply);
// 0, a negative code of the server, or -1 for a failed request.
int CL_trendRequest(const char* arguments, char* reply);
int CL_readReturnValues(const char* host, char* nameBuffer, char* reply);
int CL_storeNameValueLines(const char* text);

char* CLHTTP_buildUrl(const char* path);
int CLHTTP_get(int kind, const char* url, int unused, void* context, void* itemFn);
int CLHTTP_sendHttpPostRequestWithBody(int kind, const char* path, const char* body, int bodyLength,
                                       const char* contentType, void* context, void* itemFn);
// Posts a RAM-disk file as the body; -1 when it is empty or cannot be read.
int CLHTTP_postRamFile(int kind, const char* path, const char* fileName, const char* contentType, void* context,
                       void* itemFn);
int CLHTTP_sendCgi(const char* method, const char* command);
int CLHTTP_receiveData(HttpRequest* request, HttpReply* reply);
// True while a GetSrvInfo or ILR read runs.
int CLHTTP_pending();
// Back to program start (tests).
void CL_resetRequests();
