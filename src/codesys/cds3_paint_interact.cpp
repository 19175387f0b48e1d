// The paint commands that do not simply draw: the edit box, text measurement,
// embedded browser controls showing pictures, page jumps and the commands the
// client reads and leaves alone.
#include <strings.h>

#include <cstring>

#include "codesys/cds3_paint_internal.h"
#include "codesys/cds3_session.h"
#include "core/codepage.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_prim.h"
#include "draw/gfx_font_cache.h"
#include "page/pointer_input.h"
#include "page/teq_values.h"
#include "page/view_state.h"
#include "widgets/text_field.h"

namespace {

// Handlers for the paint commands that change state or report back instead of drawing at once.
// Each one takes its fields off the record in order, including those it has no use for, because
// the shared consumed count and the next field depend on it. What they learn goes into the drawing
// state (edit box, native controls, announced measurement) and into the measures, which the
// session later sends to the controller as events. The entry text is also kept in two CO
// variables, the current text and the one first offered. Picture controls are only recorded by the
// commands; CDS3_drawNativeControls paints them.
constexpr int32_t kTextSize = 256;
constexpr char kWebBrowser[] = "_3S.NativeControls.Webbrowser";
constexpr char kNavigate[] = "_3S.NativeControls.Webbrowser.Navigate";
constexpr int32_t kEntryPassword = VK_PWCO;
constexpr int32_t kEntryText = VK_CO;

// The field holds its rectangle twice, so both copies move together; CDS3_clickEditBox takes its
// click point from the header copy.
void setBox(TextFieldObject* o, const DrawRect& box) {
  o->header.x = o->mpainter.x = box.x;
  o->header.y = o->mpainter.y = box.y;
  o->header.w = o->mpainter.w = box.w;
  o->header.h = o->mpainter.h = box.h;
}

// Fills only the field's own buffer, cut to TF_BUFFER_SIZE; callers set the CO variable beside it.
// Without a field or buffer it does nothing.
void setText(const char* text) {
  TextFieldObject* o = CDS3_drawing().editBox;
  if (o != nullptr && o->editBuffer != nullptr) STR_copy(o->editBuffer, text, TF_BUFFER_SIZE);
}

// A font of size 16 gives 19; with no font the height is 13.
int32_t lineHeight(const FontEntry* font) { return font != nullptr ? font->size + 3 : 13; }

// Compares the end of the text without regard to case: "A.PNG" counts, "a.png?x=1" does not. The
// length test keeps the pointer from going before the start of a text shorter than the extension.
bool imageTarget(const char* text) {
  const size_t n = std::strlen(text);
  for (const char* ext : {".jpg", ".jpeg", ".gif", ".png", ".svg"}) {
    const size_t e = std::strlen(ext);
    if (n >= e && strcasecmp(text + n - e, ext) == 0) return true;
  }
  return false;
}

}  // namespace

// CDS3_setEditBox sets the flag in mode 2 and CDS3_clickEditBox clears it after its mouse up, so
// it covers the simulated click.
bool CDS3_pointerSuppressed() { return CDS3_drawing().pointerSuppressed != 0; }

// ---------------------------------------------------------------- edit box

void CDS3_createEditBox() {
  Cds3Drawing& d = CDS3_drawing();
  CO_setValue("cds3_editbox", "");
  CO_setValue("cds3_editbox_org", "");
  // Made without place or size; CDS3_setEditBox gives it the box the controller sends. If this
  // fails the pointer stays null, and the functions below then keep only the CO variables up to
  // date.
  d.editBox = TF_createTextField(0, 0, "cds3_editbox", 0, 0);
  if (d.editBox == nullptr) LOG_error(0, "CDS3: the edit box could not be made\n");
}

// Opens the entry by simulating a press and release on the field, so the box must be set before
// the call.
void CDS3_clickEditBox() {
  Cds3Drawing& d = CDS3_drawing();
  TextFieldObject* o = d.editBox;
  if (o == nullptr) return;
  // The middle of the box: x 10 and width 100 give 60.
  const int16_t x = static_cast<int16_t>(o->header.x + o->header.w / 2);
  const int16_t y = static_cast<int16_t>(o->header.y + o->header.h / 2);
  MH_mouseDown(x, y, 0);
  MH_mouseUp(x, y, 0);
  d.pointerSuppressed = 0;
  // A new entry begins: while this is 0, closing the dialog can still make CDS3_onDialogViewClosed
  // send the text.
  if (Cds3Session* s = CDS3_session()) s->editTextSent = 0;
}

