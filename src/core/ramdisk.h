#pragma once
// RAM disk: every file the program downloads or generates for its own use (start
// pages, page files, built-in dialog pages, unpacked projects, listings, reply
// bodies). One pool of 256-byte blocks, a 500-entry directory and 16 handles.
//
// Block layout: byte 0 fill marker (0 free, 1 + n in use with n data bytes, 253
// full), bytes 1..252 data, bytes 253..255 the next block of the chain as a 24-bit
// big-endian index; a block linking to itself ends its chain.
//
// Threads: the worker writes files while the web-server thread reads them. Every
// change of the pool, the directory or the handle table happens under the RAM
// disk's OsMutex (re-entrant), writes included. Reads of the 16 handles take no
// lock: a handle belongs to one thread, and a file that a handle reads cannot be
// rewritten, appended to or deleted until its last reading handle has closed it.
// A web reader (RamDiskReader) never holds the worker up: a rewrite or a delete
// leaves it the old blocks, which stay in use until the last such reader closes or
// the RAM disk takes them back, and an append writes only past the bytes it reads.
//
// Network clients get a bounded share: the old contents kept for web readers and
// the files written for clients (uploads, ordered value lists, the ILR exchange's
// spool: every file the web server's thread makes; the tunnel's response spool)
// together take at most half the blocks, and those files at most half the directory. A kept content is taken back, the one kept longest first,
// when a write needs its blocks (the worker's always, a client's within the share):
// its readers' transfers end. So however many clients read, the worker's writes
// never fail for them.
//
// RAM handles are 0..15 here; the file-handle layer numbers them 16..31.
#include <cstdint>

constexpr int32_t RD_BLOCK_SIZE = 256;
constexpr int32_t RD_BLOCK_DATA = 252;
constexpr uint8_t RD_MARK_FULL = 253;
constexpr int32_t RD_DIR_ENTRIES = 500;
constexpr int32_t RD_HANDLES = 16;
constexpr int32_t RD_NAME_SIZE = 260;
// First file-layer number of a RAM handle.
constexpr int32_t RD_FILE_HANDLE_BASE = 16;
// Pool size for mem_ramdisk_kb 0 (8196 KB) and the largest accepted setting.
constexpr uint32_t RD_DEFAULT_POOL_BYTES = 8392704;
constexpr uint32_t RD_MAX_POOL_KB = 4194304;

// Answers of the openers besides a handle.
constexpr int32_t RD_FAILED = -1;
constexpr int32_t RD_BUSY = -2;

struct RamDiskDirEntry {
  int32_t size;             // bytes; -1 = free entry
  char name[RD_NAME_SIZE];  // verbatim, at most 259 characters; compared ignoring ASCII case
  int32_t firstBlock;
  char openMode;      // 0 closed, 'r' read by one or more handles, 'w' written
  int64_t writeTime;  // seconds since 1970 of the last close after writing
  int32_t readers;    // handles and web readers reading the file; closed when the last one closes
  int32_t webReaders;  // of them, web readers (RamDiskReader)
  uint8_t upload;     // a web client's upload (see RD_createUpload)
  uint8_t client;     // written for a network client (1, 2 for a reply's spool): counted in the clients' share
  int32_t blocks;     // blocks of its chain
  uint64_t content;   // number of the content: a rewrite makes a new one, an append keeps it
};

struct RamDiskHandle {
  int32_t size;  // -1 = free handle; else the file size as this handle knows it
  int32_t currentBlock;
  int32_t offsetInBlock;  // reading: index in the block of the last byte handed out
  int32_t dirIndex;
  uint8_t writing;
};

// Creates the pool on first use (every entry point calls it).
void RD_init();

// Opens by the first letter of `mode`: 'r', 'w' or 'a'. Answers a file handle
// 16..31, a local slot 1..15 (reading falls back to the local file unless
// `ramOnly` or the RAM disk holds the name), -1 failed, -2 busy (write and append only).
int32_t RD_open(const char* name, const char* mode, int32_t ramOnly = 0);
// RAM handle, -1 or -2. Busy for reading means being written (-2).
int32_t RD_openForRead(const char* name);
int32_t RD_createForWrite(const char* name);
int32_t RD_openForAppend(const char* name);

// Byte or -1 at the end.
int32_t RD_getc(int32_t handle);
// Bytes read (0 at the end); a null buffer skips them.
int32_t RD_read(int32_t handle, void* buffer, int32_t count);
// Only the writing handle may write. RD_putc answers the byte, RD_write the count;
// both answer -1 when the disk is full, and then nothing of the call is kept.
int32_t RD_putc(int32_t handle, int32_t byte);
int32_t RD_write(int32_t handle, const void* data, int32_t count);

void RD_closeHandle(int32_t handle);
// Closes and deletes the file; while other handles still read it, it is only closed.
void RD_closeAndDelete(int32_t handle);

// Entry index, or -1 when missing or open (web readers aside, who keep reading
// the old content).
int32_t RD_deleteFile(const char* name);
// Deletes the files no handle holds whose names end in `suffix` (case ignored; null: all),
// sparing the built-in keypad, alphapad and message-box pages; answers the count.
int32_t RD_deleteAll(const char* suffix);
// Deletes every file no handle holds, the built-in pages too, and clears the
// disk-full flag: a new visualization starts with nothing of the one before. Files
// a handle still holds (on another thread) stay. Answers the count.
int32_t RD_deleteEverything();
// 1 when the name is in the directory (also while being written), else 0.
int32_t RD_exists(const char* name);
// Free bytes (256 per free block).
int32_t RD_getFreeSpace();
// Directory entry of a file handle 16..31 (null for others or a free handle).
const RamDiskDirEntry* RD_getDirEntry(int32_t fileHandle);

