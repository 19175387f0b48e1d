#pragma once
// Replies of the built-in web server: status lines, content types, the common
// headers and the short replies. Every reply is HTTP/1.0 with CR LF line ends.
#include <cstdint>

#include "remote/web_connection.h"

// "HTTP/1.0 200 OK" and the other lines of the table; null for any other status.
const char* WEB_statusText(int status);
// The Content-Type of a file by its extension (the text after the last '.', case
// ignored) or its path (".svg.gz", ".js.gz"); null when none is sent. `isText`
// tells whether a known charset is added.
const char* WEB_typeOfPath(const char* path, bool* isText);
// Writes the Content-Type line for `path` ("; charset=" and the charset for text
// types when one is known); nothing for an unknown type.
void WEB_contentType(WebConnection& c, const char* path, const char* charset);
// Server, Date, the no-cache pair, Connection and the session cookie.
void WEB_writeCommonHeaders(WebConnection& c);
void WEB_writeDateHeader(WebConnection& c);
// "Cache-Control: max-age=%d" for 0 or more, nothing for a negative age.
void WEB_writeCacheHeader(WebConnection& c, int32_t maxAge);

// The error reply of `status` (nothing when it is 1); a status without a line is
// reported and answered as 500.
void WEB_sendError(WebConnection& c);
// "Done." as text/plain.
void WEB_sendDone(WebConnection& c);
// "HTTP/1.0 100 Continue", sent at once.
void WEB_sendContinue(WebConnection& c);
// 301 to the last segment of `path` followed by '/'.
void WEB_redirectToFolder(WebConnection& c, const char* path);
// 301 to `target` as it is; the caller has checked it.
void WEB_redirectToFile(WebConnection& c, const char* target);
