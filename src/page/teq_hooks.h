#pragma once
// Services of later subsystems that the page-file reader, the painter factory and
// the page scale call. Each slot has a safe default; the owning subsystem puts
// its own function in at start-up.
#include <cstddef>
#include <cstdint>

#include "page/teq_values.h"

struct TeqObject;

struct TeqHooks {
  // ---- drawing layer ----
  // Sets the page background colour.
  void (*setBackgroundColor)(ColorRef color);
  // Sets the page size; the default keeps it for pageWidth/pageHeight.
  void (*setPageSize)(int16_t width, int16_t height);
  int16_t (*pageWidth)();
  int16_t (*pageHeight)();
  // Font cache: the shared entry of that face, style and pixel size; null when
  // none can be had. The default makes an entry on heap 1.
  FontEntry* (*getFont)(const char* name, int style, int size);

  // ---- window ----
  // The window's client size; false while it is not known.
  bool (*clientSize)(int* width, int* height);
  bool (*isFullScreen)();
  void (*screenSize)(int* width, int* height);

  // ---- process data ----
  // Registers a page variable by name (substitute: apply alias substitution).
  // The name is the page's own buffer, which takes `room` characters: the
  // registration replaces it in place by the controller address it stands for,
  // so that the page reads and writes the variable under that address.
  void (*registerPageName)(char* name, size_t room, int substitute);
  // Registers one variable by its plain name.
  void (*registerName)(const char* name);
  // Calls back once per embedded reference of text that begins with prefix,
  // with the name after the prefix and its length.
  void (*forEachEmbeddedRef)(const char* text, const char* prefix, void (*callback)(const char* name, int length));
  // True when the target is the family's own controller kind.
  bool (*targetIsOwnController)();
  // While symbol substitution is active: the length of the controller address
  // that the symbol table maps name to; -1 otherwise.
  int (*symbolAddressLength)(const char* name);
  // While image mapping is active: the HTML-tag table's text for name; null otherwise.
  const char* (*imageMapping)(const char* name);
  // Keypad position from the keypad variables.
  void (*keypadPosition)(int16_t* x, int16_t* y);

  // ---- view manager and painters ----
  // Opens and reads a page file by name (layer pages); 0 when read, else an error.
  int (*loadTeqFile)(const char* name);
  // File name of the message-box page.
  const char* (*messageBoxPage)();
  // Creates a filled rectangle object in code (dialog background); may answer null.
  TeqObject* (*createRectangle)(int16_t x, int16_t y, int16_t w, int16_t h, ColorRef fill, ColorRef line);
};

namespace teq_detail {
extern TeqHooks hooks;
}
inline TeqHooks& TEQ_hooks() { return teq_detail::hooks; }
// Back to the defaults (tests).
void TEQ_resetHooks();
