// The file viewer's text model on arbitrary bytes: the escaped-text reader, the
// in-place translation, the row markup, scans of a text and of a RAM-disk file,
// every line and cell of both, and the rows drawn from each on a small buffer.
// Copies stay inside their 256-byte buffers, counts stay in range, nothing hangs.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/act_engine.h"
#include "widgets/file_viewer.h"

#include "fuzz_page_support.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzpage::startPainters(120, 80);
  cfg.mem_ramdisk_kb = 1024;
}

const uint8_t* bytes = nullptr;
size_t length = 0, at = 0;
int32_t nextByte(int32_t) { return at < length ? bytes[at++] : -1; }

void checkLines(FileViewerObject* obj) {
  if (obj->lineCount < 0 || obj->columnCount < 1 || obj->columnCount > FV_MAX_COLUMNS) __builtin_trap();
  char out[FV_TEXT_SIZE + 8];
  for (int32_t line = 0; line <= obj->lineCount && line < 40; ++line) {
    for (int32_t column = -1; column <= obj->columnCount && column < 8; ++column) {
      std::memset(out, 'Z', sizeof out);
      FileViewerP_lineText(obj, out, line, column);
      if (std::memchr(out, '\0', FV_TEXT_SIZE) == nullptr || out[FV_TEXT_SIZE] != 'Z') __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  bytes = data + 1;
  length = size - 1;

  // The reader hands out each byte at most once, and a NUL escape as 0.
  at = 0;
  int32_t pending = 0;
  size_t reads = 0;
  for (int32_t c; (c = FileViewerP_readEscChar(0, nextByte, &pending)) != -1;) {
    if (c < 0 || c > 255 || ++reads > length) __builtin_trap();
  }

  std::string text(reinterpret_cast<const char*>(bytes), length);
  text.resize(std::strlen(text.c_str()));
  std::string translated = text;
  char* end = FileViewerP_unescapeText(translated.data());
  if (end < translated.data() || static_cast<size_t>(end - translated.data()) > text.size() || *end != '\0')
    __builtin_trap();
  for (const char* line = text.c_str(); *line != '\0';) {
    FvRowMarkup m = FileViewerP_rowMarkup(line);
    if (m.text < line || m.text > line + std::strlen(line)) __builtin_trap();
    const char* lf = std::strchr(line, '\n');
    if (lf == nullptr) break;
    line = lf + 1;
  }

  // A viewer with the text as its content, then with the bytes as its file.
  auto obj = std::make_unique<FileViewerObject>();
  MpRepaint content{};
  content.property = 5;
  obj->mpainter.nRepaints = 1;
  obj->mpainter.repaints = &content;
  obj->header.x = 2, obj->header.y = 3, obj->header.w = 110, obj->header.h = 70;
  obj->border = mode & 3;
  obj->textWidth = 100;
  obj->lineHeightFactor = (mode >> 2) & 3;
  obj->mode = (mode & 0x10) ? FV_MODE_RAW : 0;
  obj->mode |= (mode & 0x20) ? FV_MODE_MULTI : 0;
  obj->firstVisible = (mode >> 6) * 3;
  obj->textColor = 0xFF000000u | ((mode & 0x08) ? 0 : 0x80000000u);
  obj->reader = FileViewerP_readFileChar;
  obj->handle = -1;
  FileViewerP_reset(obj.get(), 0);

  std::string literal = text;
  content.value.kind = VK_STRING;
  content.value.value.text = literal.data();
  std::string scanned = text;
  FileViewerP_parseText(obj.get(), scanned.data());
  checkLines(obj.get());
  FileViewerP_fillFromText(obj.get(), scanned.c_str());
  FileViewerP_drawWrappedText(obj.get(), scanned.c_str());

  FileHandle w = RD_open("_FVfuzz", "w", 1);
  if (w < FS_RAM_FIRST) return 0;
  FS_fileWrite(bytes, static_cast<int32_t>(length), w);
  FS_close(w);
  char name[] = "_FVfuzz";
  obj->sourceName = name;
  content.value.kind = VK_FILE;
  content.value.value.text = name;
  FileViewerP_scanFile(obj.get(), name);
  checkLines(obj.get());
  obj->mode &= ~FV_MODE_WRAP;
  FileViewerP_drawFile(obj.get());
  FileViewerP_drawWrappedFile(obj.get());
  RD_deleteFile(name);
  return 0;
}
