#pragma once
// File-handle layer: every page-side file is read through one integer stream
// number, whatever lies behind it.
//
//   -1          invalid or failed
//    0          never a stream (the stream openers answer 0 when no slot is free)
//    1 .. 15    local files; in remote mode the numbers 1 .. 9 that FS_open answers
//               are remote-file handles of the HTTP client, each standing for a
//               local, RAM-disk or stream handle underneath
//   16 .. 31    RAM-disk files
//   2048, 2049  memory streams
//   4096, 4097  HTTP streams
//
// Threads: slots are claimed and freed under a lock, so the worker and the web-server
// thread may open and close files at the same time; a handle itself belongs to the
// thread that opened it. The text-decoding mode and the read-overflow flag are kept
// per thread: each thread's last "rt" open, stream open or close decides its own mode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

using FileHandle = int32_t;

constexpr FileHandle FS_INVALID_HANDLE = -1;
constexpr int32_t FS_LOCAL_SLOTS = 16;  // slot 0 is never handed out
constexpr FileHandle FS_RAM_FIRST = 16;
constexpr FileHandle FS_RAM_LAST = 31;
constexpr FileHandle FS_REMOTE_LAST = 9;
constexpr FileHandle FS_MEMORY_FIRST = 2048;
constexpr int32_t FS_MEMORY_STREAMS = 2;
constexpr FileHandle FS_HTTP_FIRST = 4096;
constexpr int32_t FS_HTTP_STREAMS = 2;
constexpr int32_t FS_LOCAL_BUFFER_SIZE = 256;
constexpr int32_t FS_HTTP_BUFFER_SIZE = 1024;
// Longest name handed to the remote open.
constexpr int32_t FS_NAME_MAX = 259;

// Text-decoding modes.
constexpr int32_t FS_TEXT_8BIT = 0;  // through the loaded code page, when one is loaded
constexpr int32_t FS_TEXT_UTF8 = 1;
constexpr int32_t FS_TEXT_UTF16LE = 2;
constexpr int32_t FS_TEXT_UTF16BE = 3;

// ---------------------------------------------------------------- streams

// One appended piece of a memory stream: len bytes and a terminator.
struct BufferChunk {
  int32_t len;
  uint8_t* data;
  BufferChunk* next;
};

using FsAllocator = void* (*)(size_t size);
using FsReleaser = void (*)(void* block);

constexpr uint32_t FS_STREAM_IN_USE = 0x1;

struct MemoryStream {
  uint32_t flags;  // FS_STREAM_IN_USE and the layer's own bits
  int32_t pos;
  int32_t len;
  const uint8_t* data;  // the current piece (at open: the caller's text, not copied)
  int32_t error;        // 0, or -2 after a failed append
  int32_t total;        // bytes appended
  // Pieces are taken with `allocator` and given back with `releaser`; an allocator
  // without releaser keeps them (heap memory). Without allocator the stream owns them.
  FsAllocator allocator;
  FsReleaser releaser;
  BufferChunk* first;
  BufferChunk* current;
  void* closeArgument;
  void (*closeCallback)(void* argument);
};

struct HttpStream {
  int32_t pos;
  int32_t len;    // bytes in the buffer
  int32_t total;  // body bytes received so far
  uint8_t buffer[FS_HTTP_BUFFER_SIZE];
  int32_t connection;  // connection slot of the HTTP client; 0 = stream free
  // Receives up to `capacity` body bytes; 0 or less at the end or on an error.
  int32_t (*reader)(int32_t connection, uint8_t* buffer, int32_t capacity);
  int32_t (*closeCallback)(int32_t connection);
  // Receives a copy of every block read, when set; its opener closes it from the
  // close callback (keeping the copy only when the body came whole).
  FILE* cacheFile;
};

// ---------------------------------------------------------------- services of later modules

// One entry of the HTTP client's remote-file table (handles 1 .. 9).
struct RemoteFileEntry {
  uint16_t inUse;
  int32_t size;
  int32_t handle;  // underlying file-layer handle, -1 none
};

