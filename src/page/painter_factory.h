#pragma once
// The painter factory: reads the header of a painter record (element 23), finds
// its class by name or number and hands the stream to that class's loader; and
// the layer pages that a page names (element 27), loaded after the page.
#include <cstdint>

#include "page/object_table.h"
#include "page/teq_source.h"

// A class loader: creates one object from the current attributes and reads the
// class body. variant: 1 for XOvalP (the record has a common part), 8 or 13 for
// the polygon loader (polygon or polyline), else 0. The answer is not used.
using PainterLoader = int (*)(TeqSource& s, TeqAttrs* attrs, int variant);

// The loaders the class table refers to; the painter classes put theirs in.
enum PainterLoaderId {
  PL_XRectangleP,
  PL_XLineP,
  PL_IButtonP,
  PL_IBarGraphP,
  PL_TextFieldP,
  PL_EventP,
  PL_XOvalP,
  PL_XPolygoneP,
  PL_FileViewerP,
  PL_IGraphicP,
  PL_XDegradeVP,
  PL_DropDownListP,
  PL_DefaultTextP,
  PL_DefaultOvalP,
  PL_DefaultPolygoneP,
  PL_DefaultPolylineP,
  PL_IDegradeHP,
  PL_IDegradeVP,
  PL_COUNT
};

void TEQ_setPainterLoader(PainterLoaderId id, PainterLoader loader);
// No loaders (tests).
void TEQ_resetPainterLoaders();
// The class name of a class number (1-16), null outside the table.
const char* TEQ_className(int number);

// What a loader copies from the attributes: box, header value, colours, font,
// type code, line style and width; the attribute flags are ORed in.
void TEQ_applyAttributes(TeqObject* object, const TeqAttrs* attrs);

// Layer state of the page being completed.
struct TeqLayers {
  uint8_t nesting;       // background nesting level
  uint8_t layersLoaded;  // set while loading the foreground; cleared with the page
  char backgroundName[260];  // background page being read
};
TeqLayers& TEQ_layers();
void TEQ_resetLayers();

constexpr int TEQ_MAX_BACKGROUND_LEVEL = 10;

// Reads one painter record and creates its object; 0 when a loader ran, -1 otherwise.
int TEQ_loadPainter(TeqSource& s, TeqAttrs* attrs);
// Reads element 27.
void TEQ_readLayerRef(TeqSource& s);
// 0, the page loader's error, -1 for a name without ".teq", -8 beyond ten levels.
int TEQ_loadBackgroundChain();
// After a page file: background chain, foreground page, marked groups on top.
void TEQ_loadLayers();
