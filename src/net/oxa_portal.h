#pragma once
// Login at the maker's remote-access portal before a "remote/" URL on it is
// started, so that the portal's session cookie goes with the following requests.
// Main worker thread.

// The given result when no portal user is configured; else 0 (not a portal URL or
// the login failed), 1 (logged in) or 3 (logged in, the alternative back end holds
// the session too).
int OXA_loginIfRemote(int result, const char* url);
// Logs in at the portal host ("host[:port]"), over TLS when `https`: 0 failed, 1 or 3.
int OXA_portalLogin(const char* host, bool https = false);
