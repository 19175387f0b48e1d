#pragma once
// ILR: the family's XML variable protocol. A read POSTs a small XML document
// listing the variables (or GETs the CGI) and stores the items of the XML reply;
// a write POSTs the same document with the action "Write". Servers of target
// state 20 are read by a GET of the page itself and written by a GET of the page
// with "name=value" as the query. Main worker thread only.
#include <cstdint>
#include <string>
#include <vector>

struct PpoEntry;
struct PpoList;
struct HttpRequest;
struct HttpReply;

constexpr const char* ILR_READ_FILE = "_ILRR_.req";
constexpr const char* ILR_WRITE_FILE = "_ILRW_.req";

// Milliseconds that DO_SLEEP actions added for the next written item.
extern int32_t ilrPendingDelay;

// A caller's own taker of reply items (the alarm code): context, name, value, length.
using IlrItemFn = int (*)(void* context, const char* name, const char* value, int32_t length);

// One reply's array being assembled: MW_String texts in AW words, String texts in
// MD words on WAGO-letter servers.
struct IlrAssembly {
  PpoEntry* ppo = nullptr;
  int32_t lastIndex = -1;
  bool more = false;
  // The text's bytes as its words come, and which words came: the value takes the
  // text only once the words up to the one holding its end (or all of them) came,
  // so a reply cut or short of a word never leaves part of a text standing as the
  // variable's value.
  std::string bytes;
  std::vector<bool> came;
  // Per word, "name=value" of a word without a number (the text is no value then).
  std::vector<std::string> badWords;
};

int ILR_readValues();
int ILR_readRequest(const char* host, PpoList* list, const char* cgiPath, int method, IlrItemFn itemFn);
// The request documents, written into a RAM-disk file handle (16..31); other
// handles get nothing.
void ILR_buildRequest(int32_t file, const PpoList* list, int32_t itemCount);
void ILR_writeRequestHead(int32_t file, int32_t itemCount, const char* action);
void ILR_writeReadItem(const char* name, int32_t file);
void ILR_writeItem(const char* name, const char* value, int32_t file);
int ILR_postRequestFile(const char* host, PpoList* list, const char* cgiPath, int method, IlrItemFn itemFn);
// Items taken from the reply (stored, or handed to itemFn).
int ILR_parseReply(const char* reply, PpoList* list, IlrItemFn itemFn, void* context = nullptr);
int ILR_storeValue(PpoEntry* cursor, const char* name, const char* value, IlrAssembly* assembly);
int ILR_storeAwElement(const char* value, const char* name, IlrAssembly* assembly);
int ILR_storeMdElement(const char* name, const char* value, IlrAssembly* assembly);
// 1 when the server took the write (sent and answered with a 2xx status).
int ILR_writeValues(const char* name, const char* host, const char* value, PpoEntry* ppo);
int ILR_cgiWriteValue(const char* name, const char* host, const char* value);
// Encoded length; a null destination only counts.
int ILR_urlEncode(char* destination, const char* text);
int ILR_onStatusReply(HttpRequest* request, HttpReply* reply);
// The status ILR_onStatusReply kept last (0 none); cleared by ILR_clearStatusReply.
int32_t ILR_statusReply();
void ILR_clearStatusReply();
// DO_SLEEP of an action: true when the time went into the next ILR write instead.
bool ILR_delayNextWrite(int32_t ms);

// Registers the ILR operations (target states 10 and 20) with the PPO store and the
// reply reader with the CorvaLink requests.
void ILR_registerProtocols();
// Back to program start (tests).
void ILR_reset();
