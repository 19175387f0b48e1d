#pragma once
// Frames of a CoDeSys V2 visualization: one record per group or reference, with
// the rectangle its content is drawn into, the content's extent and the scale
// between them, built by the preparse (ParseXML mode 3) and met again in the same
// order by the conversion pass, which maps every point through the current frame.
// Main worker thread only.
#include <cstdint>

#include "codesys/cdsconv.h"

struct XmlReader;

// The group's dynamics lists, in this order.
enum CdsGroupDynamic : int32_t {
  CDS_GROUP_HIDE,
  CDS_GROUP_DISABLE,
  CDS_GROUP_X_OFFSET,
  CDS_GROUP_Y_OFFSET,
  CDS_GROUP_LEFT,
  CDS_GROUP_RIGHT,
  CDS_GROUP_TOP,
  CDS_GROUP_BOTTOM,
  CDS_GROUP_SCALE,
  CDS_GROUP_ANGLE,
  CDS_GROUP_DYNAMICS
};

// In heap 3, zero-filled.
struct CdsFrame {
  CdsFrame* parent;
  uint8_t scalingKind;  // 0 per axis, 1 isotropic (the smaller), 2 unscaled
  uint8_t showFrame;
  uint8_t clip;
  uint8_t actionsEmitted;
  int16_t index;
  int16_t x, y;
  int16_t width, height;
  int16_t centerX, centerY;
  int16_t extentX, extentY;
  uint16_t scaleX, scaleY;  // per mille
  uint32_t accessMask;
  CdsTokenList dynamics[CDS_GROUP_DYNAMICS];
};

struct CdsFrameNode {
  CdsFrame* frame;
  CdsFrameNode* next;
};

// What waits for the current frame element's end: nothing, a group, a reference
// whose file is still to be read, a master layer at depth 1 or deeper.
constexpr int8_t CDS_PENDING_NONE = -1;
constexpr int8_t CDS_PENDING_GROUP = 0;
constexpr int8_t CDS_PENDING_REFERENCE = 1;
constexpr int8_t CDS_PENDING_MASTER_TOP = 2;
constexpr int8_t CDS_PENDING_MASTER_DEEP = 3;

// A referenced visualization is not read beyond this many levels: every level
// holds a file open, and the file tables have 15 slots.
constexpr int32_t CDS_MAX_REFERENCE_DEPTH = 8;

// Element hooks a table element installs: the start hook gets the raw start tag,
// the text hook the element name and its text, the end hook the end-tag name.
// Start and text: 1 goes on with the preparse's own handling. End: 2 removes the
// three hooks and goes on, 0 stops, anything else goes on.
using CdsElementHook = int32_t (*)(const char* text);
using CdsElementTextHook = int32_t (*)(const char* element, const char* text);

struct CdsParseState {
  int32_t frameCount;
  CdsFrameNode* head;
  CdsFrameNode* tail;
  CdsFrame* current;
  CdsFrameNode* iterator;  // the conversion pass's last frame
  uint8_t iteratorStarted;
  int16_t depth;
  int8_t pendingKind;
  uint8_t elementEnded;
  uint8_t inFrameElement;
  uint8_t textOpen;  // the ring's current element is still open
  CdsTextList tables;
  CdsElementHook startHook;
  CdsElementTextHook textHook;
  CdsElementHook endHook;
  // The files being read, outermost first, by their tag prefix.
  const char* chain[CDS_MAX_REFERENCE_DEPTH + 1];
  int32_t chainLength;
  // Where each open frame element stands (reader and its nesting level), so that
  // a group with no elements inside still closes at its own end tag.
  const XmlReader* openReader[64];
  int32_t openLevel[64];
};

CdsParseState& CDSCONV_parseState();

void CDSCONV_resetParseState();
CdsFrame* CDSCONV_newFrame();
void CDSCONV_growFrameExtent(CdsFrame* frame, int16_t x, int16_t y);
void CDSCONV_computeFrameScale();
void CDSCONV_composeFrames();
CdsFrame* CDSCONV_nextFrame();
void CDSCONV_mapPoint(int16_t* x, int16_t* y, const CdsFrame* frame);
void CDSCONV_scaleX(int16_t* value, const CdsFrame* frame);
void CDSCONV_scaleY(int16_t* value, const CdsFrame* frame);

// 1 when `name` (a visualization file) may be read from the current chain: not
// already on it and not beyond the depth limit; otherwise one log line and 0.
int32_t CDSCONV_mayEnterReference(const char* name);

void CDSCONV_preparseStartElement(XmlReader* reader, const char* tag);
void CDSCONV_preparseText(XmlReader* reader, const char* text);
void CDSCONV_preparseEndElement(XmlReader* reader, const char* tag);

struct CdsFrameHooks {
  // An "alarm-table" or "array-table" element starts: installs the table's
  // element hooks into the parse state.
  void (*installTableHooks)(const char* kind);
};
CdsFrameHooks& CDSCONV_frameHooks();

// Registers the preparse as ParseXML mode 3 and the frame stages of a conversion.
void CDSCONV_wireFrames();