// Mode 1 opens the entry with a new text, mode 2 opens it again with the text first offered, and
// other modes empty and shrink it. In mode 1 a null box leaves the field where it is and a null
// text counts as empty.
void CDS3_setEditBox(int32_t mode, const DrawRect* box, int32_t entryKind, const char* text) {
  Cds3Drawing& d = CDS3_drawing();
  TextFieldObject* o = d.editBox;
  if (mode == 1) {
    const char* t = text != nullptr ? text : "";
    if (o != nullptr) {
      if (box != nullptr) setBox(o, *box);
      if (o->mpainter.repaints != nullptr) o->mpainter.repaints[0].value.kind = static_cast<uint8_t>(entryKind);
    }
    setText(t);
    CO_setValue("cds3_editbox", t);
    // The second copy stays untouched while the operator types, so that mode 2 can go back to it.
    CO_setValue("cds3_editbox_org", t);
    if (o != nullptr) CDS3_clickEditBox();
  } else if (mode == 2) {
    const char* original = CO_getValueIfExists("cds3_editbox_org");
    const char* t = original != nullptr ? original : "";
    setText(t);
    CO_setValue("cds3_editbox", t);
    if (o != nullptr) {
      // Must come before the click, which clears the flag again at its end.
      d.pointerSuppressed = 1;
      CDS3_clickEditBox();
    }
  } else {
    if (o != nullptr) setBox(o, DrawRect{0, 0, 0, 0});
    setText("");
    CO_setValue("cds3_editbox", "");
    CO_setValue("cds3_editbox_org", "");
  }
}

// Command 25 differs from the other ids by one more word at the end, which asks for password
// entry; for the others it must not be read.
void CDS3_cmdOpenEditControl(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  CDS3_readU16(r, consumed);
  CDS3_readU16(r, consumed);
  int32_t v[4];
  for (int32_t& value : v) value = static_cast<int16_t>(CDS3_readU16(r, consumed));
  CDS3_readU32(r, consumed);
  CDS3_readU16(r, consumed);
  char unused[kTextSize];
  // Decoded only to get past it: the word and the entry text that follow would otherwise be read
  // from the wrong place.
  CDS3_readText(r, consumed, false, unused, sizeof unused);
  CDS3_readU16(r, consumed);
  char text[kTextSize];
  CDS3_readText(r, consumed, false, text, sizeof text);
  const uint16_t password = id == 25 ? CDS3_readU16(r, consumed) : 0;
  // The preset text of a password entry is masked in the trace.
  if (CDS3_tracing()) LOG_print(0, "  %#.2x: OpenEditControl \"%s\"\n", id, password != 0 ? "***" : text);
  // The corners are signed and inclusive: left 10 and right 109 make a width of 100.
  const DrawRect box{static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2] - v[0] + 1),
                     static_cast<int16_t>(v[3] - v[1] + 1)};
  CDS3_setEditBox(1, &box, password != 0 ? kEntryPassword : kEntryText, text);
}

void CDS3_cmdEditBoxResponse(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint16_t response = CDS3_readU16(r, consumed);
  if (CDS3_tracing()) LOG_print(0, "  0x0c: EditBoxResponse %d\n", response);
  // Responses 0 and 2 end the entry; any other value brings it back with its original text.
  CDS3_setEditBox(response == 0 || response == 2 ? 0 : 2, nullptr, kEntryText, nullptr);
}

// ---------------------------------------------------------------- read and left alone

void CDS3_cmdTooltip(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  char text[kTextSize];
  // Command 15 carries the text as UTF-16, the other id as 8-bit.
  CDS3_readText(r, consumed, id == 15, text, sizeof text);
  const uint16_t x = CDS3_readU16(r, consumed), y = CDS3_readU16(r, consumed);
  CDS3_readU32(r, consumed);
  if (CDS3_tracing()) LOG_print(0, "  %#.2x: DrawTooltip %d %d \"%s\"\n", id, x, y, LOG_excerpt(text).c_str());
}

// Takes the program, its arguments and a trailing value off the record and starts nothing; the
// trace shows the program only.
void CDS3_cmdExecuteClientProgram(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  char program[kTextSize], arguments[kTextSize];
  CDS3_readText(r, consumed, false, program, sizeof program);
  CDS3_readText(r, consumed, false, arguments, sizeof arguments);
  CDS3_readU32(r, consumed);
  if (CDS3_tracing()) LOG_print(0, "  0x14: ExecuteClientProgram \"%s\" (not started)\n", LOG_excerpt(program).c_str());
}

void CDS3_cmdSetCursor(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint16_t cursor = CDS3_readU16(r, consumed);
  if (CDS3_tracing()) LOG_print(0, "  0x18: SetCursor %d\n", cursor);
}