// Replaces the local slot in *slot (below 16) by a RAM copy of the file under the
// same name, reopened with `mode`: 1. On any failure *slot becomes a fresh local
// open of `name` and the answer is 0.
int32_t RD_cacheLocalFile(const char* name, const char* mode, int32_t* slot);
// Makes sure the RAM file `ramName` holds data, copying the local file `localName`
// (relative to the application folder) when it does not: 1 when it already held
// data or the copy is complete, else 0 (no partial file is left behind).
int32_t RD_copyLocalFileToRamdisk(const char* ramName, const char* localName);

// A web client's upload lives beside the program's files under the same names, and
// every opener, test and writer above sees only the program's files: an upload is
// never taken as a page, a dialog page, a cached server file or a project file, and
// the program's files never replace it. Only the web server and a page's file values
// read it (RD_openUpload); the delete-all calls take uploads too.
// Creates or rewrites the upload `name`: a RAM handle, -1 when the program holds a
// file of that name or the clients' share cannot take it, -2 while the upload is open.
int32_t RD_createUpload(const char* name);
// Creates or rewrites a file of the program that a network client makes it write
// (the tunnel's response spool; on the web server's thread every create is such a
// file): as RD_createForWrite, but
// its entry and blocks count in the clients' share. A write to such a file (or an
// upload) that the share cannot take answers -1 without the disk-full flag or an
// error report: the client is told, not the operator.
int32_t RD_createForClient(const char* name);
// The same for the spool of one reply to a client, written, sent and deleted while
// the reply goes out (the ILR exchange's, the tunnel's): the files clients leave
// behind (uploads, ordered lists) never take the last 8 entries and the last eighth
// of the clients' blocks, which only such spools use.
int32_t RD_createClientSpool(const char* name);
// Bytes (256 per block) a client's file (with `spool`, a reply's spool) may still
// take: free blocks and blocks kept for web readers, within the clients' share.
int32_t RD_clientRoom(bool spool = false);
// Opens an upload for reading: a file handle 16..31, -1 missing, -2 being written.
int32_t RD_openUpload(const char* name);
// Entry index, or -1 when there is no such upload or it is open.
int32_t RD_deleteUpload(const char* name);
// Gives the closed upload `written` (made under a name of its own while its body
// came) the name `name`, in place of the upload of that name: the earlier upload
// stays until the new one is whole. Entry index; -1 when `written` is missing or
// open, or the program holds a file of the name; -2 while the earlier upload is open.
int32_t RD_renameUpload(const char* written, const char* name);

// Block operations (under the mutex).
int32_t RD_allocBlock();
// Link of a block; 0 for a block outside the pool.
int32_t RD_nextBlock(int32_t block);
// Marks the handle's block full and moves it to a new one: 1, or 0 when full.
int32_t RD_extendChain(int32_t handle);
void RD_freeChain(int32_t firstBlock);

// Disk-full flag: set when a block cannot be allocated; the main cycle clears it
// after it has deleted the cached files.
bool RD_isFull();
void RD_clearFull();
// Highest use in bytes recorded at the close of a written file (debug_level > 1).
uint32_t RD_getMaxUsed();
// Pool size in bytes (0 when the setting was refused).
uint64_t RD_getPoolSize();

// For the file layer: the size a handle knows (-1 for a free handle), its logical
// read position (252 bytes per block passed plus the bytes read in its block), and a
// restart of a reading handle at the first block with the size of the directory.
int32_t RD_handleSize(int32_t handle);
int32_t RD_tell(int32_t handle);
void RD_rewind(int32_t handle);

// A reader of a file outside the 16 handles, for the web server: its transfers
// last as long as their clients take, and must never use up the handles, the
// blocks or the files the worker needs. It reads the content its open found, from a
// position of its own and never past that size; a rewrite or a delete of the file
// meanwhile leaves it those blocks (the name at once stands for the new content or
// is gone) until it closes or they are taken back, and an append writes only
// behind them. Its thread alone uses it.
struct RamDiskReader {
  RamDiskHandle at{-1, 0, 0, 0, 0};  // at.size: the size at the open
  int32_t first = -1;                // first block of the content it reads
  int32_t left = 0;                  // bytes still to read
  uint64_t content = 0;              // the content it reads (RamDiskDirEntry::content)
  bool open() const { return at.size != -1; }
};
// Contents kept for web readers by rewrites and deletes at most at once: each such
// content has a reader, and the web server opens one per connection. Were they all
// taken, the one kept longest would be taken back.
constexpr int32_t RD_DETACHED_CHAINS = 32;
// False when the name is missing or being written; `upload` reads a client's upload.
bool RD_openReader(const char* name, RamDiskReader* reader, bool upload = false);
// Bytes read (0 at the end), as RD_read; -1 once the content was taken back (the
// transfer cannot be completed).
int32_t RD_readerRead(RamDiskReader& reader, void* buffer, int32_t count);
void RD_readerRewind(RamDiskReader& reader);
void RD_closeReader(RamDiskReader& reader);

// Releases the pool and forgets every file (tests; no other thread may be inside).
void RD_reset();
