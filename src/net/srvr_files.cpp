/*
 * Brings files of the current server into the RAM disk or hands them out as streams, and sends
 * forms and uploads to it. RLY_FileOpen takes its name from one shared path buffer; it loads the
 * whole file through SRVR_loadFile and opens the RAM copy, or for mode "ru" asks BIS_openStream
 * for a stream. BIS_open leaves the head's extra body bytes, the deadline and the export copy
 * under the connection slot, where streamRead and streamClose find them, so the slot belongs to
 * the stream until it is closed. The status of a load goes to lastReplyInfo, which the credential
 * retry in SRVR_loadFile reads after a failed try. SRVR_registerFileHooks must run before the file
 * layer can reach these functions.
 */
#include "net/srvr_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/str.h"
#include "core/trace.h"
#include "core/zip.h"
#include "data/co_store.h"
#include "net/file_fetch.h"
#include "net/http_limits.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_host.h"
#include "net/stream_steps.h"
#include "net/transfers.h"

int32_t https_en = 1;
int32_t async_en = 1;

namespace {

// RAM disk name for a request without a file name, that is an empty path or one starting with '?'.
constexpr const char* kDefaultName = "@default.htm";
// Fixed names for the packed and the inflated body, so one inflation has to end before the next
// one starts.
constexpr const char* kStreamGzipFile = "GZIPSTREAM.tmp";
constexpr const char* kStreamPlainFile = "GZIPSTREAM.out";
constexpr int kExportBlock = 2048;
constexpr int kRequestKindForm = 16;
constexpr int kRequestKindUpload = 22;
constexpr int kHeadBufferSize = 1024;
// Longest credential text copied for the value store, without its closing zero; the copy buffer is
// one byte larger.
constexpr int kCredentialCopy = 255;

// `entries` and `names` run in parallel, indexed by file handle; the last three arrays are indexed
// by connection slot instead. Handle 0 is never given out, because getFreeFileHandle answers 0
// when the table is full.
struct FilesState {
  RemoteFileEntry entries[RLY_FILE_HANDLES];
  std::string names[RLY_FILE_HANDLES];
  char remotePath[RLY_PATH_SIZE] = "";
  std::string exportName;
  // Answer to the last form or upload. Only its status is filled in; length stays 0 and data null.
  HttpReply kept{};
  // Host the operator typed credentials for during this run.
  std::string typedHost;
  // Per connection slot of a stream: body bytes that came with the head, and the
  // export copy, which replaces the old one only when the body came whole.
  std::string pending[SRVR_SLOT_COUNT];
  std::unique_ptr<OsFileReplacement> streamCopy[SRVR_SLOT_COUNT];
  // The time the body has, as a download through the library engine has it: a body
  // that trickles in ends there as one that broke off, never holding its reader.
  SrvrDeadline streamDeadline[SRVR_SLOT_COUNT];
};
FilesState files;

bool traced() { return cfg.debug_level > 1 || TRACE_on(trace::HttpTrace); }

// The length test comes first, since a text shorter than the suffix would put the pointer before
// its start.
bool endsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && STR_equalNoCase(text.c_str() + text.size() - n, suffix);
}

// Stored server credentials belong to the start page's host, or to the host the
// operator typed them in for during this run.
bool credentialsBelongTo(const std::string& host) {
  // Both sides are compared as host keys. `typedHost` needs no conversion, as SRVR_loadFile hands
  // it over as a key, and the emptiness test keeps an empty host from matching before anything was
  // typed.
  std::string h = SRVR_hostKey(host);
  return h == SRVR_hostKey(cfg.start_page) || (!files.typedHost.empty() && h == files.typedHost);
}

// The proxy pair goes only to the configured proxy.
bool isConfiguredProxy(const char* challenger) {
  if (cfg.proxy_host[0] == '\0') return false;
  std::string proxy = cfg.proxy_host;
  // Port 80 and an unset port are left out of the text: "proxy" with 8080 gives "proxy:8080", with
  // 80 just "proxy".
  if (cfg.proxy_port > 0 && cfg.proxy_port != 80) proxy += ":" + std::to_string(cfg.proxy_port);
  return SRVR_hostKey(proxy) == SRVR_hostKey(challenger);
}

// True for a path with a space or a byte from 128 up. The bytes are read as unsigned because plain
// char may be signed, and then values from 128 up would be negative and slip through the test.
bool needsSecondTry(const char* path) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != 0; ++p)
    if (*p == ' ' || *p >= 128) return true;
  return false;
}

// One request, through the back end or the built-in client as cfg.mfc_http_en says. The URL goes
// back to the caller, who may need it as server base, and the status is stored for failures too,
// because SRVR_loadFile looks there for a 401 or 407.
int fetchOnce(const char* name, const char* base, const char* path, std::string& url) {
  url = NET_hooks().makeRequestUrl(base, path);
  int error = 0, status = 0;
  if (cfg.mfc_http_en != 0)
    NET_hooks().backEndGetToRamFile(name, url.c_str(), &error, &status);
  else
    HTTPS_getToRamFile(name, url.c_str(), &error, &status);
  lastReplyInfo.status = status;
  return error;
}

// Releases the table entry only. The inner file has to be closed before, as its handle is lost
// here, and the index must be in range.
void freeEntry(int handle) {
  files.entries[handle] = RemoteFileEntry{.inUse = 0, .size = 0, .handle = -1};
  files.names[handle].clear();
}

