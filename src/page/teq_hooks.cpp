/*
 * Keeps the table of functions through which page code reaches other subsystems, filled with
 * defaults so that a call works before an owner has put its own function in. Several defaults do
 * nothing or answer that nothing is available. The page size is really kept, in defaultPage, which
 * the setter and both getters share.
 */
#include "page/teq_hooks.h"

#include <cstring>

#include "core/heap.h"

namespace {

struct DefaultPage {
  int16_t width = 0;
  int16_t height = 0;
};
DefaultPage defaultPage;

void noBackground(ColorRef) {}
void keepPageSize(int16_t w, int16_t h) {
  defaultPage.width = w;
  defaultPage.height = h;
}
int16_t keptWidth() { return defaultPage.width; }
int16_t keptHeight() { return defaultPage.height; }

FontEntry* heapFont(const char* name, int style, int size) {
  auto* entry = static_cast<FontEntry*>(MU_allocHeap1(sizeof(FontEntry)));
  if (entry == nullptr) return nullptr;
  entry->size = static_cast<int16_t>(size);
  entry->style = static_cast<int16_t>(style);
  // strncpy never writes the last byte here, so a shortened name is terminated only because heap 1
  // hands out zeroed memory.
  std::strncpy(entry->name, name != nullptr ? name : "", sizeof entry->name - 1);
  return entry;
}

bool noClient(int*, int*) { return false; }
bool notFullScreen() { return false; }
void defaultScreen(int* w, int* h) { *w = 1024, *h = 768; }

void noRegisterPageName(char*, size_t, int) {}
void noRegisterName(const char*) {}
void noEmbeddedRefs(const char*, const char*, void (*)(const char*, int)) {}
bool notOwnController() { return false; }
int noSymbol(const char*) { return -1; }
const char* noImageMapping(const char*) { return nullptr; }
void keypadAtOrigin(int16_t* x, int16_t* y) { *x = 0, *y = 0; }
int pageNotFound(const char*) { return 404; }
const char* defaultMessageBoxPage() { return "MsgBox.teq"; }
TeqObject* noRectangle(int16_t, int16_t, int16_t, int16_t, ColorRef, ColorRef) { return nullptr; }

// Entries match the slots by position, so their order has to follow the members of TeqHooks; two
// swapped functions of the same type would still compile.
constexpr TeqHooks defaults{noBackground,     keepPageSize,      keptWidth,         keptHeight,
                            heapFont,         noClient,          notFullScreen,     defaultScreen,
                            noRegisterPageName, noRegisterName,  noEmbeddedRefs,    notOwnController,
                            noSymbol,         noImageMapping,    keypadAtOrigin,    pageNotFound,
                            defaultMessageBoxPage, noRectangle};

}  // namespace

namespace teq_detail {
TeqHooks hooks = defaults;
}
using teq_detail::hooks;

void TEQ_resetHooks() {
  hooks = defaults;
  defaultPage = DefaultPage{};
}
