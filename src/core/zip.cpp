// Zip extraction and gzip decoding over the program's file tables.
#include "core/zip.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"

namespace {

bool noCodesysV2Page() { return false; }
void noExport(const char*, const char*) {}

struct ZipState {
  ZipHooks hooks{noCodesysV2Page, noExport};
};
ZipState state;

zlib_filefunc_def toMinizip(const ZipFileFuncs& table) {
  zlib_filefunc_def def{};
  def.zopen_file = table.open;
  def.zread_file = table.read;
  def.ztell_file = table.tell;
  def.zseek_file = table.seek;
  def.zclose_file = table.close;
  def.zerror_file = table.error;
  def.opaque = table.opaque;
  return def;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A folder entry ("images/") carries no data.
bool isFolderEntry(const char* name) {
  size_t n = std::strlen(name);
  return n > 0 && isSeparator(name[n - 1]);
}

void lowerAscii(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

// Longest stored entry name we look at; longer names are refused anyway.
constexpr size_t ENTRY_NAME_SIZE = 1024;

}  // namespace

ZipHooks& ZIP_hooks() { return state.hooks; }
void ZIP_resetHooks() { state.hooks = ZipHooks{noCodesysV2Page, noExport}; }

// ---------------------------------------------------------------- stdio table

void* ZIP_stdioOpen(void*, const char* name, int mode) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  const char* how = ZIP_fopenMode(mode);
  if (how == nullptr) return nullptr;
  return OS_fopenUtf8(name, how);
}

unsigned long ZIP_stdioRead(void*, void* stream, void* buffer, unsigned long count) {
  return std::fread(buffer, 1, count, static_cast<FILE*>(stream));
}

long ZIP_stdioTell(void*, void* stream) { return std::ftell(static_cast<FILE*>(stream)); }

long ZIP_stdioSeek(void*, void* stream, unsigned long offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  return std::fseek(static_cast<FILE*>(stream), static_cast<long>(offset), whence) == 0 ? 0 : -1;
}

int ZIP_stdioClose(void*, void* stream) { return std::fclose(static_cast<FILE*>(stream)) == 0 ? 0 : -1; }

int ZIP_stdioError(void*, void* stream) { return std::ferror(static_cast<FILE*>(stream)); }

// The table's opaque value, when set, is the batch that puts the archive's files on
// the disk together.
void* ZIP_stdioCreate(void* batch, const char* name, int mode) {
  if (name == nullptr || name[0] == '\0' || (mode & ZIP_MODE_CREATE) == 0) return nullptr;
  // Archives carry their folders only as parts of entry names.
  OS_createPathFor(name, static_cast<OsReplacementBatch*>(batch));
  auto entry = std::make_unique<OsFileReplacement>(OS_toNativePath(name));
  return entry->stream() != nullptr ? entry.release() : nullptr;
}

unsigned long ZIP_stdioWrite(void*, void* stream, const void* buffer, unsigned long count) {
  return std::fwrite(buffer, 1, count, static_cast<OsFileReplacement*>(stream)->stream());
}

int ZIP_stdioCommit(void* batch, void* stream) {
  std::unique_ptr<OsFileReplacement> entry(static_cast<OsFileReplacement*>(stream));
  if (batch != nullptr) return static_cast<OsReplacementBatch*>(batch)->add(std::move(entry)) ? 0 : -1;
  return entry->commit() ? 0 : -1;
}

void ZIP_stdioDiscard(void*, void* stream) {
  // Given up: the temporary file goes, the file of the name stays as it was.
  std::unique_ptr<OsFileReplacement> entry(static_cast<OsFileReplacement*>(stream));
}

void ZIP_fillStdioFuncs(ZipFileFuncs* table) {
  if (table == nullptr) return;
  *table = ZipFileFuncs{ZIP_stdioOpen,  ZIP_stdioRead,   ZIP_stdioTell,   ZIP_stdioSeek,
                        ZIP_stdioClose, ZIP_stdioError,  nullptr,         ZIP_stdioCreate,
                        ZIP_stdioWrite, ZIP_stdioCommit, ZIP_stdioDiscard};
}

// ---------------------------------------------------------------- zip

bool ZIP_isUnsafeEntryName(const char* name) {
  if (name == nullptr) return true;
  if (isSeparator(name[0])) return true;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || isSeparator(*p)) {
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return true;
      if (*p == '\0') break;
      part = p + 1;
    }
  }
  return false;
}

void ZIP_fixEntryName(const char* archiveName, char* path) {
  if (archiveName == nullptr || path == nullptr) return;
  bool high = false;
  for (const char* p = path; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) high = true;
  if (!high) return;
  std::snprintf(path, ZIP_MAX_PATH + 1, "%s", archiveName);
  if (char* dot = std::strrchr(path, '.')) *dot = '\0';
  if (char* underscore = std::strrchr(path, '_')) *underscore = '.';
}

