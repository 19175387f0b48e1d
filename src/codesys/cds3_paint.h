#pragma once
// The V3 client's paint side: runs the paint buffers the session collects. Each
// buffer is a walk of records (size, command id, payload aligned to its own
// size), made twice: first the invalidated rectangles, then every command. The
// interpreter keeps the drawing state of the foreground and the background, the
// background's own picture (the V3 back buffer) and the rectangle lists that
// clip foreground drawing. Main worker thread only.
#include <cstdint>

#include "core/byte_buffer.h"
#include "core/linked_list.h"
#include "draw/draw_context.h"
#include "draw/draw_gradient_fill.h"

struct ImageEntry;
struct TextFieldObject;

struct Cds3DrawState {
  uint8_t fillEnabled;
  uint8_t lineStyle;  // drawing-layer line type; 5 no outline
  uint8_t lineWidth;
  uint8_t fillAlpha;
  uint8_t lineAlpha;
  uint8_t textAlpha;
  ColorRef fillColor;
  ColorRef lineColor;
  ColorRef textColor;
  FontEntry* font;
  GradientSpec gradient;  // kind GRADIENT_NONE: none
};

constexpr int32_t CDS3_NATIVE_CONTROLS = 10;
constexpr int32_t CDS3_NATIVE_CONTENT_SIZE = 128;

struct Cds3NativeControl {
  uint8_t visible;
  int16_t x, y, width, height;
  char content[CDS3_NATIVE_CONTENT_SIZE];
};

// What the paint commands keep for the session.
struct Cds3Drawing {
  uint8_t textsUtf8;
  uint8_t autoFontScaling;
  Cds3DrawState foregroundState;
  Cds3DrawState backgroundState;
  Cds3DrawState* currentState;
  LinkedList invalidRects;  // DrawRect entries on heap 3, one run
  LinkedList clipRects;
  uint8_t renderLocation;  // 0 foreground, 1 background
  uint8_t redirected;      // drawing goes into backBuffer
  ImageEntry* backBuffer;
  int16_t clipOriginX, clipOriginY;
  int16_t textOffset, previousTextOffset, textStartX, textEndX;
  uint32_t measureFlags;
  uint32_t measureCount;
  uint32_t lastUnknown;
  Cds3NativeControl native[CDS3_NATIVE_CONTROLS];
  TextFieldObject* editBox;
  uint8_t pointerSuppressed;
};

Cds3Drawing& CDS3_drawing();

// Fills the session's paint slot (the program's wiring).
void CDS3_installPaintInterpreter();

// ---- interpreter
void CDS3_runPaintCommands(ByteBuffer* reader, uint32_t size);
// The session's slot: a buffer in the server's byte order.
void CDS3_runPaintBuffer(const uint8_t* data, uint32_t size, uint8_t bigEndian);
// Readers: each aligns to its value's size counted from the record's start,
// reads, and advances the reader and the record's consumed count alike.
uint16_t CDS3_readU16(ByteBuffer* reader, uint32_t* consumed);
uint32_t CDS3_readU32(ByteBuffer* reader, uint32_t* consumed);
float CDS3_readFloat(ByteBuffer* reader, uint32_t* consumed);
ColorRef CDS3_readColor(ByteBuffer* reader, uint32_t* consumed, uint8_t* outAlpha);
uint8_t CDS3_readU8(ByteBuffer* reader, uint32_t* consumed);
// n bytes of 8-bit text (UTF-8 once the server said so, else through the code page).
void CDS3_readString8(ByteBuffer* reader, uint32_t* consumed, char* dest, uint32_t n, uint32_t destSize);
// n UTF-16 characters as UTF-8.
void CDS3_readString16(ByteBuffer* reader, uint32_t* consumed, char* dest, uint32_t n, uint32_t destSize);
// 1 added or already covered, 0 when heap 3 had no room.
int32_t CDS3_addRect(LinkedList* list, const DrawRect& rect);
void CDS3_collectInvalidRect(ByteBuffer* reader, uint32_t size, uint32_t* consumed);
// At the first view: both states reset, a back buffer of the page size in the
// view's background colour. 0, or -2 without memory.
int32_t CDS3_resetDrawingState();
// Copies a rectangle of the V3 back buffer into the screen's back buffer.
void CDS3_blitBackBuffer(int32_t x, int32_t y, int32_t w, int32_t h);
// Everything back to program start (tests).
void CDS3_resetDrawing();

// ---- drawing and images
void CDS3_drawButtonFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t pressed, int32_t bevel,
                          ColorRef colour, uint8_t alpha);
// At connect: reads "<application>.imagepoolcollection.csv"; 1, or 0 without the file.
int32_t CDS3_loadImagePool(int32_t preloadImages);
// The file name of the image named in `name` (lower case), or null.
const char* CDS3_findImage(const char* name);
const char* CDS3_findImageByScopedName(const char* name, int32_t prefixLength);
// The name buffer image lookups read (256 bytes).
char* CDS3_imageName();

// ---- interaction
// Made at the first view: the edit box and its two variables.
void CDS3_createEditBox();
// mode 0 reset, 1 open with the box, entry kind and text, 2 reopen with the server's text.
void CDS3_setEditBox(int32_t mode, const DrawRect* box, int32_t entryKind, const char* text);
void CDS3_clickEditBox();
bool CDS3_pointerSuppressed();
void CDS3_drawNativeControls();
