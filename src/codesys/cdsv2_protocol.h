#pragma once
// The CoDeSys V2 web-visualization variable protocol: '|'-separated request
// texts posted to "webvisu.htm", '|'-separated value replies. Request bodies are
// built in memory (nothing lands in the RAM disk, where the built-in web server
// would serve it).
#include <cstdint>
#include <string>

#include "data/ppo_store.h"

// Variables per read request.
constexpr int32_t CDS_READ_BLOCK = 500;
// Characters of one reply field that are kept.
constexpr int32_t CDS_FIELD_MAX = 306;

// Request kinds; the reply of kind k (1..5) is applied with mode k - 1.
enum CdsRequestKind : int32_t {
  CDS_REQ_READ = 1,
  CDS_REQ_WRITE = 2,
  CDS_REQ_LOGIN = 3,
  CDS_REQ_LISTING = 4,
  CDS_REQ_READ_RECEIPT = 5,
  CDS_REQ_NO_REPLY = 9,
};

// ---- request pieces
void CODESYS_writeReadHeader(std::string& body, int32_t count);
void CODESYS_writeWriteHeader(std::string& body, int32_t count);
// "index|" then the address "a,b,c,d" as "a|b|c|d|"; any other text as "0|0|0|0|".
void CODESYS_writeVariableAddress(std::string& body, int32_t index, const char* address);
// The value with every '|' doubled, then '|'.
void CODESYS_writeEscapedValue(std::string& body, const char* value);
// The read request of the block of count entries from first; returns the variables written.
int32_t CODESYS_writeReadList(std::string& body, const PpoNode* first, int32_t count);

// ---- replies
// Where the first value begins; takes the client id when the controller uses them.
const char* CODESYS_skipClientId(const char* reply, int32_t expected);
// Copies the field at pos (up to '|' or the end) into CODESYS_replyField() with
// the escape "§§RS§§" turned back into '|'; returns the position after the field.
const char* CODESYS_readReplyField(const char* pos);
const char* CODESYS_replyField();
// Mode 0: values in request order into the entries from first (count expected);
// mode 1: value stored under name. Returns running plus the values stored; mode 0
// answers -1 and stores nothing when the reply does not carry exactly one value for
// each variable asked for (no '|' reply, a refusal, more or fewer fields).
int32_t CODESYS_applyReply(const char* name, const char* value, const char* reply, const PpoNode* first,
                           int32_t count, int32_t running, int mode);
// Where the values of a value reply begin (the client id taken, as
// CODESYS_skipClientId does with `expected`) when it carries exactly `asked` of them;
// null, and the reason logged, when it does not (no '|' reply, more or fewer fields).
const char* CODESYS_valuesOf(const char* reply, int32_t expected, int32_t asked);
// Forgets the rate of the failed-read lines (a new page's reads start a new run).
void CODESYS_resetReplyLog();
// Whether the reply of a write or system command is the controller's answer (a '|'
// text); an empty reply or a page (a login, an error) took nothing, and that is logged.
bool CODESYS_isAnswer(const char* reply);
// Modes 2 (login answer), 3 (listing into the RAM file name) and 4 (values of the
// current receipt; -1 and nothing stored when the reply has not one value per item).
int32_t CODESYS_applyCommandReply(const char* name, const char* reply, int32_t running, int mode);
// The groups "index|a|b|c|d|value|" of a write request, stored locally; returns the groups applied.
int32_t CODESYS_parseValueReply(const char* text, int32_t count);

// ---- system commands ("LV_CDS_..." writes)
// The request of a command into body; answers its kind (0: nothing to send, -1: the
// command cannot be sent, logged).
int32_t CODESYS_runSystemCommand(const char* command, const char* value, std::string& body);

// ---- transport (the request engine; its completion runs before it returns)
struct HttpRequest;
// The context of a cyclic read request: what its completion needs to find its
// block again, and the PPO list it was made for.
struct CdsReadBlock {
  int32_t start;
  int32_t count;
  int32_t ppoCounter;
};
struct HttpReply;
// Reads every entry of the refresh list in blocks; 1 when every block was answered.
int CODESYS_readCycle(const char* server);
// 1 on success (also when nothing had to be sent).
int CODESYS_writeVariable(const char* server, const char* name, const char* value);
// replyTarget: what the reply is applied to (the listing's RAM file for kind 4).
int CODESYS_sendRequestAsync(int32_t kind, int32_t blockStart, int32_t blockCount, const std::string& body,
                             const char* replyTarget = nullptr);
int CODESYS_receiveData(HttpRequest* request, HttpReply* reply);
// The CoDeSys V2 row of the refresh and write dispatch.
void CODESYS_registerProtocol();