int32_t ZIP_extractCurrentFile(ZipArchive& archive, const char* destinationFolder, int32_t lowercaseNames,
                               const char* archiveName) {
  if (archive.unz == nullptr || archive.table == nullptr) return UNZ_PARAMERROR;
  const ZipFileFuncs& table = *archive.table;
  const char* folder = destinationFolder != nullptr ? destinationFolder : "";

  char entryName[ENTRY_NAME_SIZE];
  unz_file_info info{};
  int rc = unzGetCurrentFileInfo(archive.unz, &info, entryName, sizeof entryName, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) {
    LOG_print(0, "zlib: error with zipfile in unzGetCurrentFileInfo\n");
    return rc;
  }
  if (info.size_filename >= sizeof entryName) entryName[sizeof entryName - 1] = '\0';
  // Zip-slip: an entry must land inside the destination.
  if (ZIP_isUnsafeEntryName(entryName)) {
    LOG_print(0, "zlib: refused entry name '%s'\n", entryName);
    return ZIP_UNZ_BADZIPFILE;
  }
  char path[ZIP_MAX_PATH + 1];
  size_t folderLength = std::strlen(folder);
  if (info.size_filename >= sizeof entryName || folderLength + std::strlen(entryName) > ZIP_MAX_PATH) {
    LOG_print(0, "zlib: entry name too long '%s'\n", entryName);
    return ZIP_UNZ_BADZIPFILE;
  }
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, entryName, std::strlen(entryName) + 1);
  size_t nameStart = folderLength;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ZIP_BUFFER_SIZE]);
  if (!buffer) {
    LOG_print(0, "zlib: error allocating memory\n");
    return ZIP_UNZ_INTERNALERROR;
  }
  if (state.hooks.isCodesysV2Page()) {
    char before[ZIP_MAX_PATH + 1];
    std::memcpy(before, path, sizeof before);
    ZIP_fixEntryName(archiveName, path);
    if (std::strcmp(before, path) != 0) {
      const char* slash = path;
      for (const char* p = path; *p != '\0'; ++p)
        if (isSeparator(*p)) slash = p + 1;
      nameStart = static_cast<size_t>(slash - path);
    }
  }
  // The destination folder keeps its case: file names on this system are case-sensitive.
  if (lowercaseNames != 0) lowerAscii(path + nameStart);

  if (isFolderEntry(entryName)) {
    LOG_print(0, "zlib: File: %s\n", path);
    if (table.openWrite == ZIP_stdioCreate) OS_createPathFor(path, static_cast<OsReplacementBatch*>(table.opaque));
    return ZIP_UNZ_OK;
  }

  rc = unzOpenCurrentFile(archive.unz);
  if (rc != UNZ_OK) {
    LOG_print(0, "zlib: error with zipfile in unzOpenCurrentFile: %s\n", path);
    return rc;
  }
  LOG_print(0, "zlib: File: %s\n", path);
  int32_t result = ZIP_UNZ_OK;
  void* out = table.openWrite(table.opaque, path, ZIP_MODE_CREATE | 2);
  if (out == nullptr) {
    LOG_print(0, "zlib: error opening %s\n", path);
    result = ZIP_UNZ_ERRNO;
  } else {
    for (;;) {
      int n = unzReadCurrentFile(archive.unz, buffer.get(), ZIP_BUFFER_SIZE);
      if (n < 0) {
        LOG_print(0, "zlib: error with zipfile in unzReadCurrentFile\n");
        result = n;
        break;
      }
      if (n == 0) break;
      if (table.write(table.opaque, out, buffer.get(), static_cast<unsigned long>(n)) !=
          static_cast<unsigned long>(n)) {
        LOG_print(0, "zlib: error in writing extracted file\n");
        result = ZIP_UNZ_ERRNO;
        break;
      }
    }
  }
  rc = unzCloseCurrentFile(archive.unz);
  if (rc != UNZ_OK && result == ZIP_UNZ_OK) {
    // A CRC mismatch shows up only here: what was written is not what was packed.
    LOG_print(0, "error with zipfile in unzCloseCurrentFile\n");
    result = rc;
  }
  if (out != nullptr) {
    // Stored only when whole and as packed: a cut or damaged entry would pass for it.
    if (result != ZIP_UNZ_OK) {
      if (table.discardWrite != nullptr)
        table.discardWrite(table.opaque, out);
      else
        table.closeWrite(table.opaque, out);
    } else if (table.closeWrite(table.opaque, out) != 0) {
      // The last bytes reach the disk only at the close: a full disk shows there.
      LOG_print(0, "zlib: error in writing extracted file\n");
      result = ZIP_UNZ_ERRNO;
    }
  }
  if (result == ZIP_UNZ_OK && cfg.export_en != 0) state.hooks.exportExtractedFile(path, path);
  return result;
}