void CDS3_cmdExecute(ByteBuffer* r, uint32_t, uint32_t size, uint32_t* consumed) {
  const uint16_t kind = CDS3_readU16(r, consumed);
  const uint16_t length = CDS3_readU16(r, consumed);
  char text[kTextSize];
  CDS3_readString8(r, consumed, text, length, sizeof text);
  // The second text is optional: after a first text of 5 bytes it is read only when the size is at
  // least 19. Its content is not used.
  if (size >= static_cast<uint32_t>(length) + 14) {
    char second[kTextSize];
    CDS3_readText(r, consumed, false, second, sizeof second);
  }
  if (CDS3_tracing()) LOG_print(0, "  0x11: Execute %d \"%s\"\n", kind, LOG_excerpt(text).c_str());
  // This can run while a reply is still being parsed. CDS3_startPageJump then holds the jump until
  // the exchange is over, and a later jump replaces one still waiting.
  if (kind == 4) CDS3_startPageJump(text);
}

void CDS3_cmdSetVisualizationName(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  char name[kTextSize];
  CDS3_readText(r, consumed, false, name, sizeof name);
  CO_setValue("@CURRENT_PAGE", name);
  if (CDS3_tracing()) LOG_print(0, "  0x25: SetVisualizationName \"%s\"\n", name);
}

// ---------------------------------------------------------------- native controls

void CDS3_cmdCreateNativeControl(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint32_t index = CDS3_readU32(r, consumed);
  char type[kTextSize];
  CDS3_readText(r, consumed, false, type, sizeof type);
  int16_t v[4];
  for (int16_t& value : v) value = static_cast<int16_t>(CDS3_readU16(r, consumed));
  // The index comes from the record, so it is checked before it selects a slot. Controls of other
  // types are read and forgotten.
  if (index < CDS3_NATIVE_CONTROLS && std::strcmp(type, kWebBrowser) == 0) {
    Cds3NativeControl& c = CDS3_drawing().native[index];
    // Back to defaults first, so that nothing of an earlier control under this index carries over.
    c = Cds3NativeControl{};
    c.x = v[0];
    c.y = v[1];
    c.width = v[2];
    c.height = v[3];
  }
}

// Walks a list of typed arguments and keeps just one thing: the picture a browser control is told
// to navigate to.
void CDS3_cmdCallNativeControl(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint32_t index = CDS3_readU32(r, consumed);
  CDS3_readU32(r, consumed);
  char method[kTextSize];
  CDS3_readText(r, consumed, false, method, sizeof method);
  const uint32_t flags = CDS3_readU32(r, consumed);
  const uint16_t count = CDS3_readU16(r, consumed);
  // The count is the record's own claim; the loop also ends once the buffer is used up.
  for (uint16_t i = 0; i < count && r->length < r->capacity; ++i) {
    const uint32_t type = CDS3_readU32(r, consumed);
    const uint32_t length = CDS3_readU32(r, consumed);
    char text[kTextSize] = {};
    switch (type) {
      // Numeric arguments are read only for their width: 1, 2, 4 or, as two halves, 8 bytes.
      case 0: case 1: case 2: case 6: case 10: CDS3_readU8(r, consumed); break;
      case 3: case 7: case 11: CDS3_readU16(r, consumed); break;
      case 4: case 8: case 12: case 14: CDS3_readU32(r, consumed); break;
      case 15: CDS3_readU32(r, consumed); CDS3_readU32(r, consumed); break;
      case 9: LOG_error(0, "CDS3: CallNativeControlCommand type LINT not supported"); break;
      case 5: case 13: LOG_error(0, "CDS3: CallNativeControlCommand type LWORD/ULINT not supported"); break;
      case 16: CDS3_readString8(r, consumed, text, length, sizeof text); break;
      case 17: CDS3_readString16(r, consumed, text, length, sizeof text); break;
      default: LOG_error(0, "CDS3: CallNativeControlCommand type not supported"); break;
    }
    // A target that is no picture leaves the earlier content in place; with several matching
    // arguments the last one stays.
    if ((type == 16 || type == 17) && index < CDS3_NATIVE_CONTROLS && std::strcmp(method, kNavigate) == 0 &&
        imageTarget(text))
      STR_copy(CDS3_drawing().native[index].content, text, CDS3_NATIVE_CONTENT_SIZE);
  }
  // With this bit set two more values follow the arguments.
  if ((flags & 2u) != 0) {
    CDS3_readU32(r, consumed);
    CDS3_readU32(r, consumed);
  }
}

