#pragma once
// Cookies and HTTP authentication as the request engine and the response-head
// reader call them. For now the cookie header is the settings' cookie text and the
// challenges are not taken; the cookie jar and the Basic and Digest logins replace
// these.
#include "net/http_types.h"

// Number of cookies taken from the Set-Cookie headers of a head.
int SRVR_parseSetCookie(const char* head);
// Number of www- (or proxy-) authenticate challenges recorded in the info.
int SRVR_parseAuthenticateHeaders(HttpReplyInfo* info, const char* head, int proxy);
// 1 when a login challenge was published and parsed.
int SRVR_onAuthRequired(const char* hostText, const char* challengeLine, int isProxy);
// 1 when a Digest Authorization value was built for the method code and uri.
int SRVR_digestAuthHeader(int methodCode, const char* uri);
// The Cookie header text ("" for none).
const char* SRVR_cookieHeaderText();
