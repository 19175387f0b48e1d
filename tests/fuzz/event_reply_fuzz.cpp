// Arbitrary bytes as the event log's replies: the configuration reply, the listing of
// event files and the RAM events, read from a memory stream into an event list on
// fresh heaps. Only names with the period letter are listed, the list stays sorted
// with the RAM file last, and every event kept parsed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/file_handle.h"
#include "core/heap.h"
#include "fuzz_support.h"
#include "history/event_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096);
  (void)started;
  MU_clearHeap1();
  MU_clearHeap3();
  auto* ctx = static_cast<EventListCtx*>(MU_allocHeap1(sizeof(EventListCtx)));
  if (ctx == nullptr) return 0;
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->kind = 10;
  LL_init(&ctx->files);
  ctx->files.allocator = MU_allocHeap1;
  ctx->files.releaser = nullptr;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string config = text.substr(0, text.find('\n'));
  if (AEL_parseConfig(ctx, config.c_str()) == 0) ctx->periodLetter = 'D';
  if (ctx->folder != nullptr && ctx->folder[std::strlen(ctx->folder) - 1] != '/') __builtin_trap();
  FileHandle stream = FS_openMemoryStream(text.c_str());
  if (stream == 0) return 0;
  AEL_parseEventFileDir(ctx, stream);
  FS_close(stream);
  stream = FS_openMemoryStream(text.c_str());
  int32_t lines = 0;
  AEL_parseRamEvents(ctx, stream, &lines);
  FS_close(stream);
  const EventFile* previous = nullptr;
  for (ListNode* n = ctx->files.count > 0 ? ctx->files.head : nullptr; n != nullptr; n = n->next) {
    const auto* f = static_cast<const EventFile*>(n->data);
    if ((f->flags & EVF_RAM) == 0 && f->name[0] != ctx->periodLetter) __builtin_trap();
    if (previous != nullptr && std::strcmp(previous->name, f->name) > 0) __builtin_trap();
    previous = f;
  }
  if (ctx->ram != nullptr && ctx->ram->events.count != lines) __builtin_trap();
  return 0;
}
