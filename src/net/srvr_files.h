#pragma once
// Server files for the file layer: remote-file handles over RAM-disk copies (the
// download cache), fetches with one automatic login retry, export copies on disk,
// streams read while they arrive, downloads into local files, form posts and
// uploads. Main worker thread only.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/file_handle.h"
#include "net/http_types.h"

constexpr int RLY_FILE_HANDLES = 10;  // entry 0 is never handed out
constexpr int RLY_PATH_SIZE = 260;

// Set to 1 by the defaults and by every https start URL; nothing clears it.
extern int32_t https_en;
// Controller requests go through the request engine with a completion callback
// (not 0) or over the kept connection (0). Set to 1 by the defaults and by every
// https start URL; no settings key.
extern int32_t async_en;

struct StreamRequest {
  const char* server;  // host[:port] or [v6]:port
  const char* path;
  const char* base;
  FileHandle handle;  // the open stream, 0 none
  HttpReplyInfo* replyInfo;
  const char* method;  // null: GET
  const char* extraHeaders;
};

// The name the file layer asks RLY_FileOpen for (260 bytes).
char* RLY_remotePath();
FileHandle RLY_FileOpen(const char* mode);
int RLY_FileClose(FileHandle handle, int keep, int deleteCopy);
RemoteFileEntry* RLY_entry(FileHandle handle);
int getFreeFileHandle();
void SRVR_freeFileHandle(int handle);
// Frees every remote-file handle (closing nothing; the client's start).
void RLY_resetHandles();

int SRVR_loadFile(const char* serverAddress, const char* base, const char* path, const char* ramName,
                  int wildcard);
// After a 401 or 407 reply to a request for `host`: prepares the one retry with
// the stored credentials of that kind (the server pair only for its own host, the
// proxy pair only for the configured proxy); false when no retry is left.
bool SRVR_prepareStoredCredentials(const std::string& host, int status, bool& serverRetried, bool& proxyRetried);
// A reply that succeeded while a login was in progress: the typed credentials become
// the stored ones (the server pair bound to `host`), the typed password is emptied
// unless Digest still needs it, and the login marks are cleared.
void SRVR_keepTypedCredentials(const std::string& host);
int SRVR_loadFileViaEngine(const char* ramName, const char* base, const char* path);
FILE* SRVR_openExportFile(const char* path, const char* mode);
// Writes the export copy of `path` through `write` (false when a write failed) and
// replaces the old copy only when it is whole: 0, or -1 with a log line.
int SRVR_writeExportCopy(const char* path, const std::function<bool(FILE*)>& write);
// Appends `text` to the export copy of `path` whole or not at all: 0, or -1 with a
// log line (the copy then ends where it ended before).
int SRVR_appendExportCopy(const char* path, std::string_view text);
// The export copy of a RAM-disk or local file: 0, or -1 (logged) when it could not
// be read or written whole.
int SRVR_exportRamFile(const char* path, const char* fileName);
// The last export path built.
const char* SRVR_exportName();

int HTTPS_downloadToFile(const char* url, const char* localPath);
int HTTPS_postForm(const char* path, const char* formText, int* status);
int HTTPS_uploadFile(const char* localPath, const char* remoteName);
int HTTPS_uploadChosenFile(const char* remoteName);
int HTTPS_onStatusReply(HttpRequest* request, HttpReply* reply);
// The status kept by the last form post or upload.
int32_t HTTPS_keptStatus();

// A stream open answered so: the reply has not come whole within the step's share
// and goes on. The same request asked again (server, path, method, headers and range
// alike) goes on where it stopped; the reply info's status reads HTTP_STATUS_PENDING.
constexpr int BIS_PENDING = -100;

// While one lives, stream opens take no more than a step's share of the worker's
// time: a reply that has not come whole answers BIS_PENDING and goes on at the next
// ask, and a whole one is handed out from memory. Readers that ask again at a later
// cycle open it; without one, an open waits for the whole reply as before.
class StreamStepScope {
 public:
  StreamStepScope();
  ~StreamStepScope();
  StreamStepScope(const StreamStepScope&) = delete;
  StreamStepScope& operator=(const StreamStepScope&) = delete;

 private:
  bool saved_;
};
// True inside a StreamStepScope.
bool BIS_stepping();

int BIS_openStream(StreamRequest* request);
int BIS_open(StreamRequest* request);
void BIS_close(StreamRequest* request);
int BIS_onData(FileHandle chain, const void* bytes, int count);
// Sets a filled memory stream back to its first piece, where reading starts.
void BIS_rewindMemoryStream(FileHandle stream);

// A gzip body read whole, inflated into a memory stream (r->handle) with its export
// copy: 0, or -1 (logged) when it cannot be inflated.
int SRVR_openInflatedBody(StreamRequest* r, const std::string& body);

// Fills the file layer's remote hooks with the functions above.
void SRVR_registerFileHooks();
// Remote handles, login memory and kept status back to program start (tests).
void SRVR_resetFiles();
