#pragma once
// The converter's current element: everything the conversion pass collects of
// one CoDeSys element before the page writer turns it into page objects, the
// saved states groups pass on, and the emission of its dynamic properties.
// Main worker thread only.
#include <cstdint>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"

// One token list per dynamic property, in this order.
enum CdsProperty : int32_t {
  CDS_PROP_OUTLINE_FILL_FLAGS,
  CDS_PROP_FRAME_FLAGS,
  CDS_PROP_FILL_FLAGS,
  CDS_PROP_FRAME_COLOR,
  CDS_PROP_FILL_COLOR,
  CDS_PROP_FRAME_COLOR_ALARM,
  CDS_PROP_FILL_COLOR_ALARM,
  CDS_PROP_TOGGLE_COLOR,
  CDS_PROP_TEXT_COLOR,
  CDS_PROP_LINE_WIDTH,
  CDS_PROP_X_OFFSET,
  CDS_PROP_Y_OFFSET,
  CDS_PROP_LEFT,
  CDS_PROP_RIGHT,
  CDS_PROP_TOP,
  CDS_PROP_BOTTOM,
  CDS_PROP_SCALE,
  CDS_PROP_ANGLE,
  CDS_PROP_ANGLE1,
  CDS_PROP_ANGLE2,
  CDS_PROP_FONT_NAME,
  CDS_PROP_FONT_FLAGS,
  CDS_PROP_FONT_HEIGHT,
  CDS_PROP_TEXT_FLAGS,
  CDS_PROP_DISABLE,
  CDS_PROP_HIDE,
  CDS_PROP_INPUT_MIN,
  CDS_PROP_INPUT_MAX,
  CDS_PROP_VAR_GAIN,
  CDS_PROP_VAR_OFFSET,
  CDS_PROP_TEXT_DISPLAY,
  CDS_PROP_LOWER_BOUND,
  CDS_PROP_UPPER_BOUND,
  CDS_PROPERTIES
};

// Style bits.
constexpr uint32_t CDS_STYLE_INTERIOR = 0x3;           // 1 filled
constexpr uint32_t CDS_STYLE_OUTLINE = 0xC;            // 1 outlined (as 0x4)
constexpr uint32_t CDS_STYLE_FONT_GIVEN = 1u << 4;
constexpr uint32_t CDS_STYLE_FONT_COLOR = 1u << 5;
constexpr uint32_t CDS_STYLE_FONT_WRITTEN = 1u << 6;
constexpr uint32_t CDS_STYLE_TRANSPARENT_BITMAP = 1u << 7;  // the transparency colour is the third colour
constexpr uint32_t CDS_STYLE_BUTTON = (1u << 8) | (1u << 20);
constexpr uint32_t CDS_STYLE_TEXT_OVER_SHAPE = 1u << 9;
constexpr uint32_t CDS_STYLE_TEXT_INPUT = 3u << 10;    // 1 normal, 2 hidden
constexpr uint32_t CDS_STYLE_INPUT_TYPE = 7u << 12;
constexpr uint32_t CDS_STYLE_BITMAP_MODE = 7u << 15;   // bits 15-17
constexpr uint32_t CDS_STYLE_BITMAP_FLAG = 1u << 18;
constexpr uint32_t CDS_STYLE_BITMAP = 1u << 19;
constexpr uint32_t CDS_STYLE_TEXT_DISPLAY = 1u << 22;
constexpr uint32_t CDS_STYLE_TRANSLATED = 1u << 23;
constexpr uint32_t CDS_STYLE_TABLE_CELL = 1u << 24;
constexpr uint32_t CDS_STYLE_ALWAYS_IN_VIEW = 1u << 25;
constexpr uint32_t CDS_STYLE_GRADIENT = 1u << 26;
constexpr uint32_t CDS_STYLE_NO_EDGE_COLORS = 3u << 27;

// Bitmap scaling modes in CDS_STYLE_BITMAP_MODE.
constexpr uint32_t CDS_BITMAP_ANISOTROPIC = 0;
constexpr uint32_t CDS_BITMAP_ISOTROPIC = 1;
constexpr uint32_t CDS_BITMAP_CLIP = 2;