void CDS3_cmdShowNativeControl(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint32_t index = CDS3_readU32(r, consumed);
  const uint32_t flags = CDS3_readU32(r, consumed);
  // Shown needs bit 0 set and bit 2 clear: flags 1 shows the control, 5 hides it.
  if (index < CDS3_NATIVE_CONTROLS) CDS3_drawing().native[index].visible = (flags & 1u) != 0 && (flags & 4u) == 0;
}

void CDS3_drawNativeControls() {
  DrawContext& c = DRAW_ctx();
  // The clip list left by the paint commands is set aside, as it must not cut these pictures, and
  // is put back after the loop.
  LinkedList* saved = c.clipList;
  c.clipList = nullptr;
  for (const Cds3NativeControl& n : CDS3_drawing().native) {
    if (!n.visible || n.content[0] == '\0') continue;
    int16_t size[2] = {0, 0};
    // The picture is drawn in its own size, not the control's; while no size is available it is
    // skipped.
    if (GW_GetImageSize(n.content, size) != 0) DRAW_image(n.content, n.x, n.y, size[0], size[1], 0, 0, 0, 0.0);
  }
  c.clipList = saved;
  c.clipPos = nullptr;
}

// ---------------------------------------------------------------- measurement

void CDS3_cmdStartMeasure(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  Cds3Drawing& d = CDS3_drawing();
  // Only the announcement is kept here, for CDS3_cmdEndMeasure to compare; results already
  // gathered are not touched.
  d.measureFlags = CDS3_readU32(r, consumed);
  d.measureCount = CDS3_readU32(r, consumed);
  if (CDS3_tracing()) {
    LOG_print(0, "flags: %d, ", static_cast<int32_t>(d.measureFlags));
    LOG_print(0, "count: %d\n", static_cast<int32_t>(d.measureCount));
  }
}

void CDS3_cmdMeasureString(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  char text[kTextSize];
  CDS3_readText(r, consumed, id == 34, text, sizeof text);
  // Selected before measuring, since the width depends on the font in the drawing layer.
  const FontEntry* font = CDS3_selectCurrentFont();
  const int32_t width = GW_TextWidth(text, DRAW_ctx().screenWidth, nullptr);
  Cds3Measures& m = CDS3_measures();
  // Each text takes two places, width then height, so an array of 8 values would hold 4 texts.
  // Further texts are dropped.
  if (m.textCount < static_cast<int32_t>(sizeof m.textSizes / sizeof m.textSizes[0] / 2)) {
    m.textSizes[2 * m.textCount] = static_cast<uint16_t>(width);
    m.textSizes[2 * m.textCount + 1] = static_cast<uint16_t>(lineHeight(font));
    ++m.textCount;
  }
}

// Results are the number of values that follow, the running width after each character, then the
// line height. Three characters 7 wide in a font of size 10 give 4, 7, 14, 21, 13.
void CDS3_cmdMeasureChars(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  // Static because of its size; each call overwrites the text of the one before.
  static char text[8192];
  CDS3_readText(r, consumed, id == 52, text, sizeof text);
  const FontEntry* font = CDS3_selectCurrentFont();
  Cds3Measures& m = CDS3_measures();
  const int32_t capacity = static_cast<int32_t>(sizeof m.charValues / sizeof m.charValues[0]);
  auto add = [&](int32_t value) {
    if (m.charCount < capacity) m.charValues[m.charCount++] = static_cast<uint16_t>(value);
  };
  // Each byte of an 8-bit text and each UTF-16 unit became one character here.
  auto step = [](const char* p) {
    int n = 0;
    CP_utf8Decode(p, &n);
    // At least one byte, so that the loops below move on even where decoding yields nothing.
    return n > 0 ? n : 1;
  };
  int32_t count = 0;
  for (const char* p = text; *p != '\0'; p += step(p)) ++count;
  // One width per character plus the line height.
  add(count + 1);
  int32_t sum = 0;
  for (const char* p = text; *p != '\0';) {
    const int n = step(p);
    char one[8] = {};
    // At most 7 of the 8 zeroed bytes are filled, which keeps the terminator.
    std::memcpy(one, p, static_cast<size_t>(n < 7 ? n : 7));
    sum += GW_TextWidth(one, 1 << 30, nullptr);
    add(sum);
    p += n;
  }
  add(lineHeight(font));
}

void CDS3_cmdEndMeasure(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  Cds3Drawing& d = CDS3_drawing();
  const uint32_t count = CDS3_readU32(r, consumed);
  // A differing count is only logged. The results stay in the measures, where the session finds
  // them by their counts and sends them.
  if (count != d.measureCount) LOG_error(0, "EndMeasureStringCommand() error.\n");
  d.measureFlags = d.measureCount = 0;
}