int32_t ZIP_extractAll(const char* archiveName, const char* destinationFolder, int32_t lowercaseNames,
                       const ZipFileFuncs* table) {
  ZipFileFuncs fileLayer;
  if (table == nullptr) {
    ZIP_fillRaFuncs(&fileLayer);
    table = &fileLayer;
  }
  zlib_filefunc_def def = toMinizip(*table);
  unzFile unz = archiveName != nullptr ? unzOpen2(archiveName, &def) : nullptr;
  if (unz == nullptr) {
    LOG_print(0, "zlib: error with '%s' in unzOpen\n", archiveName != nullptr ? archiveName : "");
    return 0;
  }
  ZipArchive archive{unz, table};
  unz_global_info global{};
  int32_t count = 0;
  if (unzGetGlobalInfo(unz, &global) == UNZ_OK && global.number_entry > 0) {
    for (;;) {
      if (ZIP_extractCurrentFile(archive, destinationFolder, lowercaseNames, archiveName) != ZIP_UNZ_OK) break;
      ++count;
      int rc = unzGoToNextFile(unz);
      if (rc == UNZ_END_OF_LIST_OF_FILE) break;
      if (rc != UNZ_OK) {
        LOG_print(0, "zlib: error with '%s' in unzGoToNextFile\n", archiveName);
        count = 0;
        break;
      }
    }
  }
  unzClose(unz);
  return count;
}

int32_t ZIP_extractArchiveToFolder(const char* archive, const char* folder) {
  ZipFileFuncs table;
  ZIP_fillStdioFuncs(&table);
  // The files go on the disk together, not one sync each.
  OsReplacementBatch batch([](const std::string& target) {
    LOG_print(0, "zlib: error in writing extracted file %s\n", target.c_str());
  });
  table.opaque = &batch;
  std::string destination = folder != nullptr ? folder : "";
  if (!destination.empty() && !isSeparator(destination.back())) destination += '/';
  const int32_t count = ZIP_extractAll(archive, destination.c_str(), 0, &table);
  return count - batch.finish();
}

void ZIP_registerHooks() { OS_hooks().extractArchive = ZIP_extractArchiveToFolder; }

// ---------------------------------------------------------------- gzip

struct ZipInflater::State {
  z_stream z{};
  gz_header header{};
  bool initialised = false;
  const ZipFileFuncs* table = nullptr;
  void* source = nullptr;
  uint32_t feedSize = ZIP_INFLATE_FEED;
  uint32_t inPos = 0;
  uint32_t inLen = 0;
  bool inMember = false;
  // Once a member's header is read, its CRC is computed here (ZIP_crc32 is several
  // times faster than zlib's) and checked against its trailer: the last 8 bytes
  // read when the member ends.
  bool ownCheck = false;
  uint32_t crc = 0;
  uint8_t lastIn[8] = {};
  ZipInflateStatus status = ZipInflateStatus::running;
  uint8_t input[ZIP_INFLATE_FEED];

  // zlib checks the header of the next member itself and reports when it is read.
  void startMember() {
    ownCheck = false;
    inflateValidate(&z, 1);
    header = gz_header{};
    inflateGetHeader(&z, &header);
  }

  void keepLastIn(const uint8_t* bytes, uint32_t n) {
    constexpr uint32_t kKept = sizeof lastIn;
    if (n >= kKept) {
      std::memcpy(lastIn, bytes + n - kKept, kKept);
    } else if (n > 0) {
      std::memmove(lastIn, lastIn + n, kKept - n);
      std::memcpy(lastIn + kKept - n, bytes, n);
    }
  }

  // The trailer of the member that just ended: its CRC-32 and its size modulo 2^32.
  bool trailerMatches() const {
    auto le32 = [](const uint8_t* p) {
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
    };
    return le32(lastIn) == crc && le32(lastIn + 4) == static_cast<uint32_t>(z.total_out & 0xFFFFFFFFu);
  }
};

ZipInflater::ZipInflater(const ZipFileFuncs& table, void* source, int32_t feedSize)
    : state_(new (std::nothrow) State) {
  if (!state_) return;
  state_->table = &table;
  state_->source = source;
  state_->feedSize = static_cast<uint32_t>(std::clamp<int32_t>(feedSize, 1, ZIP_INFLATE_FEED));
  // Window bits 31: gzip header and trailer around the deflate data.
  state_->initialised = inflateInit2(&state_->z, 31) == Z_OK;
  if (state_->initialised) state_->startMember();
}

