#include "net/srvr_auth.h"

#include "core/config_record.h"

int SRVR_parseSetCookie(const char*) { return 0; }

int SRVR_parseAuthenticateHeaders(HttpReplyInfo*, const char*, int) { return 0; }

int SRVR_onAuthRequired(const char*, const char*, int) { return 0; }

int SRVR_digestAuthHeader(int, const char*) { return 0; }

const char* SRVR_cookieHeaderText() { return cfg.currentCookie; }