// What the HTTP client knows about where the reply body of a connection ends.
struct HttpBodyState {
  uint16_t chunked;
  uint8_t chunkedComplete;  // the last chunk has been received
  uint16_t hasLength;
  uint32_t contentLength;
};

// Services of the HTTP client that the file layer calls; the client fills the
// table at start-up. The defaults behave as when no server is reachable.
struct FsRemoteHooks {
  // Opens a server file in remote mode (fetched into the RAM disk, or a stream in
  // relay mode): a remote handle 1 .. 9, a local, RAM or stream handle, or -1.
  FileHandle (*fileOpen)(const char* name, const char* mode);
  // Closes a remote handle and its underlying handle, keeping or deleting the
  // downloaded copy (`discard` forces deletion).
  void (*fileClose)(FileHandle handle, int32_t discard);
  // The remote-file entry of handle 1 .. 9, or null.
  RemoteFileEntry* (*remoteFile)(FileHandle handle);
  // Loads a file of the current server into the RAM-disk cache: 0 when it is there.
  int32_t (*loadFile)(const char* name);
  // Writes the export copy of a file under export_path through `write` (false when a
  // write failed), replacing the old copy only when whole: 0, or -1 (logged).
  int (*writeExportCopy)(const char* name, const std::function<bool(FILE*)>& write);
  // Last HTTP status of the request engine (0 before any request).
  int32_t (*lastHttpStatus)();
  // Body state of a connection slot; false when the slot is unknown.
  bool (*httpBodyState)(int32_t connection, HttpBodyState* out);
};
FsRemoteHooks& FS_remoteHooks();

// Services of the page model that the file layer calls.
struct FsPageHooks {
  // Writes a built-in page of that name into the RAM disk: nonzero for such names.
  int32_t (*provideBuiltinPage)(const char* name);
  // Load mode of the page reader: 0 page, 1 background, 2 foreground, 255 dialog.
  uint8_t (*pageLoadMode)();
  // True while the current page is a CoDeSys web visualization.
  bool (*isCodesysPage)();
  // True while the current page is a VNC server's screen: that server speaks no HTTP,
  // so the page's files (its keypads, the message box) are the panel's own.
  bool (*isVncPage)();
};
FsPageHooks& FS_pageHooks();

// Remote mode: pages come from a controller's web server (set by the HTTP client).
void FS_setRemoteMode(int32_t on);
int32_t FS_isRemoteMode();

// ---------------------------------------------------------------- text mode

// The calling thread's text-decoding mode.
void FS_setTextMode(int32_t mode);
int32_t FS_getTextMode();
// Set by readln when a line did not fit (per thread); the CSV readers check it.
int32_t FS_readOverflow();
void FS_setReadOverflow(int32_t on);

// ---------------------------------------------------------------- open and close

// "r..." read, "w" write, "a" append; "rt" detects a byte-order mark and sets the
// text mode. The RAM disk first, then the local file; in remote mode the server.
FileHandle FS_open(const char* name, const char* mode);
// The same without the remote retry, for start pages: in remote mode an empty name
// is the default page of the current server folder.
FileHandle FS_openOnce(const char* name, const char* mode);
// A web client's upload of that name, for reading (RAM disk; FS_open never takes one).
FileHandle FS_openUpload(const char* name, const char* mode);
// 0, or the close result of a stream; negative handles are ignored.
int32_t FS_close(FileHandle handle);
// As FS_close; a remote handle also discards its downloaded copy.
int32_t FS_closeDiscard(FileHandle handle);
int32_t FS_closeFileHandle(FileHandle handle, int32_t discard);
// In remote mode (not on a CoDeSys page): fetch the file into the RAM-disk cache;
// 0 when that fails, 1 otherwise.
int32_t FS_prefetchRemoteFile(const char* name);

// ---------------------------------------------------------------- reading any handle