ZipInflater::~ZipInflater() {
  if (state_ && state_->initialised) inflateEnd(&state_->z);
}

bool ZipInflater::ready() const { return state_ && state_->initialised; }

ZipInflateStatus ZipInflater::status() const {
  return ready() ? state_->status : ZipInflateStatus::dataError;
}

int32_t ZIP_inflateStream(ZipInflater& inflater, uint8_t* out, int32_t outSize) {
  if (!inflater.ready() || out == nullptr || outSize <= 0) return 0;
  ZipInflater::State& s = *inflater.state_;
  if (s.status != ZipInflateStatus::running) return 0;
  s.z.next_out = out;
  s.z.avail_out = static_cast<uInt>(outSize);
  while (s.z.avail_out > 0) {
    if (s.inPos == s.inLen) {
      unsigned long n = s.table->read(s.table->opaque, s.source, s.input, sizeof s.input);
      if (n == 0) {
        s.status = s.inMember ? ZipInflateStatus::truncated : ZipInflateStatus::finished;
        break;
      }
      s.inPos = 0;
      s.inLen = static_cast<uint32_t>(std::min<unsigned long>(n, sizeof s.input));
    }
    uInt offered = std::min(s.feedSize, s.inLen - s.inPos);
    s.z.next_in = s.input + s.inPos;
    s.z.avail_in = offered;
    s.inMember = true;
    uint8_t* const produced = s.z.next_out;
    // Until the member's header is read, zlib stops right behind it (Z_BLOCK), so
    // that all of the data is checked here.
    int rc = inflate(&s.z, s.ownCheck ? Z_NO_FLUSH : Z_BLOCK);
    const uint32_t consumed = offered - s.z.avail_in;
    s.keepLastIn(s.input + s.inPos, consumed);
    s.inPos += consumed;
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
      s.status = ZipInflateStatus::dataError;
      break;
    }
    if (s.ownCheck) {
      s.crc = ZIP_crc32(s.crc, produced, static_cast<size_t>(s.z.next_out - produced));
    } else if (s.header.done == 1 && rc != Z_STREAM_END) {
      // zlib has checked the header (and any data it decoded with it): the CRC of
      // the member continues here from zlib's.
      s.crc = static_cast<uint32_t>(s.z.adler);
      inflateValidate(&s.z, 0);
      s.ownCheck = true;
    }
    if (rc == Z_STREAM_END) {
      if (s.ownCheck && !s.trailerMatches()) {
        s.status = ZipInflateStatus::dataError;
        break;
      }
      // The next member of a multi-member body continues into the same output.
      inflateReset(&s.z);
      s.startMember();
      s.inMember = false;
    }
  }
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  return outSize - static_cast<int32_t>(s.z.avail_out);
}

// Decoded output per write: large, so that zlib fills it in few calls (each call
// copies up to a window of its output aside) and the file is written in long runs.
constexpr int32_t kGunzipOutput = 1 << 20;

int32_t ZIP_gunzipWith(const ZipFileFuncs& table, const char* sourceName, const char* destinationName,
                       int32_t feedSize) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kGunzipOutput]);
  if (!buffer) return -2;
  void* source = table.open(table.opaque, sourceName, ZIP_MODE_READ | ZIP_MODE_EXISTING);
  if (source == nullptr) return -1;
  void* destination = table.openWrite(table.opaque, destinationName, ZIP_MODE_CREATE | 2);
  if (destination == nullptr) {
    table.close(table.opaque, source);
    return -1;
  }
  int32_t result = 0;
  {
    ZipInflater inflater(table, source, feedSize);
    if (!inflater.ready()) {
      result = -2;
    } else {
      int32_t n;
      while ((n = ZIP_inflateStream(inflater, buffer.get(), kGunzipOutput)) > 0) {
        if (table.write(table.opaque, destination, buffer.get(), static_cast<unsigned long>(n)) !=
            static_cast<unsigned long>(n)) {
          LOG_print(0, "zlib: error in writing %s\n", destinationName);
          result = -1;
          break;
        }
      }
      if (result == 0 && inflater.status() != ZipInflateStatus::finished) {
        LOG_print(0, "zlib: corrupt or truncated gzip data in %s\n", sourceName);
        result = -1;
      }
    }
  }
  table.closeWrite(table.opaque, destination);
  table.close(table.opaque, source);
  return result;
}

int32_t ZIP_gunzipFile(const char* sourceName, const char* destinationName) {
  ZipFileFuncs table;
  ZIP_fillRaFuncs(&table);
  return ZIP_gunzipWith(table, sourceName, destinationName);
}