// Reader of a stream's slot: first the body bytes that came with the head.
int32_t streamRead(int32_t connection, uint8_t* buffer, int32_t capacity) {
  std::string& pending = files.pending[connection];
  if (!pending.empty()) {
    // With 300 bytes pending and a capacity of 128, three calls give 128, 128 and 44 bytes; the
    // fourth goes on to the socket. A call never mixes both sources.
    int32_t n = std::min<int32_t>(capacity, static_cast<int32_t>(pending.size()));
    std::memcpy(buffer, pending.data(), static_cast<size_t>(n));
    pending.erase(0, static_cast<size_t>(n));
    return n;
  }
  SrvrDeadline& deadline = files.streamDeadline[connection];
  // Remembered so that the time-out is logged once, by the read in which the deadline passes, and
  // not again by later reads.
  const bool before = deadline.passed;
  const int32_t n = SRVR_recvBy(connection, buffer, capacity, &deadline);
  if (deadline.passed && !before) {
    const HttpConnSlot* s = SRVR_slot(connection);
    LOG_print(1, "No complete reply within %d ms (%d bytes of the body read)\n", deadline.ms,
              s != nullptr ? s->bodyReceived : 0);
  }
  return n;
}

// Chunked bodies end with their last chunk, others with the announced length: 999 of 1000 bytes is
// not whole. With neither, the end cannot be told from the outside, so a slot without a failure
// counts as complete.
bool bodyComplete(const HttpConnSlot& s) {
  if (s.failed != 0) return false;
  if (s.chunked != 0) return s.decoder.lastChunkSeen != 0;
  if (s.hasLength != 0) return s.bodyReceived >= s.contentLength;
  return true;
}

// Close callback of a stream: the export copy of a body that came whole replaces
// the old copy; one that broke off or could not be written is dropped. -1 for a
// body that did not come whole, so that a reader storing it keeps the old file.
int32_t streamClose(int32_t connection) {
  HttpConnSlot* s = SRVR_slot(connection);
  // Judged while the slot still holds its counters, so before SRVR_closeSlot. A slot that is gone
  // counts as not whole.
  const bool whole = s != nullptr && bodyComplete(*s);
  // Moving the copy out empties the entry for the next stream on this slot. A copy that leaves
  // this block without commit() never replaces the old file.
  if (std::unique_ptr<OsFileReplacement> copy = std::move(files.streamCopy[connection])) {
    if (!whole)
      LOG_print(0, " Incomplete download, export copy deleted: %s\n", copy->target().c_str());
    else if (!copy->commit())
      LOG_print(1, "Failed to write the export copy %s\n", copy->target().c_str());
  }
  files.pending[connection].clear();
  const int32_t closed = SRVR_closeSlot(connection);
  return whole ? closed : -1;
}

// Answers false and leaves `out` untouched when the slot is not in use.
bool bodyState(int32_t connection, HttpBodyState* out) {
  HttpConnSlot* s = SRVR_slot(connection);
  if (s == nullptr || s->inUse == 0) return false;
  out->chunked = static_cast<uint16_t>(s->chunked);
  // Bytes that came with the head are still to be read even when the last chunk was among them.
  out->chunkedComplete = s->decoder.lastChunkSeen != 0 && files.pending[connection].empty() ? 1 : 0;
  out->hasLength = static_cast<uint16_t>(s->hasLength);
  out->contentLength = static_cast<uint32_t>(s->contentLength);
  return true;
}

// A gzip body is read whole, inflated and handed out as a memory stream.
int openInflatedStream(StreamRequest* r, int slot, const char* firstBytes, int firstCount) {
  HttpConnSlot* s = SRVR_slot(slot);
  std::string body(firstBytes, static_cast<size_t>(firstCount));
  // The bytes that came with the head belong to the announced length, so bodyComplete has to find
  // them in the counter.
  s->bodyReceived = firstCount;
  std::vector<uint8_t> block(8192);
  // The packed body is held here: no more than the RAM disk takes, no longer than
  // a file download may take.
  HttpReplyScope file(0, true);
  // Size and time limit are both asked for while the reply scope above is in force; asked earlier
  // they would not be those of a file download.
  const int64_t limit = HTTP_maxBodyBytes();
  const int32_t deadlineMs = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  const int64_t deadline = CLK_tickMs() + deadlineMs;
  bool refused = false;
  for (int n; (n = SRVR_recv(slot, block.data(), static_cast<int32_t>(block.size()))) > 0;) {
    // Tested before the block is appended, so a block that would pass the limit is never added.
    if (static_cast<int64_t>(body.size()) + n > limit) {
      LOG_print(1, "Reply body larger than %lld bytes: %s\n", static_cast<long long>(limit),
                r->path != nullptr ? r->path : "");
      refused = true;
      break;
    }
    if (CLK_tickMs() > deadline) {
      LOG_print(1, "No complete reply within %d ms: %s\n", deadlineMs, r->path != nullptr ? r->path : "");
      refused = true;
      break;
    }
    body.append(reinterpret_cast<char*>(block.data()), static_cast<size_t>(n));
  }
  // Needs the slot's counters and so comes before the close. A body given up for size or time is
  // never taken as whole, whatever the counters say.
  bool whole = !refused && bodyComplete(*s);
  SRVR_closeSlot(slot);
  if (!whole) return -1;
  return SRVR_openInflatedBody(r, body);
}

}  // namespace

