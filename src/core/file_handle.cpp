// Opening by name, the dispatch of reads over every kind of handle, text decoding
// and line reading.
#include "core/file_handle.h"

#include <atomic>
#include <cstring>

#include "core/codepage.h"
#include "core/fs_internal.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"

namespace {

// Answers for hooks that nobody has installed: opens and loads fail and the page tests say no, so
// callers can call a hook without testing it for null.
FileHandle noRemoteOpen(const char*, const char*) { return -1; }
void noRemoteClose(FileHandle, int32_t) {}
RemoteFileEntry* noRemoteFile(FileHandle) { return nullptr; }
int32_t noServerLoad(const char*) { return -1; }
int noExportCopy(const char*, const std::function<bool(FILE*)>&) { return -1; }
int32_t noHttpStatus() { return 0; }
bool noBodyState(int32_t, HttpBodyState*) { return false; }
int32_t noBuiltinPage(const char*) { return 0; }
uint8_t plainPageLoad() { return 0; }
bool notCodesysPage() { return false; }
bool notVncPage() { return false; }

// The initialisers are positional, so their order must follow the member order of the hook
// structs.
constexpr FsRemoteHooks kRemoteDefaults{noRemoteOpen,  noRemoteClose, noRemoteFile, noServerLoad,
                                        noExportCopy,  noHttpStatus,  noBodyState};
constexpr FsPageHooks kPageDefaults{noBuiltinPage, plainPageLoad, notCodesysPage, notVncPage};

struct FileLayerState {
  FsRemoteHooks remote = kRemoteDefaults;
  FsPageHooks page = kPageDefaults;
  std::atomic<int32_t> remoteMode{0};
};
FileLayerState layer;

// Per thread, so that the web server's opens and closes leave the worker's
// decoding of the file it is reading alone.
thread_local int32_t textMode = FS_TEXT_8BIT;
thread_local int32_t readOverflow = 0;

bool isLocalOrRam(FileHandle h) { return h >= 0 && h <= FS_RAM_LAST; }
bool isMemory(FileHandle h) { return h >= FS_MEMORY_FIRST && h < FS_MEMORY_FIRST + FS_MEMORY_STREAMS; }
bool isHttp(FileHandle h) { return h >= FS_HTTP_FIRST && h < FS_HTTP_FIRST + FS_HTTP_STREAMS; }
// Remote handles share their numbers with local and RAM files. In remote mode a number from 1 up
// is therefore an index into the remote entries and has to go through readTarget before its range
// says where the bytes are.
bool isRemote(FileHandle h) { return layer.remoteMode.load() != 0 && h >= 1 && h <= FS_REMOTE_LAST; }

// Lies outside the handle ranges and differs from -1, so a caller can tell an unused remote entry
// from an ordinary bad handle.
constexpr FileHandle kRemoteNotInUse = -2;

// The handle a read goes to: the underlying handle of a remote handle.
FileHandle readTarget(FileHandle h, RemoteFileEntry** entry = nullptr) {
  if (!isRemote(h)) return h;
  RemoteFileEntry* e = layer.remote.remoteFile(h);
  if (entry != nullptr) *entry = e;
  if (e == nullptr || !e->inUse) return kRemoteNotInUse;
  return e->handle;
}

// Expects a handle already translated by readTarget; a remote number passed here would read the
// local file of the same number.
int32_t rawByte(FileHandle h) {
  if (isLocalOrRam(h)) return FS_fileGetc(h);
  if (isMemory(h)) return FS_memGetc(h);
  if (isHttp(h)) return FS_httpGetc(h);
  return -1;
}

// One UTF-8 code point; `invalid` tells a bad lead byte (consumed) from the end.
int32_t decodeUtf8(FileHandle h, bool* invalid) {
  int32_t lead = FS_readByte(h);
  if (lead < 0x80) return lead;  // also -1 at the end
  uint32_t codePoint;
  int extra = CP_utf8LeadBytes(static_cast<uint32_t>(lead), &codePoint);
  if (extra < 0) {
    *invalid = true;
    return -1;
  }
  for (int i = 0; i < extra; ++i) {
    int32_t next = FS_readByte(h);
    // A sequence broken off by the end of the file counts as the end, with `invalid` left false.
    if (next < 0) return -1;
    // Adds six bits per following byte. For E2 82 AC the lead leaves 0x2, then 0x82, then 0x20AC.
    codePoint = (codePoint << 6) | (static_cast<uint32_t>(next) & 0x3F);
  }
  return static_cast<int32_t>(codePoint);
}

int32_t utf16Unit(FileHandle h, bool lowFirst) {
  int32_t first = FS_readByte(h);
  if (first < 0) return -1;
  int32_t second = FS_readByte(h);
  // An odd last byte is half a unit and is treated as the end.
  if (second < 0) return -1;
  return lowFirst ? (first | (second << 8)) : ((first << 8) | second);
}

bool isHighSurrogate(int32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(int32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Characters of a line as readln sees them: UTF-16 pairs joined, invalid UTF-8 lead
// bytes as U+FFFD (stored as '?') instead of an early end of the file.
class LineReader {
 public:
  // The mode is copied once, so a whole line is decoded in the same way.
  explicit LineReader(FileHandle h) : handle_(h), mode_(textMode) {}

  // A code point, or -1 at the end.
  int32_t next() {
    if (pending_ >= 0) {
      int32_t c = pending_;
      pending_ = -1;
      return c;
    }
    if (mode_ == FS_TEXT_UTF8) {
      bool invalid = false;
      int32_t c = decodeUtf8(handle_, &invalid);
      return invalid ? kReplacement : c;
    }
    if (mode_ == FS_TEXT_UTF16LE || mode_ == FS_TEXT_UTF16BE) {
      bool lowFirst = mode_ == FS_TEXT_UTF16LE;
      int32_t c = utf16Unit(handle_, lowFirst);
      if (!isHighSurrogate(c)) return c;
      int32_t low = utf16Unit(handle_, lowFirst);
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (isLowSurrogate(low)) return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // At the end of the file `low` is -1, which is also the empty mark; the next call then reads
      // again and meets the end itself.
      pending_ = low;  // a lone high surrogate: keep what followed it
      return kReplacement;
    }
    int32_t byte = FS_readByte(handle_);
    if (byte < 0x80) return byte;
    if (!CP_tableInForce()) return byte;  // Latin-1
    uint32_t mapped = CP_mapByte(static_cast<uint8_t>(byte));
    return mapped == 0 ? kReplacement : static_cast<int32_t>(mapped);
  }

 private:
  static constexpr int32_t kReplacement = 0xFFFD;
  FileHandle handle_;
  int32_t mode_;
  int32_t pending_ = -1;
};

// UTF-8 of one line character; NUL, lone surrogates, U+FFFD and code points
// outside Unicode become '?'.
int encodeLineChar(int32_t c, char* out) {
  // A NUL has to be replaced because it would end the stored C string early.
  bool invalid = c <= 0 || c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
  if (invalid) {
    out[0] = '?';
    return 1;
  }
  return STR_utf8Encode(static_cast<uint32_t>(c), out);
}

// Characters as FS_getc reads them, a stray UTF-8 byte counting as one.
int32_t countLine(FileHandle handle, int32_t* endOfFile) {
  int32_t count = 0;
  for (;;) {
    bool invalid = false;
    // FS_getc answers -1 for a bad lead byte as well as for the end, so UTF-8 is decoded directly
    // here to keep the two apart.
    int32_t c = textMode == FS_TEXT_UTF8 ? decodeUtf8(handle, &invalid) : FS_getc(handle);
    if (invalid) {
      ++count;
      continue;
    }
    if (c < 0) {
      if (endOfFile != nullptr) *endOfFile = 1;
      return count;
    }
    ++count;
    // The newline is part of the count: "ab\n" gives 3, while readln with a buffer returns 2 for
    // the same line.
    if (c == '\n') return count;
  }
}

// A text open ("rt") takes its mode from a byte-order mark.
FileHandle startText(FileHandle h, const char* mode) {
  if (h >= 0 && std::strncmp(mode, "rt", 2) == 0) {
    // A recognised mark leaves the read position just behind it, so the text starts without the
    // mark.
    int32_t bom = FS_detectBom(h);
    // Without a mark the text starts at byte 0.
    if (bom == 0) FS_fileSeek(h, 0, 0);
    // The mode belongs to the thread, not to the handle: a second text open changes how this
    // thread decodes the first file too. Opens in other modes leave it as it was.
    textMode = bom;
  }
  return h;
}

FileHandle openLocalOrRam(const char* name, const char* mode) {
  FileHandle h = RD_open(name, mode, 0);
  // The page hook gets a chance to supply a missing file; a non-zero answer means the open is
  // worth one more try.
  if (h < 0 && layer.page.provideBuiltinPage(name) != 0) h = RD_open(name, mode, 0);
  return h < 0 ? -1 : startText(h, mode);
}

FileHandle openFile(const char* name, const char* mode, bool remoteRetry) {
  if (name == nullptr || mode == nullptr) return -1;
  if (layer.remoteMode.load() == 0 || layer.page.isVncPage())
    return name[0] == '\0' ? -1 : openLocalOrRam(name, mode);
  // A start URL that names a folder ("http://plc/") has no file name: the server
  // answers with the folder's default page. Only start pages are opened once.
  if (name[0] == '\0' && remoteRetry) return -1;
  // Cut, the name would ask the server for another file.
  if (strnlen(name, FS_NAME_MAX + 1) > static_cast<size_t>(FS_NAME_MAX)) {
    LOG_print(1, "A file name of more than %d characters is refused: %s\n", FS_NAME_MAX, LOG_excerpt(name).c_str());
    return -1;
  }
  for (int attempt = 0; attempt < (remoteRetry ? 2 : 1); ++attempt) {
    FileHandle h = layer.remote.fileOpen(name, mode);
    // Remote handles start at 1, so 0 counts as a failure here, unlike in the local branch.
    if (h > 0) return h;
    if (RD_isFull()) break;
    int32_t status = layer.remote.lastHttpStatus();
    // A second try is made after status 200 or 0. Another status, such as 404, is taken as the
    // server's final answer.
    if (status != 200 && status != 0) break;
  }
  return -1;
}

}  // namespace

FsRemoteHooks& FS_remoteHooks() { return layer.remote; }
FsPageHooks& FS_pageHooks() { return layer.page; }
void FS_setRemoteMode(int32_t on) { layer.remoteMode.store(on != 0 ? 1 : 0); }
int32_t FS_isRemoteMode() { return layer.remoteMode.load(); }

void FS_setTextMode(int32_t mode) { textMode = mode; }
int32_t FS_getTextMode() { return textMode; }
int32_t FS_readOverflow() { return readOverflow; }
void FS_setReadOverflow(int32_t on) { readOverflow = on; }

FileHandle FS_open(const char* name, const char* mode) { return openFile(name, mode, true); }
FileHandle FS_openOnce(const char* name, const char* mode) { return openFile(name, mode, false); }

FileHandle FS_openUpload(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr || mode[0] != 'r') return -1;
  FileHandle h = RD_openUpload(name);
  return h < 0 ? -1 : startText(h, mode);
}

int32_t FS_closeFileHandle(FileHandle handle, int32_t discard) {
  if (isRemote(handle))
    layer.remote.fileClose(handle, discard);
  else
    FS_fileClose(handle);
  // Also ends the decoding of other text files this thread still has open. Closing a memory or
  // HTTP stream through closeAny does not come here and keeps the mode.
  textMode = FS_TEXT_8BIT;
  return 0;
}

static int32_t closeAny(FileHandle handle, int32_t discard) {
  // The result of a failed open can be closed without a test.
  if (handle < 0) return 0;
  if (isHttp(handle)) return FS_closeHttpStream(handle);
  if (isMemory(handle)) return FS_closeMemoryStream(handle);
  return FS_closeFileHandle(handle, discard);
}

int32_t FS_close(FileHandle handle) { return closeAny(handle, 0); }
int32_t FS_closeDiscard(FileHandle handle) { return closeAny(handle, 1); }

int32_t FS_prefetchRemoteFile(const char* name) {
  // Nothing needs fetching in these cases, so the answer is success, and the name is not looked
  // at.
  if (layer.remoteMode.load() == 0 || layer.page.isCodesysPage() || layer.page.isVncPage()) return 1;
  if (name == nullptr || name[0] == '\0') return 0;
  // The hook reports success as 0, this function as 1.
  return layer.remote.loadFile(name) == 0 ? 1 : 0;
}

int32_t FS_readByte(FileHandle handle) {
  FileHandle target = readTarget(handle);
  return target == kRemoteNotInUse ? -1 : rawByte(target);
}

int32_t FS_getUtf8Char(FileHandle handle) {
  bool invalid = false;
  int32_t c = decodeUtf8(handle, &invalid);
  // The bad byte has been consumed although the answer looks like the end, so a further call
  // continues behind it.
  return invalid ? -1 : c;
}

int32_t FS_getc(FileHandle handle) {
  switch (textMode) {
    case FS_TEXT_UTF8:
      return FS_getUtf8Char(handle);
    case FS_TEXT_UTF16LE:
      // Surrogate pairs are not joined here: a character above U+FFFF arrives as two units in two
      // calls. LineReader does the joining for readln.
      return utf16Unit(handle, true);
    case FS_TEXT_UTF16BE:
      return utf16Unit(handle, false);
    default:
      // Bytes come back unmapped; the code page is applied by LineReader alone.
      return FS_readByte(handle);
  }
}

int32_t FS_read(void* buffer, int32_t count, FileHandle handle) {
  FileHandle target = readTarget(handle);
  if (target == kRemoteNotInUse) return -1;
  // The bytes are delivered as stored, whatever the text mode.
  if (isLocalOrRam(target)) return FS_fileRead(buffer, count, target);
  if (isMemory(target)) return FS_memRead(target, buffer, count);
  if (isHttp(target)) return FS_httpRead(target, buffer, count);
  return -1;
}

int32_t FS_getSize(FileHandle handle) {
  RemoteFileEntry* entry = nullptr;
  FileHandle target = readTarget(handle, &entry);
  // For a remote file the size comes from its entry, not from the underlying handle.
  if (entry != nullptr) return entry->inUse ? entry->size : 0;
  if (target == kRemoteNotInUse) return 0;
  return isLocalOrRam(target) ? FS_fileSize(target) : 0;
}

int32_t FS_detectBom(FileHandle handle) {
  // Works on untranslated local and RAM handles. Without a match up to three bytes are already
  // consumed, as with EF BB 41, so the caller has to seek back.
  if (!isLocalOrRam(handle)) return 0;
  int32_t first = FS_fileGetc(handle);
  if (first == 0xEF) {
    if (FS_fileGetc(handle) != 0xBB) return 0;
    return FS_fileGetc(handle) == 0xBF ? FS_TEXT_UTF8 : 0;
  }
  if (first == 0xFF) return FS_fileGetc(handle) == 0xFE ? FS_TEXT_UTF16LE : 0;
  if (first == 0xFE) return FS_fileGetc(handle) == 0xFF ? FS_TEXT_UTF16BE : 0;
  return 0;
}

int32_t readln(char* buffer, int32_t size, FileHandle handle, int32_t* endOfFile) {
  if (buffer == nullptr) return countLine(handle, endOfFile);
  if (size <= 0) {
    // The line is still consumed, so the next call starts on the following one.
    countLine(handle, endOfFile);
    return 0;
  }
  int32_t usable = size - 1;
  // UTF-8 text gives up two more bytes: a size of 10 leaves 7 usable bytes, against 9 in the other
  // modes.
  if (textMode == FS_TEXT_UTF8 && size > 2) usable = size - 3;
  LineReader reader(handle);
  int32_t stored = 0;
  bool dropped = false;
  bool droppedReturn = false;  // a dropped final CR loses nothing
  bool cut = false;            // behind a character that did not fit nothing is stored
  for (;;) {
    int32_t c = reader.next();
    if (c < 0) {
      // Set to 1 but not cleared here, so the caller must zero it beforehand. A last line without
      // a newline is still returned together with this mark.
      if (endOfFile != nullptr) *endOfFile = 1;
      break;
    }
    if (c == '\n') break;
    if (droppedReturn) dropped = true;
    char bytes[4];
    int n = encodeLineChar(c, bytes);
    // With one byte left, a three-byte character is refused whole, and a following 'a' is too,
    // although it would fit. The stored text stays a true beginning of the line, and reading goes
    // on to the newline.
    if (!cut && stored + n <= usable) {
      std::memcpy(buffer + stored, bytes, static_cast<size_t>(n));
      stored += n;
    } else {
      cut = true;
      if (c == '\r')
        droppedReturn = true;
      else
        dropped = true;
    }
  }
  // Removes the CR of a CR LF ending before the fill level is tested.
  if (stored > 0 && buffer[stored - 1] == '\r') --stored;
  buffer[stored] = '\0';
  // Exactly filling the room is reported as well: in 8-bit mode with size 6, "hello" raises the
  // flag and "hell" does not.
  if (stored >= usable || dropped) {
    LOG_error(0, "buffer OVF in readln(), max: %u\n", static_cast<unsigned>(usable));
    LOG_print(1, "OVF: %s\n", LOG_excerpt(buffer, static_cast<size_t>(stored)).c_str());
    // Stays set for this thread over later lines until FS_setReadOverflow or FS_resetAll clears
    // it.
    readOverflow = 1;
  }
  // Counts bytes without the newline; an empty line gives 0, so the end can be told only from
  // endOfFile.
  return stored;
}

void FS_resetAll() {
  fs_local::reset();
  fs_memory::reset();
  fs_http::reset();
  // Installed hooks are lost here and must be set again before remote mode is of use.
  layer.remote = kRemoteDefaults;
  layer.page = kPageDefaults;
  layer.remoteMode.store(0);
  // These two are per thread, so the reset reaches the calling thread's values and no others.
  textMode = FS_TEXT_8BIT;
  readOverflow = 0;
}
