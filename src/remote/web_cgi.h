#pragma once
// The CGI commands of the built-in web server (GET under "cgi-bin/", each as ".exe"
// and ".cgi", names compared without regard to case) and every POST: server
// information, readVal, writeVal, ordered value lists read back as a file,
// DeleteFile, form pages, value writes, the ILR exchange, the library call and
// uploads into the RAM disk.
//
// A request is read whole before anything is carried out (an upload's body is
// written as it comes, and its file kept only once it is whole); changing requests pass
// the access rule (web_access.h) first, and the variables are reached through one
// hand-over to the worker per request (web_vars.h).
#include <cstddef>
#include <functional>
#include <string>

#include "remote/web_access.h"
#include "remote/web_connection.h"

// Bodies read whole: forms, ILR and library bodies.
constexpr int WEB_FORM_BODY_MAX = 3999;
constexpr int WEB_XML_BODY_MAX = 65536;

// A GET of "cgi-bin/<command>": the text after "cgi-bin/", with a '?' that follows.
void WEB_handleCgi(WebConnection& c, const char* command);
// Every POST; the request URI is in `token`.
void WEB_handlePost(WebConnection& c);

void WEB_cgiGetSrvInfo(WebConnection& c);
void WEB_cgiReadVal(WebConnection& c);
// separator '+' for ".exe", '=' for ".cgi".
void WEB_cgiWriteVal(WebConnection& c, WebAccess& access, char separator);
// Stores a client's ordered list; at most 64 lists are kept, the least recently
// used one going first.
void WEB_cgiOrderValues(WebConnection& c, WebAccess& access);
// Forgets the ordered lists kept (a new server, tests).
void WEB_resetClientLists();
// The lines "name=value\n" of the list that belongs to the file `name` (its name
// up to the first '.', then ".req"), given to `done` with the number of names, -1
// without the list, -2 when the worker did not take the reads in time.
using WebOrderedValuesDone = std::function<void(WebConnection& c, int names, const std::string& text)>;
void WEB_cgiReadOrderedValues(WebConnection& c, const char* name, WebOrderedValuesDone done);
// The body as form data into `token` (empty file name), or as the RAM file
// `fileName`, answered "Done." once the whole body is in it (an upload's body
// goes into the file as it comes); a refusal or failure is left in c.status.
void WEB_storePostBody(WebConnection& c, const char* fileName);
// True for a name uploads may not take: executables and scripts by extension.
bool WEB_isBlockedExtension(const char* fileName);

// Reads the whole body: Content-Length bytes, or to the end of the input when
// there is none; sends "100 Continue" first when the client waits for it. False
// when it is longer than `limit` or does not come in time.
bool WEB_collectBody(WebConnection& c, size_t limit, std::string* body);
// Refuses a POST whose body was not read yet: a small body is read and dropped so
// the connection can carry the client's next try, a large or awaited one closes it.
void WEB_refuseUnreadBody(WebConnection& c, WebAccess& access);
// A reply of the text/plain kind with `body` (none for HEAD).
void WEB_sendText(WebConnection& c, const std::string& body);
