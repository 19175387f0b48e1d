#pragma once
// Zip archives and gzip bodies: the glue between zlib/minizip and the program's
// files. Archives are read through a table of file functions, either over the
// file layer (RAM disk first, then local files) or over stdio on UTF-8 paths; the
// extracted entries are written through the same table.
//
// Entry names are confined to the destination: a name with a ".." part, an
// absolute name or a drive prefix is refused and ends the extraction.
#include <cstddef>
#include <cstdint>
#include <memory>

// File functions handed to minizip (its 32-bit table) plus the ones the extraction
// writes with. Every function gets `opaque` first; streams are opaque pointers (a
// file handle cast to a pointer over the file layer; over stdio a FILE* for the
// archive and an OsFileReplacement for a written entry).
struct ZipFileFuncs {
  // mode: (mode & 3) == 1 read "rb"; else bit 4 "r+b"; else bit 8 "wb". Null on failure.
  void* (*open)(void* opaque, const char* name, int mode);
  unsigned long (*read)(void* opaque, void* stream, void* buffer, unsigned long count);
  long (*tell)(void* opaque, void* stream);
  // origin 0 start, 1 current, 2 end; 0 or -1.
  long (*seek)(void* opaque, void* stream, unsigned long offset, int origin);
  int (*close)(void* opaque, void* stream);
  int (*error)(void* opaque, void* stream);
  void* opaque;
  void* (*openWrite)(void* opaque, const char* name, int mode);
  unsigned long (*write)(void* opaque, void* stream, const void* buffer, unsigned long count);
  // Ends an entry that was extracted whole; 0, or -1 when it could not be stored.
  int (*closeWrite)(void* opaque, void* stream);
  // Ends an entry that failed (cut, damaged or not written); null: closeWrite.
  void (*discardWrite)(void* opaque, void* stream);
};

// Mode bits of `open` (minizip's values).
constexpr int ZIP_MODE_READ = 1;
constexpr int ZIP_MODE_EXISTING = 4;
constexpr int ZIP_MODE_CREATE = 8;
// The fopen mode of those bits ("rb", "r+b", "wb"); null for none.
constexpr const char* ZIP_fopenMode(int mode) {
  if ((mode & 3) == ZIP_MODE_READ) return "rb";
  if ((mode & ZIP_MODE_EXISTING) != 0) return "r+b";
  if ((mode & ZIP_MODE_CREATE) != 0) return "wb";
  return nullptr;
}

constexpr int32_t ZIP_BUFFER_SIZE = 8192;
// gzip input is read and offered to zlib in pieces of up to this size.
constexpr int32_t ZIP_INFLATE_FEED = 262144;
// Longest output path: destination folder and entry name together.
constexpr int32_t ZIP_MAX_PATH = 259;
// minizip's answers, used as ours.
constexpr int32_t ZIP_UNZ_OK = 0;
constexpr int32_t ZIP_UNZ_ERRNO = -1;
constexpr int32_t ZIP_UNZ_BADZIPFILE = -103;
constexpr int32_t ZIP_UNZ_INTERNALERROR = -104;

// Services of later modules that this one calls; each has a safe default.
struct ZipHooks {
  // True while the current page is a converted CoDeSys V2 page (default: false).
  bool (*isCodesysV2Page)();
  // Copies an extracted file into the export folder (default: nothing).
  void (*exportExtractedFile)(const char* source, const char* exportName);
};
ZipHooks& ZIP_hooks();
void ZIP_resetHooks();

// ---------------------------------------------------------------- tables

void ZIP_fillStdioFuncs(ZipFileFuncs* table);
// Over the file layer: RD_open, FS_fileTell/Seek/Close, RAM-disk writes.
void ZIP_fillRaFuncs(ZipFileFuncs* table);

void* ZIP_stdioOpen(void* opaque, const char* name, int mode);
unsigned long ZIP_stdioRead(void* opaque, void* stream, void* buffer, unsigned long count);
long ZIP_stdioTell(void* opaque, void* stream);
long ZIP_stdioSeek(void* opaque, void* stream, unsigned long offset, int origin);
int ZIP_stdioClose(void* opaque, void* stream);
int ZIP_stdioError(void* opaque, void* stream);
// An entry's file on disk replaces the file of its name only when the entry came
// whole: a full disk, a cut or damaged archive keeps the file that was there.
void* ZIP_stdioCreate(void* opaque, const char* name, int mode);
unsigned long ZIP_stdioWrite(void* opaque, void* stream, const void* buffer, unsigned long count);
int ZIP_stdioCommit(void* opaque, void* stream);
void ZIP_stdioDiscard(void* opaque, void* stream);