int32_t FS_readByte(FileHandle handle);
// The next character in the thread's text mode; -1 at the end.
int32_t FS_getc(FileHandle handle);
// One code point of 1 to 4 bytes; -1 at the end, for a continuation byte as lead or
// a lead byte of a longer sequence.
int32_t FS_getUtf8Char(FileHandle handle);
// Bytes read (a null buffer skips them); a memory stream gives at most the rest of
// its current piece per call.
int32_t FS_read(void* buffer, int32_t count, FileHandle handle);
// One line as UTF-8 (line feed not stored, final carriage return removed); answers
// its length and sets *endOfFile to 1 at the end. A line that does not fit is cut,
// reported ("buffer OVF in readln(), max: %u") and the rest of it skipped. A null
// buffer counts the characters of the line including its line feed.
int32_t readln(char* buffer, int32_t size, FileHandle handle, int32_t* endOfFile);
// Local, RAM or remote file size; 0 for streams and invalid handles.
int32_t FS_getSize(FileHandle handle);
// 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE, 0 none (handles 0 .. 31; the bytes are consumed).
int32_t FS_detectBom(FileHandle handle);

// ---------------------------------------------------------------- file level (0 .. 31)

int32_t FS_fileGetc(FileHandle handle);
int32_t FS_fileRead(void* buffer, int32_t count, FileHandle handle);
// RAM files only.
int32_t FS_filePutc(int32_t byte, FileHandle handle);
int32_t FS_fileWrite(const void* data, int32_t count, FileHandle handle);
void FS_fileWriteString(const char* text, FileHandle handle);
int32_t FS_fileSize(FileHandle handle);
int32_t FS_fileTell(FileHandle handle);
// origin 0 start, 1 current position, 2 end. RAM files restart at the first block
// and skip forward; they cannot be positioned behind their end.
void FS_fileSeek(FileHandle handle, int32_t offset, int32_t origin);
int32_t FS_fileClose(FileHandle handle);
// As FS_fileClose; a RAM file is also deleted.
int32_t FS_fileCloseDelete(FileHandle handle);

// ---------------------------------------------------------------- local slots

// Opens a page-side name read-only: slot 1 .. 15, or -1.
FileHandle FS_openLocal(const char* name);
// Claims a free slot (-1 when none); FS_fileClose frees it.
FileHandle FS_allocLocalHandle();
int32_t FS_localGetc(FileHandle slot);
int32_t FS_localRead(FileHandle slot, void* buffer, int32_t count);
void FS_localSeek(FileHandle slot, int32_t offset, int32_t origin);

// ---------------------------------------------------------------- memory streams

// A stream over `text` (not copied; null for a stream of appended pieces):
// 2048/2049, or 0 when both are busy. Resets the thread's text mode.
FileHandle FS_openMemoryStream(const char* text);
MemoryStream* FS_getMemoryStream(FileHandle handle);
// Appends a zero-terminated copy; null for a zero length, a stream in error or a
// failed allocation (which puts the stream in error).
BufferChunk* FS_chainAppend(FileHandle stream, const void* data, int32_t length);
int32_t FS_memGetc(FileHandle handle);
int32_t FS_memRead(FileHandle handle, void* buffer, int32_t count);
// 0, or -1 for other handles.
int32_t FS_closeMemoryStream(FileHandle handle);

// ---------------------------------------------------------------- HTTP streams

// Claims a free stream (4096/4097) or answers 0.
FileHandle FS_allocHttpStream();
// A stream over a connection slot (4096/4097, or 0; also for connection 0); the
// opener then sets reader, closeCallback and cacheFile through FS_getHttpStream.
FileHandle FS_openHttpStream(int32_t connection);
HttpStream* FS_getHttpStream(FileHandle handle);
int32_t FS_httpGetc(FileHandle handle);
int32_t FS_httpRead(FileHandle handle, void* buffer, int32_t count);
// Closes the cache file, answers closeCallback(connection) (-1 without one).
int32_t FS_closeHttpStream(FileHandle handle);

// Closes every handle and stream, resets hooks and modes (tests).
void FS_resetAll();
