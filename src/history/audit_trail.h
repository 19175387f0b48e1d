#pragma once
// Audit trail: what the operator does (variable and container writes, page
// changes, presses on objects) is recorded into a RAM-disk batch file and posted
// as one XML text per batch to an audit server, which answers "Done.". Configured
// by the containers "AuditTrail.*", read at every use. Main worker thread only.
#include <cstdint>
#include <string>

struct ObPoint;
struct HttpReply;

constexpr const char* AUDIT_BATCH_FILE = "__audittrail__";
constexpr int32_t AUDIT_RECORD_SIZE = 1024;
// Host and path of the server are kept at up to 127 characters.
constexpr int32_t AUDIT_SERVER_TEXT_SIZE = 128;

// Bits of AuditTrail.Enabled.
namespace audit_bits {
constexpr int32_t PpoWrites = 1;
constexpr int32_t ContainerWrites = 2;
constexpr int32_t Jumps = 4;
constexpr int32_t Presses = 8;
}  // namespace audit_bits

// An audit server URL taken apart: "http[s]://host[:port]/path".
struct AuditServerUrl {
  bool https = false;
  std::string host;  // up to the first '/', at most 127 characters
  std::string path;  // after that '/', at most 127 characters
};
// False for a URL without "http://" or "https://" (any letter case).
bool AUDIT_parseServerUrl(const char* url, AuditServerUrl* out);

// Once per main cycle: connects on first use (a server that does not answer is asked
// again, the pause doubling), sends the batch every AuditTrail.UpdateFrequency cycles.
// -1 when the batch file cannot be created.
int32_t AUDIT_poll();
// Sends the open batch to its server (unless that server is given its pause), closes
// the batch file; the next poll connects again. Answers 1.
int32_t AUDIT_reset();
// The view ends (a new start page, the program's end): as AUDIT_reset. Answers 1.
int32_t AUDIT_end();
// The server confirmed auditing.
bool AUDIT_isActive();
// Records are taken: the server confirmed auditing, or a server is set whose
// connection is still being made (its records wait for it). The writers ask this.
bool AUDIT_isRecording();
// Active and AuditTrail.Enabled has the press bit.
bool AUDIT_mouseEnabled();

// Record makers; each records only while active and with its bit set.
void AUDIT_logPpoWrite(const char* name, const char* oldValue, const char* newValue);
void AUDIT_logCoWrite(const char* name, const char* oldValue, const char* newValue);
void AUDIT_logJump(const char* text);
void AUDIT_logMouse(int16_t id, const ObPoint* point);

// What the exchanges below answer while a reply is still coming: asked on at the
// next call (the worker never waits for the audit server).
constexpr int32_t AUDIT_PENDING = -1;
// Reads AuditTrail.ServerURL, asks GetSrvInfo and readTimestamp; 1 when active (or
// AUDIT_PENDING).
int32_t AUDIT_connectServer();
// Keeps host and path of the URL and resolves the host: 0, or -1 on failure.
int32_t AUDIT_splitServerUrl(const char* url);
// The closed batch file's text.
std::string AUDIT_readBatchFile();
// Posts a batch to the server's URL: 1 when the server accepted it (or AUDIT_PENDING);
// `unanswered` when no answer came at all.
int32_t AuditTrail(const std::string& url, const std::string& batch, bool* unanswered);
// A reply to the batch post: 1 for a 200 whose body begins "Done.". Failures are
// logged with the status or the body.
int32_t AUDIT_readReply(const HttpReply& reply);
// Writes the start of a record into the record buffer; answers its length.
int32_t AUDIT_recordHeader();
// The record buffer (the last record made).
const char* AUDIT_recordBuffer();

// State for tests: records in the current batch (-1 before the first
// connection), the cycle counter, records lost so far.
int32_t AUDIT_batchRecords();
int32_t AUDIT_lostRecords();
// Back to program start (tests).
void AUDIT_resetState();
