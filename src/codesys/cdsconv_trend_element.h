#pragma once
// The converted trend element: a CoDeSys V2 trend becomes the program's own trend
// graph bound to "@MACROActiveTrends.<n>", with its axes, grids, ticks and labels
// drawn as page objects, its property variables written at page open, and the
// buttons of its two symbol bars writing the trend engine's variables.
// Main worker thread only.
#include <cstdint>

#include "codesys/cdsconv_element.h"

struct TrendAxisStyle {
  char fontName[32];
  int16_t style;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  int16_t fontSize;
  CdsRgb fontColor;
  uint8_t gridLineType;
  uint8_t gridVisible;
  CdsRgb gridColor;
  uint8_t hasSymbolBar;
};

constexpr int32_t TREND_LIST_SIZE = 2048;

// The sections a trend element's keys are read in.
enum TrendSection : int32_t {
  TREND_SECTION_ELEMENT = 1,
  TREND_SECTION_TIME_AXIS = 2,
  TREND_SECTION_VALUE_AXIS = 3,
  TREND_SECTION_VARIABLE_INFO = 4,
  TREND_SECTION_TREND_VARIABLE = 5,
  TREND_SECTION_SLIDER_VARIABLE = 6,
};

// One per trend element, zero-filled from heap 3.
struct TrendElementRecord {
  int32_t section;
  int16_t x, y, w, h;
  uint8_t hasSlider;
  char curveVariable[128];
  char curveColor[13];
  uint8_t curveLineType;
  char listText[TREND_LIST_SIZE];
  int32_t curveCount;
  double valueStart, valueEnd;
  int32_t timeLength;  // milliseconds
  uint8_t hasTimeFormat, hasDateFormat;
  uint8_t adjustmentType, recordType;
  TrendAxisStyle timeAxis, valueAxis;
  uint8_t direction;
  uint8_t fileSystemDatabase;
  double valueLabelDivision, valueScaleDivision, valueSubdivision, valueLineDivision;
  int32_t timeLabelDivision, timeScaleDivision, timeSubdivision, timeLineDivision, accuracy;  // milliseconds
  TrendAxisStyle* axis;  // the style the axis keys go to
  uint16_t number;       // the session's trend number
};

// The element hooks of a trend: every start tag answers 0; texts answer 1 for the
// keys the conversion pass reads itself; "element" ends with 2 once written.
int32_t CDSCONV_trendStartElement(const char* tag);
int32_t CDSCONV_trendTextCallback(const char* element, const char* text);
int32_t CDSCONV_trendEndElement(const char* tag);
// Puts the three hooks into the parse state.
void CDSCONV_installTrendHooks();

// The record being read, null outside a trend element.
TrendElementRecord* CDSCONV_trendRecord();