// Expects the complete packed body. It goes to the RAM disk, is inflated there into a second file,
// and that file is copied block by block into a memory stream, whose handle ends up in r->handle.
// On failure the answer is -1 and r->handle keeps its value.
int SRVR_openInflatedBody(StreamRequest* r, const std::string& body) {
  std::vector<uint8_t> block(8192);
  int out = RD_open(kStreamGzipFile, "wb", 1);
  if (out < 0) return -1;
  FS_fileWrite(body.data(), static_cast<int32_t>(body.size()), out);
  FS_fileClose(out);
  int inflated = ZIP_gunzipFile(kStreamGzipFile, kStreamPlainFile);
  RD_deleteFile(kStreamGzipFile);
  if (inflated != 0) {
    RD_deleteFile(kStreamPlainFile);
    LOG_error(0, "gzip stream cannot be inflated: %s\n", r->path != nullptr ? r->path : "");
    return -1;
  }
  FileHandle stream = FS_openMemoryStream(nullptr);
  if (stream == 0) {
    RD_deleteFile(kStreamPlainFile);
    return -1;
  }
  // The export gets the inflated text, and has to be made here because the plain file is deleted
  // when it is closed below.
  if (cfg.export_en != 0) SRVR_exportRamFile(r->path, kStreamPlainFile);
  int in = RD_open(kStreamPlainFile, "rb", 1);
  for (int n; in >= 0 && (n = FS_fileRead(block.data(), static_cast<int32_t>(block.size()), in)) > 0;)
    FS_chainAppend(stream, block.data(), n);
  if (in >= 0) FS_fileCloseDelete(in);
  BIS_rewindMemoryStream(stream);
  r->handle = stream;
  return 0;
}

// Writable buffer of RLY_PATH_SIZE bytes. RLY_FileOpen takes its file name from here, so it has to
// be filled before each open.
char* RLY_remotePath() { return files.remotePath; }

// Valid handles run from 1 to RLY_FILE_HANDLES - 1; others give null. The entry may be a free one,
// so callers have to look at inUse.
RemoteFileEntry* RLY_entry(FileHandle handle) {
  if (handle < 1 || handle >= RLY_FILE_HANDLES) return nullptr;
  return &files.entries[handle];
}

// The entry is marked as taken at once, with inner handle -1. A caller whose open then fails must
// give it back with freeEntry, or the table fills up. 0 means no entry was free.
int getFreeFileHandle() {
  for (int i = 1; i < RLY_FILE_HANDLES; ++i) {
    if (files.entries[i].inUse != 0) continue;
    files.entries[i] = RemoteFileEntry{.inUse = 1, .size = 0, .handle = -1};
    return i;
  }
  LOG_print(1, "getFreeFileHandle() failed due to MAX_FILE_HANDLES reached!\n");
  return 0;
}

void SRVR_freeFileHandle(int handle) {
  if (handle >= 1 && handle < RLY_FILE_HANDLES) freeEntry(handle);
}

void RLY_resetHandles() {
  for (int i = 0; i < RLY_FILE_HANDLES; ++i) freeEntry(i);
}

FileHandle RLY_FileOpen(const char* mode) {
  const char* name = files.remotePath;
  if (mode == nullptr) return -1;
  int handle = 0;
  if (STR_startsWith("file://", name) && mode[0] == 'r') {
    handle = getFreeFileHandle();
    if (handle == 0) return -1;
    // The program names no file so: such a name comes from a server's page, a
    // controller or a converted project, and opens only among the project's files.
    OsPageNames pageNames;
    FileHandle local = FS_openLocal(name + 7);
    if (local < 0) {
      freeEntry(handle);
      if (cfg.debug_level > 1) LOG_print(0, " RLY_FileOpen(%s, rb) failed!\n", name);
      return -1;
    }
    files.entries[handle].handle = local;
    files.names[handle] = name + 7;
  } else {
    if (FS_isRemoteMode() == 0) return -1;
    SRVR_initOnce();
    NET_hooks().initKeepAliveClient();
    std::string prepared = name;
    std::string base = NET_hooks().pageFolder();
    // A leading slash means the server root: "/img/a.png" becomes "img/a.png" with an empty base,
    // while "a.png" keeps the page folder. A name of slashes alone becomes empty and is stored
    // under kDefaultName further down.
    if (!prepared.empty() && prepared[0] == '/') {
      prepared.erase(0, prepared.find_first_not_of('/'));
      base.clear();
    }
    if (std::strcmp(mode, "ru") == 0) {
      // The request holds bare pointers into `server`, `prepared` and `streamBase`, so these
      // strings have to live until BIS_openStream returns.
      StreamRequest request{};
      std::string server = SRVR_currentHostText();
      request.server = server.c_str();
      request.path = prepared.c_str();
      // Streams keep the page folder also for names given from the root: the
      // servers of these pages serve such names below it.
      std::string streamBase = NET_hooks().pageFolder();
      request.base = streamBase.c_str();
      request.replyInfo = &lastReplyInfo;
      // The cache setting is switched off just for this open and put back whatever the result, as
      // other requests read the same setting.
      int32_t cache = cfg.mfc_http_cache;
      cfg.mfc_http_cache = 0;
      int result = BIS_openStream(&request);
      cfg.mfc_http_cache = cache;
      return result != 0 ? -1 : request.handle;
    }
    if (mode[0] != 'r') return -1;
    std::string ramName = prepared.empty() || prepared[0] == '?' ? std::string(kDefaultName) : prepared;
    if (SRVR_loadFile(SRVR_currentAddressText(), base.c_str(), prepared.c_str(), ramName.c_str(), 0) != 0) return -1;
    // Taken only after the load succeeded, so a failed load uses up no table entry.
    handle = getFreeFileHandle();
    if (handle == 0) return -1;
    FileHandle copy = RD_open(ramName.c_str(), "rb");
    if (copy < 0) {
      freeEntry(handle);
      if (cfg.debug_level > 1) LOG_print(0, " RLY_FileOpen(%s, rb) failed!\n", name);
      return -1;
    }
    files.entries[handle].handle = copy;
    // RLY_FileClose later judges by the ending of this name whether the copy stays.
    files.names[handle] = ramName;
  }
  RemoteFileEntry& e = files.entries[handle];
  if (std::strcmp(mode, "rt") == 0) {
    int32_t bom = FS_detectBom(e.handle);
    // Without a mark the text starts at its first byte.
    if (bom == 0) FS_fileSeek(e.handle, 0, 0);
    FS_setTextMode(bom);
  }
  e.size = FS_fileSize(e.handle);
  if (cfg.debug_level > 1) LOG_printInt(0, " File size: %d\n", e.size);
  return handle;
}

