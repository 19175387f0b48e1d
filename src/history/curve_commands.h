#pragma once
// Curve commands: a small text language that draws into a graph as it is read
// (ranges, grid steps, axis labels, colours, polylines, point series, arcs and
// texts), writes variables and includes further command texts. Texts come from
// ".crv" files, from values beginning "#!crv", from the values named by include
// commands and from the files of IG streams. Nothing of what was drawn is kept.
//
// Worker thread only: the interpreter state is one struct, reset by every graph
// draw, used by one graph at a time.
#include <cstdint>

#include "core/file_handle.h"
#include "page/teq_values.h"

struct IGraphicP;

// Includes through PPO, HTML and CONTAINER values stop this deep, and after this
// many in one text run however they nest: a value that includes itself several
// times would otherwise run that many to the power of the depth.
constexpr int32_t IG_MAX_VALUE_INCLUDES = 8;
constexpr int32_t IG_MAX_RUN_VALUE_INCLUDES = 256;

struct IgCurveState {
  int32_t pushedBack;   // one character handed back to the next read (0 none)
  int32_t escPending;   // the escape layer's own look-ahead
  uint8_t inFileInclude;
  uint8_t firstCommand;
  uint8_t delta;        // DELTA_FILE: the synchronised bitmap is not cleared
  uint8_t bitmapMode;   // set by the synchronised bitmap for one step
  int32_t valueDepth;   // value includes running
  int32_t valueIncludes;  // value includes of the outermost text run so far
  ColorRef lineColor;   // the graph's line and fill colour of this draw
  ColorRef fillColor;
};
IgCurveState& IG_curveState();
// At the start of every graph draw: the look-ahead goes, the graph's colours are noted.
void IG_resetCurveState(ColorRef lineColor, ColorRef fillColor);

// One command text being read: a file handle read in blocks, or a text.
struct IgInput {
  FileHandle handle = FS_INVALID_HANDLE;
  const char* text = nullptr;
  int32_t pos = 0, len = 0;
  char block[4096];
  int32_t blockPos = 0, blockLen = 0;
};

// The argument readers. A field ends at ';', a line end, a form feed, NUL or the
// end of input; "\;" keeps a ';'. Length, or -1 at the end of input.
int32_t IG_readField(IgInput& in, char* buffer, int32_t size);
// "%i" of up to 20 digits and '-': the value, 0 after '?', -1 for an empty
// argument; the character that ended it in *terminator ('#' is handed back).
int32_t IG_readInt(IgInput& in, int32_t* terminator);
// Up to 20 characters of a number: non-zero when one was read.
int32_t IG_readNumber(IgInput& in, double* value, int32_t* terminator);
// One command after its '#'.
void IG_parseCurveCommand(IGraphicP* graph, IgInput& in, int32_t letter);

// Runs a command file: from the RAM disk when the graph has an IG stream, else
// through FS_open. A file that cannot be opened shows its name in the graph.
void IG_openCurveFile(IGraphicP* graph, const char* name);
// Runs every command of the handle's input to its end; 0.
int32_t IG_runCurveCommands(IGraphicP* graph, FileHandle handle);
// The same over a text.
int32_t IG_runCurveText(IGraphicP* graph, const char* text);
// A "#!crv" value runs as commands (the live trace restarts) and answers null;
// any other value (possibly null) is answered for the live-value handling.
const char* IG_parseInlineCurve(IGraphicP* graph, int kind, const char* source);
// Runs the value of a PPO (1), language text (2) or container (5); answers the value.
const char* IG_runValueCommands(IGraphicP* graph, int kind, const char* name);
