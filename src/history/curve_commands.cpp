/*
 * Interprets curve commands character by character and carries each one out at once: it draws,
 * sets ranges and axes, writes variables or runs an included text. runInput looks for a '#' and
 * hands the letter after it to IG_parseCurveCommand, whose handlers fetch their arguments through
 * IG_readInt, IG_readNumber and IG_readField. All of them read through next(), which puts the raw
 * bytes through the escape layer. Nested runs share one state, so runInput saves and restores the
 * look-ahead around itself. A reader that meets a '#' where an argument should be hands it back,
 * and the next command is found even after an incomplete one.
 */
#include "history/curve_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "draw/draw_image.h"
#include "draw/draw_prim.h"
#include "draw/draw_text.h"
#include "draw/gfx_color.h"
#include "history/igraphic.h"
#include "widgets/file_viewer.h"
#include "widgets/painter_common.h"

namespace {

IgCurveState state{};
constexpr int32_t kMaxArcRadius = 65536;
// The input that rawGetc reads, since its signature has no room for one. next() sets it around
// each call and restores the previous one.
IgInput* current = nullptr;

// The raw bytes of the input being read (the escape layer's reader).
int32_t rawGetc(int32_t) {
  IgInput& in = *current;
  // The cast keeps bytes from 128 up positive and so distinct from -1, the end of input. A text
  // takes precedence over a handle.
  if (in.text != nullptr) return in.pos < in.len ? static_cast<unsigned char>(in.text[in.pos++]) : -1;
  if (in.blockPos >= in.blockLen) {
    if (in.handle < 0) return -1;
    const int32_t n = FS_read(in.block, static_cast<int32_t>(sizeof in.block), in.handle);
    if (n <= 0) {
      // Only this input's copy of the handle is dropped; the opener still holds its own and closes
      // it.
      in.handle = FS_INVALID_HANDLE;  // the end: no further reads
      return -1;
    }
    in.blockPos = 0, in.blockLen = n;
  }
  return static_cast<unsigned char>(in.block[in.blockPos++]);
}

// The next character through the escape layer, or the one handed back.
int32_t next(IgInput& in) {
  // A character handed back has been through the escape layer already and must not pass it twice.
  // As 0 means "none", a NUL cannot be handed back, while -1 can.
  if (state.pushedBack != 0) {
    const int32_t c = state.pushedBack;
    state.pushedBack = 0;
    return c;
  }
  IgInput* saved = current;
  current = &in;
  const int32_t c = FileViewerP_readEscChar(0, rawGetc, &state.escPending);
  current = saved;
  return c;
}

// There is one slot: a second character handed back before the next read would replace the first.
void pushBack(int32_t c) { state.pushedBack = c; }

bool isBlank(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Skips blanks and single ';': the first character of the argument, or 0 when a
// second ';' in a row made it empty (that ';' is its terminator).
int32_t skipToArgument(IgInput& in, bool* empty) {
  *empty = false;
  bool semicolon = false;
  for (;;) {
    const int32_t c = next(in);
    if (c == ';') {
      if (semicolon) {
        *empty = true;
        return ';';
      }
      semicolon = true;
      continue;
    }
    if (isBlank(c)) {
      // A blank between two ';' starts the count again: ";;5" gives an empty argument and leaves
      // the 5 unread, while "; ;5" gives the 5.
      semicolon = false;
      continue;
    }
    return c;
  }
}

// Collects up to 20 characters that `accept` takes; the first other one is the
// terminator, consumed except for '#', which the next command needs.
int32_t collect(IgInput& in, char* out, bool (*accept)(int32_t), int32_t* terminator) {
  bool empty = false;
  int32_t c = skipToArgument(in, &empty);
  // Needs room for 21 bytes in out; the callers pass 24. After 20 characters the next one is read
  // as the terminator, whatever it is.
  int32_t n = 0;
  if (!empty)
    while (c >= 0 && accept(c) && n < 20) {
      out[n++] = static_cast<char>(c);
      c = next(in);
    }
  out[n] = '\0';
  if (c == '#') pushBack(c);
  *terminator = c;
  return n;
}

bool intChar(int32_t c) { return (c >= '0' && c <= '9') || c == '-'; }
bool numberChar(int32_t c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

// Reads characters until one of `letters`-like tests ends: the letter after any blanks and ';'.
int32_t letterAfterSeparators(IgInput& in) {
  // A '#' is returned but not handed back here; the callers do that themselves.
  int32_t c = next(in);
  while (c == ';' || c == ' ' || c == '\t') c = next(in);
  return c;
}

// The rest of a keyword after its first letter; a mismatch ends the command.
bool keyword(IgInput& in, const char* rest) {
  // The match is case-sensitive. After a mismatch runInput passes over the rest of the word up to
  // the next '#'.
  for (const char* p = rest; *p != '\0'; ++p) {
    const int32_t c = next(in);
    if (c != *p) {
      if (c == '#') pushBack(c);
      return false;
    }
  }
  return true;
}

bool readPoint(IgInput& in, double* x, double* y, int32_t* terminator) {
  // When x cannot be read, y is not tried, so a '#' handed back by the first read stays for
  // runInput.
  return IG_readNumber(in, x, terminator) != 0 && IG_readNumber(in, y, terminator) != 0;
}

void polyline(IGraphicP* g, IgInput& in) {
  int32_t terminator = 0;
  const int32_t count = IG_readInt(in, &terminator);
  // IG_readInt gives 0 for '?', so the terminator has to be looked at before the count is
  // rejected. With '?' the line goes on until no further point can be read.
  const bool unknown = terminator == '?';
  if (!unknown && count < 1) return;
  double x0, y0;
  if (!readPoint(in, &x0, &y0, &terminator)) return;
  // A count of n points makes n - 1 segments; a count of 1 reads its point and draws nothing.
  for (int32_t i = 1; unknown || i < count; ++i) {
    double x, y;
    if (!readPoint(in, &x, &y, &terminator)) break;
    IG_drawSegment(g, x0, y0, x, y);
    x0 = x, y0 = y;
  }
}

void points(IGraphicP* g, IgInput& in) {
  bool empty = false;
  // An 'l' as the first character asks for a stem from each point to y = 0. Any other character
  // already belongs to the first x value and goes back.
  const int32_t c = skipToArgument(in, &empty);
  bool stems = false;
  if (c == 'l')
    stems = true;
  else if (!empty)
    pushBack(c);
  else
    return;
  for (;;) {
    double x, y;
    int32_t terminator;
    if (!readPoint(in, &x, &y, &terminator)) break;
    IG_drawMarker(g, x, y);
    if (stems) IG_drawSegment(g, x, y, x, 0);
  }
}

void arc(IGraphicP* g, IgInput& in) {
  next(in);  // the separator
  // Centre x and y, radius, start angle, sweep. An empty x or y leaves its 0, but the last three
  // must be present.
  double v[5] = {};
  int32_t terminator;
  IG_readNumber(in, &v[0], &terminator);
  IG_readNumber(in, &v[1], &terminator);
  for (int i = 2; i < 5; ++i)
    if (IG_readNumber(in, &v[i], &terminator) == 0) return;
  const IgDrawState& d = IG_drawState();
  if (d.lineStyle == LINE_STYLE_NONE || d.lineWidth < 1) return;
  // The radius is given in units of the y axis and scaled to pixels by it alone, so the arc stays
  // round when the two axes differ in scale.
  const double r = g->yScale * v[2];
  // Checked before the conversions below: clamp passes a NaN through, and casting one to an
  // integer is undefined.
  if (!std::isfinite(r) || !std::isfinite(v[3]) || !std::isfinite(v[4])) return;
  int32_t cx, cy;
  IG_toPixel(g, v[0], v[1], &cx, &cy);
  // More than a turn draws the same circle, and no screen is wider than the radius
  // limit: both held, so that a stray number cannot keep the stroke turning.
  const auto radius = static_cast<int32_t>(std::clamp(r, 0.0, double{kMaxArcRadius}));
  // fmod drops whole turns and keeps the sign: 725 becomes 5 and -400 becomes -40.
  const auto start = static_cast<float>(std::fmod(v[3], 360.0));
  const auto sweep = static_cast<float>(std::clamp(v[4], -360.0, 360.0));
  GW_DrawArc(cx, cy, radius, start, sweep, d.curveColor, d.lineStyle, d.lineWidth);
}

void text(IGraphicP* g, IgInput& in) {
  next(in);  // the separator
  const int32_t mode = next(in);
  int32_t terminator;
  const int32_t x = IG_readInt(in, &terminator);
  const int32_t y = IG_readInt(in, &terminator);
  IgDrawState& d = IG_drawState();
  // A '#' right after y was handed back. Reading a field now would swallow the next command as
  // text.
  if (terminator == '#') return;  // no text: the next command follows
  if (IG_readField(in, d.text, sizeof d.text - 1) < 0) d.text[0] = '\0';
  if (mode == 'a' || mode == 'A') {
    // Mode 'a' takes x and y as pixels from the graph's top left corner, and the text box ends at
    // the graph's right edge.
    const int32_t px = g->header.x + x;
    DRAW_text(d.text, px, g->header.y + y, g->header.x + g->header.w - px, IG_lineHeight(g), 0, d.curveColor);
  } else if (mode == 'r' || mode == 'R') {
    IG_drawTextAt(g, x, y);
  }
  d.text[0] = '\0';
}

// Axis number and letter of "U" and "u": a digit, or a separator for axis 0.
bool axisOf(IgInput& in, int32_t* axis, int32_t* letter) {
  // "U1;x" gives axis 1 and "U;x" axis 0: in the second form the ';' read here is itself the
  // separator.
  int32_t c = next(in);
  *axis = 0;
  if (c >= '0' && c <= '9') {
    *axis = c - '0';
    c = next(in);  // the separator
  }
  *letter = letterAfterSeparators(in);
  if (*letter == '#') pushBack('#');
  return *letter == 'x' || *letter == 'y';
}

// A value axis now in use: the graph counts its axes up to three.
void countAxis(IGraphicP* g, int32_t axis) {
  // Axis 0 makes the count 1, axis 2 makes it 3, and axis 3 leaves it at 3, the most the two-bit
  // field in flags can hold. The count is raised here and not lowered.
  const int32_t wanted = std::min(axis + 1, 3);
  if (IG_ownAxes(g) >= wanted) return;
  g->flags = (g->flags & ~(3u << IG_AXES_SHIFT)) | (static_cast<uint32_t>(wanted) << IG_AXES_SHIFT);
  DATA_hooks().VM_requestRedraw();
}

void axisByRange(IGraphicP* g, IgInput& in) {
  int32_t n, letter, terminator;
  if (!axisOf(in, &n, &letter)) return;
  // The digit may be up to 9, and n indexes valueAxes below. For x the digit has no effect.
  if (letter == 'y' && n > 3) return;
  IgAxis& a = letter == 'x' ? g->xAxis : g->valueAxes[n];
  // The axis is emptied first, so a command without its numbers leaves a blank axis rather than
  // the old one.
  a = IgAxis{};
  double min = 0, max = 0;
  if (IG_readNumber(in, &min, &terminator) == 0 || IG_readNumber(in, &max, &terminator) == 0) return;
  if (terminator != '#') IG_readField(in, a.title, sizeof a.title - 1);
  a.min = min, a.max = max;
  const double grid = letter == 'x' ? g->xGridStep : g->yGridStep;
  const double span = letter == 'x' ? g->xSpan : g->ySpan;
  // The labels get the same share of their range as the grid has of the graph's span: grid 20,
  // span 100 and an axis from 0 to 50 give 20 / 100 * 50 = 10. Without a grid the step is a tenth
  // of the range, here 5.
  a.step = grid != 0 && span != 0 ? grid / span * (max - min) : (max - min) / 10;
  g->flags |= IG_FLAG_X_LABELS;
  if (letter == 'y') countAxis(g, n);
}

void axisByStep(IGraphicP* g, IgInput& in) {
  int32_t n, letter, terminator;
  if (!axisOf(in, &n, &letter)) return;
  if (letter == 'y' && n > 3) return;
  IgAxis& a = letter == 'x' ? g->xAxis : g->valueAxes[n];
  a = IgAxis{};
  if (next(in) == '#') return pushBack('#');  // the ';' before the title
  IG_readField(in, a.title, sizeof a.title - 1);
  double origin = 0, step = 0;
  if (IG_readNumber(in, &origin, &terminator) == 0 || IG_readNumber(in, &step, &terminator) == 0) return;
  a.min = origin, a.step = step, a.max = 10 * step;
  g->flags |= IG_FLAG_X_LABELS;
  if (letter == 'y') countAxis(g, n);
}

bool startsWithNoCase(const char* text, const char* prefix) {
  // A text shorter than the prefix fails at its NUL, so nothing behind it is read. tolower needs
  // the unsigned casts because a negative char is undefined for it.
  for (; *prefix != '\0'; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

void settings(const IGraphicP* g, IgInput& in) {
  if (next(in) != ';') return;
  char key[64];
  if (IG_readField(in, key, sizeof key - 1) < 0) return;
  IgDrawState& d = IG_drawState();
  if (startsWithNoCase(key, "Color")) {
    const char* which = key + 5;
    while (*which == ' ') ++which;
    char side[8] = {};
    if (*which == '\0') {  // "Color;f;..." as well as "Colorf;..."
      IG_readField(in, side, sizeof side - 1);
      which = side;
    }
    char colour[64];
    if (IG_readField(in, colour, sizeof colour - 1) < 0) return;
    ColorRef c = 0;
    uint8_t alpha = 255;
    // Other sides than 'f' have their colour field read and then ignored. An unreadable colour
    // keeps the current one.
    if ((*which == 'f' || *which == 'F') && GFX_parseColor(colour, &c, &alpha) != 0) d.curveColor = c;
  } else if (startsWithNoCase(key, "LineAttr")) {
    int32_t terminator;
    const int32_t style = IG_readInt(in, &terminator);
    const int32_t width = IG_readInt(in, &terminator);
    d.lineStyle = style;
    // A pen wider than its graph paints no more of it, only costs more.
    d.lineWidth = std::min(width, std::max<int32_t>({g->header.w, g->header.h, 1}));
  } else if (startsWithNoCase(key, "PPO") || startsWithNoCase(key, "CONTAINER")) {
    const bool ppo = startsWithNoCase(key, "PPO");
    if (IG_readField(in, d.text, sizeof d.text - 1) < 0) return d.text[0] = '\0', void();
    char* equals = std::strchr(d.text, '=');
    // The text is split in place at the first '=': "a=b=c" writes "b=c" to a. Without an '='
    // nothing is written.
    if (equals != nullptr) {
      *equals = '\0';
      if (ppo) {
        PPO_setValue(d.text, equals + 1, 256);
      } else {
        // A container name may stand for another one; if it does not resolve, it is used as
        // written.
        const char* name = VAL_resolveName(d.text);
        CO_setValue(name != nullptr ? name : d.text, equals + 1);
      }
    }
    d.text[0] = '\0';
  }
}

void include(IGraphicP* g, IgInput& in, int kind) {
  // Names of up to 255 characters; a byte more tells a longer one, which cut would
  // include another file or variable.
  constexpr int32_t kNameMax = 255;
  char name[kNameMax + 2];
  if (next(in) != ';') return;
  const int32_t length = IG_readField(in, name, kNameMax + 1);
  if (length < 0) return;
  if (length > kNameMax) {
    LOG_print(0, "Curve include: name too long: \"%s\"\n", LOG_excerpt(name).c_str());
    return;
  }
  if (kind == VK_FILE) {
    // A file included by "FILE" cannot include a further file, which rules out endless recursion.
    // The flag also tells runInput that this run continues the outer one.
    if (state.inFileInclude != 0) return;
    state.inFileInclude = 1;
    IG_openCurveFile(g, name);
    state.inFileInclude = 0;
    return;
  }
  IG_runValueCommands(g, kind, name);
}

void clearSyncImage(IGraphicP* g) {
  auto* image = static_cast<ImageEntry*>(g->syncImage);
  if (image != nullptr && image->bitmap && image->width != 0 && image->height != 0)
    GW_FillRect(0, 0, image->width, image->height, state.fillColor);
}

void runInput(IGraphicP* g, IgInput& in) {
  // An include starts with its own look-ahead; the includer's comes back after it.
  const int32_t pushedBack = state.pushedBack, escPending = state.escPending;
  state.pushedBack = 0, state.escPending = 0;
  // A file include goes on with the outer run's firstCommand and delta. The include count starts
  // again only in an outermost run; a value run inside has a depth above 0 and adds to the running
  // total.
  if (state.inFileInclude == 0) {
    state.firstCommand = 1;
    state.delta = 0;
    if (state.valueDepth == 0) state.valueIncludes = 0;
  }
  for (;;) {
    int32_t c = next(in);
    if (c < 0) break;
    // Text outside a command, including what a malformed one left unread, is passed over.
    if (c != '#') continue;
    c = next(in);
    if (c < 0) break;
    // Two '#' in a row are dropped as a pair, so a command after them needs its own '#'.
    if (c == '#') continue;
    // The synchronised bitmap starts blank unless its first command is DELTA_FILE;
    // cleared before any other first command, so that command's drawing stays.
    const bool first = state.firstCommand != 0 && state.bitmapMode != 0 && state.inFileInclude == 0;
    state.firstCommand = 0;
    if (first && c != 'D') clearSyncImage(g);
    IG_parseCurveCommand(g, in, c);
    // The letter 'D' alone does not show that the whole keyword follows. delta is set after all of
    // it matched, so the decision waits until the command was read.
    if (first && c == 'D' && state.delta == 0) clearSyncImage(g);
  }
  state.pushedBack = pushedBack, state.escPending = escPending;
}

}  // namespace

IgCurveState& IG_curveState() { return state; }

// bitmapMode is left as it is; firstCommand and delta are set by runInput at the start of a run
// that is no file include.
void IG_resetCurveState(ColorRef lineColor, ColorRef fillColor) {
  state.pushedBack = 0;
  state.escPending = 0;
  state.inFileInclude = 0;
  state.valueDepth = 0;
  state.valueIncludes = 0;
  state.lineColor = lineColor;
  state.fillColor = fillColor;
}

// size counts characters without the closing NUL, so the buffer must hold size + 1 bytes. Line
// ends before the field are skipped, blanks are kept, and a ';' at once gives an empty field of
// length 0.
int32_t IG_readField(IgInput& in, char* buffer, int32_t size) {
  int32_t c = next(in);
  while (c == '\n' || c == '\r' || c == '\f') c = next(in);
  if (c < 0) {
    buffer[0] = '\0';
    return -1;
  }
  int32_t n = 0;
  for (; c >= 0 && c != ';' && c != '\n' && c != '\r' && c != '\f' && c != 0; c = next(in)) {
    // A backslash protects a ';' or another backslash: "a\;b;" reads as "a;b". Before any other
    // character it stays in the text, and that character is handed back to be judged on its own.
    if (c == '\\') {
      const int32_t d = next(in);
      if (d == ';' || d == '\\')
        c = d;
      else if (d >= 0)
        pushBack(d);
    }
    // What does not fit is read and dropped, so the next field still begins in the right place.
    if (n < size) buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  return n;
}

int32_t IG_readInt(IgInput& in, int32_t* terminator) {
  char digits[24];
  const int32_t n = collect(in, digits, intChar, terminator);
  if (*terminator == '?') return 0;
  // An argument of "-1" gives the same result as an empty or unreadable one.
  int32_t value = -1;
  if (n == 0 || WNUM_scanIntAuto(digits, &value) == 0) return -1;
  return value;
}

int32_t IG_readNumber(IgInput& in, double* value, int32_t* terminator) {
  char digits[24];
  // With an empty argument *value keeps what the caller put there.
  if (collect(in, digits, numberChar, terminator) == 0) return 0;
  return WNUM_scanDouble(digits, value);
}

void IG_parseCurveCommand(IGraphicP* g, IgInput& in, int32_t letter) {
  int32_t terminator = 0;
  switch (letter) {
    case '!':
      // The comment runs to the line end, so a '#' inside it starts no command.
      for (int32_t c = next(in); c >= 0 && c != '\n'; c = next(in)) {
      }
      break;
    case 'D':
      if (keyword(in, "ELTA_FILE")) state.delta = 1;
      break;
    case 'F':
      if (keyword(in, "ILE")) include(g, in, VK_FILE);
      break;
    case 'P':
      if (keyword(in, "PO")) include(g, in, VK_PPO);
      break;
    case 'H':
      if (keyword(in, "TML")) include(g, in, VK_LANG);
      break;
    case 'C':
      if (keyword(in, "ONTAINER")) include(g, in, VK_CO);
      break;
    case 'S': settings(g, in); break;
    case 'r': {
      double* fields[4] = {&g->xMin, &g->xMax, &g->yMin, &g->yMax};
      int i = 0;
      for (; i < 4; ++i) {
        double v;
        if (IG_readNumber(in, &v, &terminator) == 0) break;
        *fields[i] = v;
      }
      // The setters run only when all four limits were read; a shorter list has already stored the
      // values it had.
      if (i == 4) {
        IG_setXRange(g, g->xMin, g->xMax);
        IG_setYRange(g, g->yMin, g->yMax);
      }
      break;
    }
    case 's': {
      const int32_t axis = letterAfterSeparators(in);
      if (axis == '#') return pushBack('#');
      // In "sx;10" the letter has been taken and this is the ';' before the step.
      next(in);  // the separator
      double step;
      if (IG_readNumber(in, &step, &terminator) == 0) break;
      if (axis == 'x') g->xGridStep = step;
      if (axis == 'y') g->yGridStep = step;
      break;
    }
    case 'q': {
      const int32_t c = letterAfterSeparators(in);
      if (c == 'h') g->flags |= IG_FLAG_X_AXIS_LINE;
      if (c == 'v') g->flags |= IG_FLAG_Y_AXIS_LINE;
      if (c == '#') pushBack('#');
      break;
    }
    case 'U': axisByRange(g, in); break;
    case 'u': axisByStep(g, in); break;
    case 'c': polyline(g, in); break;
    case 'd': points(g, in); break;
    case 'k': arc(g, in); break;
    case 't': text(g, in); break;
    default: break;
  }
}

// Reads to the end but leaves the handle open for the caller to close.
int32_t IG_runCurveCommands(IGraphicP* g, FileHandle handle) {
  IgInput in;
  in.handle = handle;
  runInput(g, in);
  return 0;
}

int32_t IG_runCurveText(IGraphicP* g, const char* text) {
  if (text == nullptr) return 0;
  // A copy: the commands may write the very variable that holds them.
  const std::string copy(text);
  IgInput in;
  in.text = copy.c_str();
  in.len = static_cast<int32_t>(copy.size());
  runInput(g, in);
  return 0;
}

void IG_openCurveFile(IGraphicP* g, const char* name) {
  if (name == nullptr) name = "";
  // Curve files are named by pages, controllers and the curve files they include.
  OsPageNames pageNames;
  const FileHandle h = g->igStream != nullptr ? RD_open(name, "r", 1) : FS_open(name, "rb");
  if (h <= 0) {
    const TeqObject& b = g->header;
    DRAW_text(name, b.x + 2, b.y + 2, b.w - 4, b.h - 4, DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER, state.lineColor);
    LOG_print(0, "File not found: \"%s\"\n", name);
    return;
  }
  IG_runCurveCommands(g, h);
  // Handles in the RAM range are closed by their own function, whichever of the two calls above
  // opened them.
  if (h >= FS_RAM_FIRST && h <= FS_RAM_LAST)
    FS_fileClose(h);
  else
    FS_close(h);
}

const char* IG_runValueCommands(IGraphicP* g, int kind, const char* name) {
  const char* value = VAL_getText(name, kind);
  if (value == nullptr) return nullptr;
  // The depth bounds one chain of includes, while the count below bounds the total when a text
  // includes several others. Past either limit the value is answered without being run.
  if (state.valueDepth >= IG_MAX_VALUE_INCLUDES) {
    LOG_print(0, "Curve include of \"%s\" too deep: stopped\n", name);
    return value;
  }
  if (state.valueIncludes >= IG_MAX_RUN_VALUE_INCLUDES) {
    // Said once per run.
    if (state.valueIncludes++ == IG_MAX_RUN_VALUE_INCLUDES)
      LOG_print(0, "Curve include of \"%s\" beyond %d includes: stopped\n", name, IG_MAX_RUN_VALUE_INCLUDES);
    return value;
  }
  ++state.valueIncludes;
  // The raised depth tells runInput that this run is nested, so it does not reset the include
  // count.
  ++state.valueDepth;
  IG_runCurveText(g, value);
  --state.valueDepth;
  return value;
}

const char* IG_parseInlineCurve(IGraphicP* g, int kind, const char* source) {
  const char* value = VAL_getText(source, kind);
  // The marker need not be cut off: "#!" is the comment command, so the parser skips the rest of
  // that line.
  if (value == nullptr || std::strncmp(value, "#!crv", 5) != 0) return value;
  g->xOffset = 0;
  g->lastLiveX = 0;
  g->lastLiveY = 0;
  IG_runCurveText(g, value);
  return nullptr;
}