// Shape kinds.
constexpr uint8_t CDS_SHAPE_RECTANGLE = 1;
constexpr uint8_t CDS_SHAPE_LINE = 2;
constexpr uint8_t CDS_SHAPE_BUTTON = 3;  // also bitmaps
constexpr uint8_t CDS_SHAPE_CIRCLE = 7;
constexpr uint8_t CDS_SHAPE_POLYGON = 8;
constexpr uint8_t CDS_SHAPE_POLYLINE = 13;
constexpr uint8_t CDS_SHAPE_BEZIER = 80;
constexpr uint8_t CDS_SHAPE_ROUND_RECT = 81;
constexpr uint8_t CDS_SHAPE_PIE = 82;

// Text kinds.
constexpr int32_t CDS_TEXT_NONE = 0;
constexpr int32_t CDS_TEXT_VARIABLE = 1;
constexpr int32_t CDS_TEXT_LANGUAGE_ID = 2;
constexpr int32_t CDS_TEXT_CONSTANT = 3;
constexpr int32_t CDS_TEXT_WITH_INPUT = 4;
constexpr int32_t CDS_TEXT_INTERNAL = 5;
constexpr int32_t CDS_TEXT_ENUM_TOGGLE = 33;

constexpr int32_t CDS_ELEMENT_TEXT_SIZE = 2048;
constexpr int32_t CDS_SAVED_STATES = 16;

struct CdsRgb {
  uint8_t red, green, blue;
};

struct CdsElement {
  int16_t x, y, width, height;  // -1 until set
  int16_t centerX, centerY;     // -1 not set
  CdsTokenList dynamics[CDS_PROPERTIES];
  CdsActionList actions;
  CdsPointList points;
  uint32_t style;
  int16_t lineWidth;
  uint8_t lineStyle;
  CdsRgb fillColor, frameColor, fontColor, fillColorAlarm, frameColorAlarm, transparencyColor;
  char fontName[32];
  uint16_t fontStyle;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  uint16_t fontHeight;
  uint8_t textAlignment;
  uint8_t id;
  uint32_t recordNumber;
  uint32_t dynamicIndex;
  uint32_t elementNumber;
  uint16_t groupDepth;
  uint8_t shapeKind;
  int32_t textKind, secondTextKind;
  char text[CDS_ELEMENT_TEXT_SIZE];
  int32_t textVariableType;  // -1 none
  char format[250];
  int32_t formatKind;
  char formatKey[32];
  char fileName[250];
  int32_t pointCount;
  char* inputDialogTitle;
  uint32_t accessMask;  // per user level 0-15: read-only bit, then no-access bit
  uint16_t cellNumber;
  int32_t textId;  // -1 none
  int32_t gradientAngle;
  char tooltip[250];
  CdsFrame* frame;
  // How a dynamic text is shown: by the variable (0), constant (1) or computed (2).
  uint8_t textDisplayMode;
  // Drop-downs and file viewers (the built-in dialogs write them; visualization
  // files have none): the entries, separated by the two characters "\n", held by
  // the writer of the element until it is emitted, and the variable that takes
  // the chosen entry's text or the chosen file line.
  const char* itemList;
  char selectVariable[250];
};

// How a dynamic text is shown (`textDisplayMode`).
constexpr uint8_t CDS_DISPLAY_VARIABLE = 0;
constexpr uint8_t CDS_DISPLAY_CONSTANT = 1;
constexpr uint8_t CDS_DISPLAY_COMPUTED = 2;

// The current element (in the work buffers); null outside a conversion.
CdsElement* CDSCONV_element();

void CDSCONV_resetElement(int fresh);
void CDSCONV_resetPageState();
void CDSCONV_saveElementState(int32_t depth);
void CDSCONV_restoreElementState(int32_t depth);
void CDSCONV_finishElementRecord();
void CDSCONV_emitDynamicShape(int flag);
void CDSCONV_emitGroupDynamics(CdsFrame* frame);
void CDSCONV_convertTextDisplay();
void CDSCONV_flattenBezier(CdsPointList* points);
// A painter of the converter holds fewer than 256 actions: true, with the log
// line, when n actions are too many for one.
bool CDSCONV_tooManyActions(int32_t n);
void CDSCONV_bezierPoint(CdsPointNode* result, const CdsPointNode* p0, const CdsPointNode* p1, const CdsPointNode* p2,
                         const CdsPointNode* p3, int32_t t);

struct CdsElementHooks {
  // 1 with an image's natural size; 0 while it is unknown.
  int (*imageSize)(const char* name, int32_t* width, int32_t* height);
};
CdsElementHooks& CDSCONV_elementHooks();
