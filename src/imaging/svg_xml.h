#pragma once
// The SVG decoder's own XML parser and the thin DOM layer over its tree. The
// whole text is parsed in one pass, in place; every node, list and copied text
// comes from the util heap and dies with its next reset.
#include <cstdint>

struct SvgXmlNode {
  int32_t type;  // 1 element; the root record 0, set to 9 by the SVG loader
  char* name;    // null while the document has no root tag
  char** attrs;  // name, value pairs, null after the last
  char* text;    // decoded character data, "" when none
  uint32_t offset;  // parent's text length when this element started
  SvgXmlNode* nextSameName;
  SvgXmlNode* nextTagGroup;
  SvgXmlNode* nextInOrder;
  SvgXmlNode* child;
  SvgXmlNode* parent;
  int16_t flags;  // SVG_XML_TEXT_COPIED
  uint32_t textLength;
  uint32_t textCapacity;  // bytes of the copied text, 0 while `text` points into the buffer
  SvgXmlNode* lastChild;     // tail of the `nextInOrder` chain
  SvgXmlNode* lastSameName;  // on the first of a name: tail of its `nextSameName` chain
};

constexpr int16_t SVG_XML_TEXT_COPIED = 0x40;

// Decoded text made of entity replacements beyond which a parse stops.
constexpr uint32_t SVG_XML_EXPANSION_LIMIT = 1u << 20;

struct SvgXmlDocument {
  SvgXmlNode root;
  SvgXmlNode* current;
  char* start;
  char** entities;  // name with ';', replacement; null-terminated
  char*** defaultAttrs;  // per element: name, then (attribute, default, marker) triples
  int16_t standalone;
  char error[128];
  uint32_t expanded;  // bytes produced from entity replacements so far
};

// Parses `length` bytes at `text` (modified in place, must outlive the tree).
// Never null unless the util heap cannot hold the root record; errors leave the
// tree built so far and the reason in `error`.
SvgXmlDocument* SVG_xmlParse(char* text, uint32_t length);
const char* SVG_xmlAttr(const SvgXmlNode* node, const char* name);
SvgXmlNode* SVG_xmlChild(const SvgXmlNode* node, const char* name);
// True when the node's document declares default attributes for its name.
bool SVG_xmlHasDeclaredAttrs(const SvgXmlNode* node);

// UTF-16 input (by its byte-order mark) to a new UTF-8 buffer; null when it is
// not UTF-16 or memory is short. `length` becomes the new length.
char* SVG_xmlToUtf8(const char* text, uint32_t* length);

struct DomString {
  char* data;
  uint32_t length;
};
struct DomNode {
  SvgXmlNode* node;
};
struct DomNodeList {
  DomNode** items;
  uint32_t count;
};

// Results of the DOM calls.
constexpr int32_t DOM_OK = 0;
constexpr int32_t DOM_NO_MEMORY = 2;

int32_t SVG_domStringCreate(const char* text, uint32_t length, DomString** out);
int32_t SVG_domStringEqual(const DomString* a, const DomString* b);
int32_t SVG_domWrapNode(SvgXmlNode* node, DomNode** out);
int32_t dom_element_get_attribute(const DomNode* element, const DomString* name, DomString** out);
int32_t SVG_domNodeName(const DomNode* node, DomString** out);
int32_t SVG_domNodeType(const DomNode* node, int32_t* out);
int32_t SVG_domElementsByTagName(const DomNode* element, const DomString* name, DomNodeList** out);
void SVG_domLower(char* text);