// Closes the inner file and decides whether its copy goes too. `keep` wins over `deleteCopy`; with
// neither set, the dialog shown, the cache setting and the file's ending decide, in that order. An
// unknown or already closed handle is passed over, and the answer is 0 in each case.
int RLY_FileClose(FileHandle handle, int keep, int deleteCopy) {
  RemoteFileEntry* e = RLY_entry(handle);
  if (handle < 0 || e == nullptr || e->inUse == 0) return 0;
  bool remove;
  if (keep != 0) {
    remove = false;
  } else if (deleteCopy != 0) {
    remove = true;
  } else {
    int32_t dialog = NET_hooks().dialogKindShown();
    const std::string& name = files.names[handle];
    // 103 is not among the kinds that keep the copy; it goes on to the cache rules like any other
    // number.
    if (dialog == 101 || dialog == 102 || (dialog >= 104 && dialog <= 107)) {
      remove = false;
    } else if (cfg.teq_cache != 0) {
      // With the cache on, a copy stays when archives are unpacked or its name ends in ".teq", and
      // ".csv", ".xml" and ".zip" stay only with a CoDeSys V2 start page. There "PLC.CSV" is kept,
      // as case does not count, and "a.png" is removed.
      bool kept = NET_hooks().zipArchivesUnpacked() || endsWithNoCase(name, ".teq") ||
                  (NET_hooks().codesysV2StartPage() &&
                   (endsWithNoCase(name, ".csv") || endsWithNoCase(name, ".xml") || endsWithNoCase(name, ".zip")));
      remove = !kept;
    } else {
      remove = true;
    }
  }
  if (e->handle >= 0) {
    if (remove)
      FS_fileCloseDelete(e->handle);
    else
      FS_fileClose(e->handle);
  }
  freeEntry(handle);
  return 0;
}

// Sets up stored credentials after a 401 or 407 and answers whether the request is worth
// repeating. Each flag lets its pair be used once: a 407, then a 401, then another 401 gives true,
// true, false, which ends the caller's loop after three tries.
bool SRVR_prepareStoredCredentials(const std::string& host, int status, bool& serverRetried, bool& proxyRetried) {
  bool digest = (cfg.optionBits & server_flags::DigestActive) != 0;
  if (status == 401 && cfg.http_user[0] != '\0' && !serverRetried && credentialsBelongTo(host)) {
    serverRetried = true;
    if (!digest) {
      char value[SRVR_AUTH_VALUE_SIZE];
      SRVR_basicAuthHeader(cfg.http_user, cfg.http_pass, value);
      SRVR_setAuthorization(0, value, host.c_str());
      std::memset(value, 0, sizeof value);
    } else {
      char copy[kCredentialCopy + 1];
      // Digest gets the user and password themselves through the value store, where Basic gets a
      // finished header value.
      STR_copy(copy, cfg.http_user, sizeof copy);
      CO_setValue("LV_AUTH.user", copy);
      STR_copy(copy, cfg.http_pass, sizeof copy);
      CO_setValue("LV_AUTH.pass", copy);
      std::memset(copy, 0, sizeof copy);
    }
    return true;
  }
  if (status == 407 && cfg.proxy_user[0] != '\0' && !proxyRetried && isConfiguredProxy(SRVR_challengeHost(1))) {
    proxyRetried = true;
    if (!digest) {
      char value[SRVR_AUTH_VALUE_SIZE];
      SRVR_basicAuthHeader(cfg.proxy_user, cfg.proxy_pass, value);
      SRVR_setAuthorization(1, value, SRVR_challengeHost(1));
      std::memset(value, 0, sizeof value);
    } else {
      CO_setValue("LV_AUTH.user", cfg.proxy_user);
      CO_setValue("LV_AUTH.pass", cfg.proxy_pass);
    }
    return true;
  }
  return false;
}

