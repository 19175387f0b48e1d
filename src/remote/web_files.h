#pragma once
// Static files of the built-in web server: the request path made safe, the
// program's own files kept back, and the file served from the RAM disk or the
// HMI folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/web_connection.h"

// Seconds of "Cache-Control: max-age" for static files (no setting changes it).
constexpr int32_t WEB_STATIC_MAX_AGE = 0;

// The name served for an empty path or a folder path ("index.html").
const char* WEB_defaultDocument();
void WEB_setDefaultDocument(const char* name);

// The file that follows a reply (`bodyFile`): its next bytes (at most `count`),
// 0 when all were given, -1 when the file ended before its length or the RAM disk
// took its content back (the promised length cannot be kept).
int64_t WEB_nextFileBytes(WebConnection& c, char* buffer, int64_t count);
// Fills the output's free room from that file; false (and `error` set) when the
// file ended before its length.
bool WEB_fillFromFile(WebConnection& c);
// Sends the rest of that file through the output, then ends it.
void WEB_sendFileBody(WebConnection& c);
// Closes that file, sent or not, and logs a send that took long.
void WEB_endFileBody(WebConnection& c);

// Opens the file a client names (a form page): the RAM disk first, then the HMI
// folder (never a client's upload); false for a name the client may not have
// (WEB_clientFileName) and for a missing or non-regular file.
bool WEB_openServedFile(const std::string& name, WebFile* out);
// True when the HMI folder holds a file (not a folder) of that normalised name: GET
// serves it before any upload of the name.
bool WEB_isFolderFile(const std::string& normalised);
// Reads from an open file: bytes read, 0 at the end.
int64_t WEB_readServedFile(WebFile& file, char* buffer, int64_t count);
void WEB_closeServedFile(WebFile& file);
// The head of a 200 reply for a body of `size` bytes starting with `head`
// (`headBytes` of them): type and charset by the path, gzip, length, caching.
void WEB_writeFileHeader(WebConnection& c, const unsigned char* head, int64_t headBytes, int64_t size);

// Serves `path`: decoded once, resolved by WEB_clientFileName (never cut to another
// name), redirected when it names a folder; 404 for anything missing or refused. A
// client's upload serves a name neither the program's RAM-disk files nor the folder
// hold, and only when the request named it itself: not a default document, not a
// request with a query (`value`). The head goes to the output; the file is left in
// `bodyFile` for the sender.
void WEB_serveFile(WebConnection& c);

// The request path as a name below the document folder: '\' as '/', "." and empty
// segments dropped, ".." taking back one segment; false when ".." would leave the
// folder. A trailing '/' is kept.
bool WEB_normalisePath(const std::string& path, std::string* out);
// True for a name the server never gives out: a segment beginning with '.', the
// RAM disk's spool files (the controller request files among them), or one of the
// program's own files.
bool WEB_isPrivateName(const std::string& normalised);
// The one rule for every name a client's request gives (GET, HEAD, form pages,
// ReadFile's list, DeleteFile, OrderValues' list, uploads), after the decoding its
// command does: the name normalised into `normalised`, or false when it holds a byte
// no file the server gives out can hold (control bytes and `*:?"<>|`), has a segment
// ending in '.' or a blank, leaves the folder, or is private (WEB_isPrivateName).
bool WEB_clientFileName(std::string_view name, std::string* normalised);
// A target the "bauthlog_" redirect may name: a relative path without control
// bytes, "//" or a scheme.
bool WEB_isSafeRedirect(const char* target);

// Forgets what the file module keeps between requests (the folder handle, the
// list of own files); the server calls it when it stops.
void WEB_resetFiles();