void* ZIP_raOpen(void* opaque, const char* name, int mode);
unsigned long ZIP_raRead(void* opaque, void* stream, void* buffer, unsigned long count);
long ZIP_raTell(void* opaque, void* stream);
long ZIP_raSeek(void* opaque, void* stream, unsigned long offset, int origin);
int ZIP_raClose(void* opaque, void* stream);
int ZIP_raError(void* opaque, void* stream);
unsigned long ZIP_raWrite(void* opaque, void* stream, const void* buffer, unsigned long count);

// ---------------------------------------------------------------- zip

// An archive opened through a table (minizip's handle and the table it reads with).
struct ZipArchive {
  void* unz;
  const ZipFileFuncs* table;
};

// Extracts every entry of the archive into the folder ("" for none: RAM-disk names);
// answers the number extracted. 0 when the archive cannot be opened or stepping to
// the next entry fails; extraction stops at the first entry that fails. A null table
// means the file layer. With `lowercaseNames` the entry names (not the folder) are
// written in lower case.
int32_t ZIP_extractAll(const char* archiveName, const char* destinationFolder, int32_t lowercaseNames,
                       const ZipFileFuncs* table);
// Extracts the archive's current entry; ZIP_UNZ_OK or a minizip error code.
int32_t ZIP_extractCurrentFile(ZipArchive& archive, const char* destinationFolder, int32_t lowercaseNames,
                               const char* archiveName);
// For a path with a byte of 0x80 or more: the path becomes the archive's name cut at
// its last '.', with its last '_' turned into '.' ("Visu_xml.zip" -> "Visu.xml").
// `path` holds ZIP_MAX_PATH + 1 bytes.
void ZIP_fixEntryName(const char* archiveName, char* path);
// True for a name that would leave the destination: a ".." part, an absolute name
// or a drive prefix ('\' counts as a separator).
bool ZIP_isUnsafeEntryName(const char* name);

// Disk extraction as the working-folder set-up calls it (stdio, names as stored).
int32_t ZIP_extractArchiveToFolder(const char* archive, const char* folder);
// Makes the working-folder set-up unpack its start archive with ZIP_extractArchiveToFolder.
void ZIP_registerHooks();

// ---------------------------------------------------------------- gzip

enum class ZipInflateStatus : int32_t {
  running = 0,
  finished = 1,   // the input ended after a whole member
  dataError = -1,  // corrupt body
  truncated = -2,  // the input ended inside a member
};

// gzip decoding of a stream read through a table; members follow one another into
// the same output. `feedSize` bounds the bytes offered to zlib per call (1 feeds
// byte by byte); the output does not depend on it.
class ZipInflater {
 public:
  ZipInflater(const ZipFileFuncs& table, void* source, int32_t feedSize = ZIP_INFLATE_FEED);
  ~ZipInflater();
  ZipInflater(const ZipInflater&) = delete;
  ZipInflater& operator=(const ZipInflater&) = delete;
  bool ready() const;
  ZipInflateStatus status() const;

 private:
  friend int32_t ZIP_inflateStream(ZipInflater& inflater, uint8_t* out, int32_t outSize);
  struct State;
  std::unique_ptr<State> state_;
};

// zlib's crc32(): `crc` is the value of the bytes before (0 to start).
uint32_t ZIP_crc32(uint32_t crc, const uint8_t* data, size_t size);

// Fills `out` with up to outSize decoded bytes and answers their count; 0 once the
// stream ended (see status()). A data error ends the stream after the bytes decoded
// before it.
int32_t ZIP_inflateStream(ZipInflater& inflater, uint8_t* out, int32_t outSize);

// Decodes a gzip file (one or more members) into another through the given table;
// 0 done, -1 when a file cannot be opened, the body is corrupt or truncated, or a
// write fails (what was decoded stays written), -2 without memory.
int32_t ZIP_gunzipWith(const ZipFileFuncs& table, const char* sourceName, const char* destinationName,
                       int32_t feedSize = ZIP_INFLATE_FEED);
// The same over the file layer (RAM disk first, then local files).
int32_t ZIP_gunzipFile(const char* sourceName, const char* destinationName);