// Moves the credentials typed in a login into the configuration, once a load has succeeded with
// them. Does nothing without a login in progress.
void SRVR_keepTypedCredentials(const std::string& host) {
  uint32_t login = cfg.optionBits & server_flags::LoginInProgress;
  if (login == 0) return;
  // Only this exact bit pattern means the proxy login; any other set pattern is stored as the
  // server's pair.
  bool proxy = login == 0x800000;
  char user[40], pass[40];
  STR_copy(user, CO_getValue("LV_AUTH.user") != nullptr ? CO_getValue("LV_AUTH.user") : "", sizeof user);
  STR_copy(pass, CO_getValue("LV_AUTH.pass") != nullptr ? CO_getValue("LV_AUTH.pass") : "", sizeof pass);
  STR_copy(proxy ? cfg.proxy_user : cfg.http_user, user, 40);
  STR_copy(proxy ? cfg.proxy_pass : cfg.http_pass, pass, 40);
  // Only the server pair is tied to a typed host. The proxy pair is checked against the configured
  // proxy in isConfiguredProxy.
  if (!proxy) files.typedHost = host;
  std::memset(pass, 0, sizeof pass);
  // A Basic value is made; only Digest still needs the typed password.
  if ((cfg.optionBits & server_flags::DigestActive) == 0 && CO_findEntry("LV_AUTH.pass") != nullptr)
    CO_setValue("LV_AUTH.pass", "");
  CFG_clearOptionBits(server_flags::LoginInProgress);
}

int SRVR_loadFile(const char*, const char* base, const char* path, const char* ramName, int) {
  if (path == nullptr) return -1;
  bool serverRetried = false, proxyRetried = false;
  int result;
  std::string host = SRVR_hostKey(NET_hooks().makeRequestUrl(base, path));
  // Ends on success, while an operator login is in progress, or when no unused stored pair fits
  // the status. Since each pair serves once, the loop makes at most three requests to the engine.
  for (;;) {
    result = SRVR_loadFileViaEngine(ramName, base, path);
    if (result == 0 || (cfg.optionBits & server_flags::LoginInProgress) != 0) break;
    if (!SRVR_prepareStoredCredentials(host, lastReplyInfo.status, serverRetried, proxyRetried)) break;
  }
  // Read before the bits are cleared: it tells whether this load ended inside a login. Typed
  // credentials are kept only when the load succeeded and the built-in client made it.
  uint32_t login = cfg.optionBits & server_flags::LoginInProgress;
  char line[400];
  std::snprintf(line, sizeof line, "-- Failed to load '%s', error: %d, with https_en: %d\n", path, result, https_en);
  if (cfg.mfc_http_en == 0 && login != 0) {
    if (result != 0)
      LOG_console("%s", line);
    else
      SRVR_keepTypedCredentials(host);
  } else if (result != 0) {
    LOG_console("%s", line);
  }
  // Cleared after success and failure alike, so the next load does not start as if a login were
  // still open.
  CFG_clearOptionBits(server_flags::LoginInProgress);
  return result;
}

// Looks for the file in order of cost: a copy already there, a file fetched across the cycles, a
// request of its own, and last a built-in page. A copy already there is answered with 0 and no
// request, so a fresh load needs the old copy removed first.
int SRVR_loadFileViaEngine(const char* ramName, const char* base, const char* path) {
  if (path == nullptr) return -1;
  const char* name = ramName != nullptr ? ramName : path;
  // Refuses names starting with a space or control character, and the empty name too, as its
  // closing zero lies below '!'.
  if (static_cast<unsigned char>(name[0]) < '!' || std::strcmp(name, "???") == 0 || std::strcmp(name, "...") == 0)
    return -1;
  bool ramOnly = FS_isRemoteMode() != 0 && endsWithNoCase(name, ".html");
  FileHandle cached = RD_open(name, "r", ramOnly ? 1 : 0);
  if (cached >= 0) {
    FS_fileClose(cached);
    if (traced()) LOG_print(0, " File in cache: %s\n", name);
    return 0;
  }
  std::string url;
  // A file that came across the worker's cycles (the page's own file, a picture) is
  // taken as it came; any other is asked for here.
  const int taken = FETCH_take(base, path, name);
  // Above 0 the file is there, 0 means nothing was taken and the request is made here, and below 0
  // the error stays -1 without another request.
  int error = taken > 0 ? 0 : -1;
  if (taken == 0) {
    error = fetchOnce(name, base, path, url);
    if (error != 0 && needsSecondTry(path)) error = fetchOnce(name, base, path, url);
  } else {
    // Nothing is requested here, but the URL is still needed as server base when the start page is
    // loading.
    url = NET_hooks().makeRequestUrl(base, path);
  }
  if (error == 0) {
    if (cfg.export_en != 0) SRVR_exportRamFile(path, name);
    if (NET_hooks().startPageLoading()) NET_hooks().setServerBase(url.c_str());
    return 0;
  }
  // Only after a failed fetch, so a page from the server goes before the built-in one of the same
  // name. A page provided here counts as loaded.
  if (FS_pageHooks().provideBuiltinPage(name) != 0) return 0;
  return error;
}

namespace {

// The export copy's name of a server or local path, kept as the last one built.
const std::string& exportPathOf(const char* path) {
  // The name is joined on without a separator, so cfg.export_path has to bring its own at the end.
  std::string out = cfg.export_path;
  if (path == nullptr || path[0] == '\0') {
    out += "@default.html";
  } else {
    // Query and fragment are cut off first: with the folder "out/", "img/a.png?x=1" becomes
    // "out/img.a.png".
    std::string part(path, std::strcspn(path, "?#"));
    // Folder separators become dots: the copy stays inside the export folder.
    for (char& c : part)
      if (c == '/' || c == '\\') c = '.';
    out += part;
  }
  files.exportName = out;
  return files.exportName;
}

}  // namespace

FILE* SRVR_openExportFile(const char* path, const char* mode) {
  return OS_fopenUtf8(exportPathOf(path).c_str(), mode);
}

