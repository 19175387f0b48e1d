#pragma once
// The ILR XML exchange and the remote library call of the built-in web server.
//
// The body is a `body` element with optional `delay` and `item_list_size`
// elements and items: `<i><n>NAME</n></i>` reads, `<n>NAME</n><v>VALUE</v>`
// writes. The reply of ILRReadValues and ILRWriteValues is the body itself with a
// `<v>` element after each read name; the library call answers the function's XML
// result. The body is read whole and parsed before anything is carried out: a
// body cut before "</body>" gets one 500 and writes nothing.
#include <cstddef>
#include <string>
#include <vector>

#include "remote/web_access.h"
#include "remote/web_connection.h"
#include "remote/web_vars.h"

constexpr int ILR_NAME_SIZE = 256;
constexpr int ILR_VALUE_SIZE = 4096;
// Parser states with a meaning for the caller.
constexpr int ILR_NAME_DONE = 19;
constexpr int ILR_PAIR_DONE = 29;
constexpr int ILR_BODY_END = 999;

struct IlrParser {
  int state;
  int length;  // characters of the current text
  char name[ILR_NAME_SIZE];
  char value[ILR_VALUE_SIZE];
  bool writeMode;  // ILRWriteValues: a name alone is no read
  int delay;
  WebConnection* connection;
  int spoolFile;  // RAM handle of the reply spool, -1 none
  int remaining;
  int itemListSize;
  int items;  // `<i>` elements seen
  char text[ILR_NAME_SIZE];  // digits of `delay` and `item_list_size`
  int textLength;
};
void WEB_ilrInit(IlrParser& p, bool writeMode);
// Advances the parser by one character.
void WEB_ilrParse(IlrParser& p, int ch);

// One parse of a whole body.
struct IlrRun {
  std::vector<WebVarOp> ops;         // reads and writes in order
  std::vector<size_t> readEnds;      // per op: for a read, the echo offset its <v> follows
  int handled = 0;                   // characters up to and including the end of "</body>"
  bool complete = false;             // "</body>" was reached
  int state = 0;                     // where the parse stopped
  int itemListSize = 0;
  int processed = 0;
  bool writes = false;
};
// Parses `body` (read mode unless `writeMode`); answers the characters handled,
// 0 when "</body>" was not reached.
int WEB_ilrExchange(const std::string& body, bool writeMode, IlrRun* run);
// ILRReadValues and ILRWriteValues: reads the body and answers; false when the
// caller owes the 500 (nothing was carried out then).
bool WEB_ilrReadValues(WebConnection& c, WebAccess& access, bool writeMode);
// LVLibService and LVService.
void WEB_cgiLibService(WebConnection& c, WebAccess& access);
// "200 OK" with the XML type; the Content-Length when it is 0 or more.
void WEB_writeXmlReplyHeader(WebConnection& c, long long contentLength);

// Entities in place: "&gt;", "&lt;", "&amp;", "&quot;", "&apos;" and numeric
// references (1..127 as a byte, above as UTF-8, above U+FFFF '?'); others stay.
void WEB_decodeXmlEntities(char* text);
// '&', '<' and '>' as entities, cut to `capacity` (with the terminator) at an
// entity's edge.
void WEB_encodeXmlEntities(char* text, size_t capacity);