// Runs `write` on a replacement file and commits only when it answers true. `name` refers to the
// shared export name, so a `write` that builds another export name would change what the failure
// line shows.
int SRVR_writeExportCopy(const char* path, const std::function<bool(FILE*)>& write) {
  const std::string& name = exportPathOf(path);
  // Replaced only when whole: a copy cut short never passes for the file.
  OsFileReplacement out(OS_toNativePath(name.c_str()));
  if (out.stream() != nullptr && write(out.stream()) && out.commit()) return 0;
  LOG_print(1, "Failed to write the export copy %s\n", name.c_str());
  return -1;
}

// Adds to the end of the copy itself rather than through a replacement, so the text already there
// stays.
int SRVR_appendExportCopy(const char* path, std::string_view text) {
  const std::string& name = exportPathOf(path);
  if (OS_appendFile(name.c_str(), text)) return 0;
  LOG_print(1, "Failed to write the export copy %s\n", name.c_str());
  return -1;
}

int SRVR_exportRamFile(const char* path, const char* fileName) {
  FileHandle in = RD_open(fileName, "rb");
  if (in < 0) return -1;
  const int result = SRVR_writeExportCopy(path, [in](FILE* out) {
    char block[kExportBlock];
    int32_t n;
    while ((n = FS_fileRead(block, sizeof block, in)) > 0)
      if (std::fwrite(block, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return false;
    // 0 is the end of the file and a negative count a read error, which answers false and so keeps
    // the old copy. 5000 bytes go over as 2048, 2048 and 904.
    return n == 0;
  });
  FS_fileClose(in);
  return result;
}

// The pointer is good only until the next export name is built.
const char* SRVR_exportName() { return files.exportName.c_str(); }

int HTTPS_downloadToFile(const char* url, const char* localPath) {
  int length = 0, error = 0, status = 0;
  char* body = cfg.mfc_http_en != 0 ? NET_hooks().backEndRequestText(url, &length, &error, &status)
                                    : HTTPS_requestText(url, &length, &error, &status);
  lastReplyInfo.status = status;
  // Only a 200 brings the file: a 204 brings none and a 206 a part of it, so any
  // other status is a failed download, never one done that stored nothing.
  int result = error != 0 ? error : -1;
  if (status == 200 && error == 0) {
    // Replaced only when the body is on the disk whole: a full disk keeps the old file.
    const std::string_view content(body != nullptr ? body : "", body != nullptr ? static_cast<size_t>(length) : 0);
    result = OS_replaceFile(localPath != nullptr ? OS_toNativePath(localPath) : std::string(), content, {}) ? 0 : -1;
  }
  std::free(body);
  return result;
}

// Keeps the status alone; the reply's data is not taken over. Both the form and the upload set
// this as their completion callback.
int HTTPS_onStatusReply(HttpRequest*, HttpReply* reply) {
  std::free(files.kept.data);
  files.kept = HttpReply{.status = reply->status, .length = 0, .data = nullptr};
  return 0;
}

int32_t HTTPS_keptStatus() { return files.kept.status; }

// Answers 1 only for status 200. `formText` is sent as it stands, so the caller has to encode it,
// and `status` may be null.
int HTTPS_postForm(const char* path, const char* formText, int* status) {
  // Cleared first, so a request that gets no reply reads as status 0 and not as the status of the
  // one before.
  files.kept = HttpReply{};
  std::string url = NET_hooks().makeRequestUrl("", path);
  HttpRequest request{};
  request.kind = kRequestKindForm;
  request.method = HTTP_POST;
  request.contentType = "application/x-www-form-urlencoded";
  request.body = formText;
  request.bodyLength = formText != nullptr ? static_cast<int32_t>(std::strlen(formText)) : 0;
  request.url = url.c_str();
  request.onComplete = HTTPS_onStatusReply;
  if (cfg.mfc_http_en != 0)
    NET_hooks().backEndRun(&request);
  else
    HTTPS_run(&request);
  // Read straight after the run, so the completion callback must have been called by then.
  if (status != nullptr) *status = files.kept.status;
  return files.kept.status == 200 ? 1 : 0;
}

int HTTPS_uploadFile(const char* localPath, const char* remoteName) {
  if (localPath == nullptr || localPath[0] == '\0') return 0;
  std::string remote;
  if (remoteName != nullptr && remoteName[0] != '\0') {
    remote = remoteName;
  } else {
    const char* slash = std::strrchr(localPath, '/');
    const char* back = std::strrchr(localPath, '\\');
    // The later of the two separators counts, so both "C:\data\a.csv" and "data/a.csv" are sent as
    // "a.csv".
    const char* last = slash > back ? slash : back;
    remote = last != nullptr ? last + 1 : localPath;
  }
  if (cfg.debug_level > 1) LOG_print(0, " File: %s\n", localPath);
  FILE* in = OS_fopenUtf8(localPath, "rb");
  if (in == nullptr) return 0;
  std::vector<char> data;
  char block[8192];
  for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) data.insert(data.end(), block, block + n);
  // A read error ends the loop just like the end of the file; without this test a cut file would
  // be uploaded as the whole one.
  bool readOk = std::ferror(in) == 0;
  std::fclose(in);
  if (!readOk) return 0;
  files.kept = HttpReply{};
  // Uploads go to the folder of the current page, where forms are sent with an empty base.
  std::string url = NET_hooks().makeRequestUrl(NET_hooks().pageFolder(), remote.c_str());
  HttpRequest request{};
  request.kind = kRequestKindUpload;
  request.method = HTTP_POST;
  request.contentType = "unknown/unknown";
  request.body = data.data();
  request.bodyLength = static_cast<int32_t>(data.size());
  request.url = url.c_str();
  request.onComplete = HTTPS_onStatusReply;
  HTTPS_run(&request);
  return files.kept.status == 200 ? 1 : 0;
}

// Local mode and a choice that was called off answer 0 too, so the caller cannot tell them from a
// failed upload.
int HTTPS_uploadChosenFile(const char* remoteName) {
  if (FS_isRemoteMode() == 0) return 0;
  char chosen[RLY_PATH_SIZE] = "";
  if (!NET_hooks().chooseUploadFile(chosen, sizeof chosen)) return 0;
  return HTTPS_uploadFile(chosen, remoteName);
}

namespace {
bool stepping = false;
}  // namespace

// The former value is kept and put back, so the end of an inner scope leaves stepping on for the
// scope around it.
StreamStepScope::StreamStepScope() : saved_(stepping) { stepping = true; }
StreamStepScope::~StreamStepScope() { stepping = saved_; }
bool BIS_stepping() { return stepping; }

namespace {
// Needs both low bits: 3 or 7 goes to the back end, 1 or 2 stays with BIS_open, although file
// loads use the back end for any value but 0.
int engineOpen(StreamRequest* r) {
  if ((cfg.mfc_http_en & 3) == 3) return NET_hooks().backEndOpenStream(r);
  return BIS_open(r);
}
}  // namespace

int BIS_openStream(StreamRequest* r) {
  // Inside a step scope every stream goes through the one across-cycles service.
  if (BIS_stepping()) return XFER_openStream(r, engineOpen);
  return engineOpen(r);
}

// Opens a stream on a connection of its own. On success r->handle is set and the stream owns the
// slot, which streamClose gives back. Failures answer -1, or -5 when no stream handle was free,
// and leave r->handle alone.
int BIS_open(StreamRequest* r) {
  if (r == nullptr) return -1;
  HttpReplyInfo* info = r->replyInfo != nullptr ? r->replyInfo : &lastReplyInfo;
  // The range is part of the caller's request, so it is carried over the reset that wipes the
  // previous reply's details.
  HttpByteRange* range = info->range;
  *info = HttpReplyInfo{};
  info->range = range;
  if ((cfg.optionBits & server_flags::Https) != 0) {
    // This client has no TLS: an https server must not be read in the clear.
    LOG_error(0, "HTTPS stream not supported, not sent: %s\n", r->path != nullptr ? r->path : "");
    return -1;
  }
  // Has to come before SRVR_closeAll: a stepped open must not end the connections in use.
  if (BIS_stepping()) return STRM_openOwn(r);
  SRVR_closeAll();
  int slot = SRVR_connect(r->server, info);
  if (slot == 0) return -1;
  // Serves first for the request head and then for the reply head; the extra byte lies beyond the
  // size given to both calls.
  char buffer[kHeadBufferSize + 1];
  const char* extra = r->extraHeaders;
  SRVR_WriteGetHeader(slot, r->method != nullptr ? r->method : "GET", r->base, r->path != nullptr ? r->path : "",
                      extra, extra != nullptr ? static_cast<int>(std::strlen(extra)) : 0, buffer, kHeadBufferSize);
  HttpConnSlot* s = SRVR_slot(slot);
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  int got = 0;
  // Each read waits the receive time-out itself; the tries end at the request's
  // deadline. A silent server is not waited for beyond it, nor slept on between tries.
  const int32_t deadlineMs = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  const int64_t deadline = CLK_tickMs() + deadlineMs;
  // The first try is made in any case, later ones only before the deadline. Tries that all stay
  // silent leave `got` and `status` at 0 and reach the end of the function, where the slot is
  // closed.
  for (int attempt = 0; attempt < 13; ++attempt) {
    if (attempt > 0 && CLK_tickMs() > deadline) {
      LOG_print(1, "No complete reply within %d ms: %s\n", deadlineMs, LOG_excerpt(r->path != nullptr ? r->path : "").c_str());
      SRVR_closeSlot(slot);
      return -1;
    }
    got = SRVR_readResponseHead(s, buffer, kHeadBufferSize, &body, &bodyBytes, &status);
    if (got > 0 || status > 0) break;
    if (!SRVR_isSlotOpen(slot)) return -1;
  }
  if (body == nullptr && got > 0) {
    // A head that never ended is no answer, whatever its status line said.
    LOG_error(sockRecvErrno, "Failed to load %s: no end of the reply head (%d bytes read)\n",
              r->path != nullptr ? r->path : "", got);
    SRVR_closeSlot(slot);
    return -1;
  }
  // A part of the file (206) answers only a request for a range: taken for the
  // file, it would be stored as the whole of it.
  if (status == 200 || (status == 206 && info->range != nullptr)) {
    if (s->hasLength != 0)
      info->contentLength = s->contentLength;
    else if (s->chunked != 0)
      info->chunked = 1;
    if (info->gzip != 0) {
      // openInflatedStream closes the slot whether it succeeds or not, so there is no close here.
      int result = openInflatedStream(r, slot, body, bodyBytes);
      if (result != 0) LOG_error(0, " Failed to download file:\n %s\n", r->path != nullptr ? r->path : "");
      return result;
    }
    FileHandle stream = FS_openHttpStream(slot);
    if (stream == 0) {
      LOG_error(-5, "%s", "Failed to open BIS, BIS_open()!\n");
      SRVR_closeSlot(slot);
      return -5;
    }
    HttpStream* hs = FS_getHttpStream(stream);
    // Copied, because the head buffer ends with this function while the stream reads on later.
    files.pending[slot].assign(body != nullptr ? body : "", static_cast<size_t>(body != nullptr ? bodyBytes : 0));
    SrvrDeadline& bodyDeadline = files.streamDeadline[slot];
    bodyDeadline = SrvrDeadline{};
    {
      HttpReplyScope file(0, true);
      bodyDeadline.ms = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
    }
    // Counted from the start of the request, so the wait for the head uses up body time. Started
    // at 10000 with 5000 ms for the head and 60000 for the body, `deadline` is 15000 and the body
    // ends at 15000 - 5000 + 60000 = 70000.
    bodyDeadline.at = deadline - deadlineMs + bodyDeadline.ms;
    // Already counts the bytes put into `pending`; streamRead hands those out without counting
    // them again. Of 1000 announced bytes with 200 in the head, 800 are still to come.
    s->bodyReceived = bodyBytes;
    hs->reader = streamRead;
    hs->closeCallback = streamClose;
    // Drops a copy left from an earlier stream on this slot, which streamClose would otherwise
    // commit under its old name.
    files.streamCopy[slot].reset();
    if (cfg.export_en != 0) {
      auto copy = std::make_unique<OsFileReplacement>(OS_toNativePath(exportPathOf(r->path).c_str()));
      // The stream writes through a pointer that belongs to `copy`, so the object has to live as
      // long as the stream does. When the copy cannot be opened the pointer is null and the stream
      // goes on without an export.
      hs->cacheFile = copy->stream();
      if (copy->stream() != nullptr) files.streamCopy[slot] = std::move(copy);
    }
    r->handle = stream;
    return 0;
  }
  if (status > 0) {
    // The first line of the reply head, up to its CR or LF, is what gets logged. 416 and 503 go
    // out as plain messages, other statuses as errors with the path.
    std::string first = LOG_excerpt(buffer, std::strcspn(buffer, "\r\n"));
    if (status == 416 || status == 503)
      LOG_print(1, "%s\n", first.c_str());
    else
      LOG_error(0, "%s\n", (first + " " + (r->path != nullptr ? r->path : "")).c_str());
  } else if (cfg.debug_level >= 2) {
    LOG_print(1, "Failed to load: %s\n", std::to_string(status).c_str());
    LOG_printInt(0, " Nr of bytes read: %d\n", got);
  }
  SRVR_closeSlot(slot);
  return -1;
}

// The handle is set to 0 after the close, so closing the same request twice does nothing.
void BIS_close(StreamRequest* r) {
  if (r == nullptr || r->handle == 0) return;
  FS_close(r->handle);
  r->handle = 0;
}

// Puts the read position on the first byte of the first block. An empty chain gets null data and
// length 0, and a handle that is no memory stream is passed over.
void BIS_rewindMemoryStream(FileHandle stream) {
  if (MemoryStream* m = FS_getMemoryStream(stream)) {
    m->current = m->first;
    m->data = m->first != nullptr ? m->first->data : nullptr;
    m->len = m->first != nullptr ? m->first->len : 0;
    m->pos = 0;
  }
}

int BIS_onData(FileHandle chain, const void* bytes, int count) {
  return FS_chainAppend(chain, bytes, count) != nullptr ? 1 : 0;
}

void SRVR_registerFileHooks() {
  FsRemoteHooks& h = FS_remoteHooks();
  h.fileOpen = [](const char* name, const char* mode) -> FileHandle {
    // A cut name would fetch another file of the server (the file layer logs it).
    if (std::strlen(name) >= static_cast<size_t>(RLY_PATH_SIZE)) return -1;
    // RLY_FileOpen gets no name of its own, so the copy has to be made before the call.
    STR_copy(files.remotePath, name, RLY_PATH_SIZE);
    return RLY_FileOpen(mode);
  };
  h.fileClose = [](FileHandle handle, int32_t discard) { RLY_FileClose(handle, 0, discard); };
  h.remoteFile = RLY_entry;
  // Follows the same root rule as RLY_FileOpen, but an empty name is not replaced by kDefaultName:
  // SRVR_loadFileViaEngine refuses it.
  h.loadFile = [](const char* name) {
    std::string prepared = name;
    std::string base = NET_hooks().pageFolder();
    if (!prepared.empty() && prepared[0] == '/') {
      prepared.erase(0, prepared.find_first_not_of('/'));
      base.clear();
    }
    return static_cast<int32_t>(
        SRVR_loadFile(SRVR_currentAddressText(), base.c_str(), prepared.c_str(), prepared.c_str(), 0));
  };
  h.writeExportCopy = SRVR_writeExportCopy;
  h.lastHttpStatus = [] { return lastReplyInfo.status; };
  h.httpBodyState = bodyState;
}

// Back to the state of program start. Export copies still under way are dropped without a commit,
// so the old files stay. The stream deadlines need no reset, as BIS_open sets them anew for each
// stream.
void SRVR_resetFiles() {
  FETCH_reset();
  STRM_reset();
  XFER_reset();
  RLY_resetHandles();
  files.remotePath[0] = '\0';
  files.exportName.clear();
  std::free(files.kept.data);
  files.kept = HttpReply{};
  files.typedHost.clear();
  for (int i = 0; i < SRVR_SLOT_COUNT; ++i) {
    files.pending[i].clear();
    files.streamCopy[i].reset();
  }
  https_en = 1;
  async_en = 1;
}
