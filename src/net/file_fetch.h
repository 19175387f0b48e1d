#pragma once
// The page's own server files (the next page's file, the page's pictures) come
// through the transfer service across the worker's cycles, so that the page runs
// while they come: whoever needs one asks FETCH_coming, which starts its transfer
// and answers true until the file is whole or failed; the file layer's load then
// takes it from here (FETCH_take) instead of asking the server in one go. Bounded by
// the service's silence and pace, not by a total time.
//
// A picture's bytes are kept with the validators its server gave (ETag,
// Last-Modified): at the next visit it is asked for with them, and a 304 hands back
// the kept bytes, so an unchanged photo is fetched once. Main worker thread only.
#include <cstdint>
#include <string>

// Bytes kept for pictures at most; the ones used longest ago leave first.
constexpr int64_t FETCH_KEPT_MOST_BYTES = int64_t{64} << 20;
// A file that came and was not taken within this time (a picture named by a value
// that has changed since, a page change given up) is nobody's: a picture's bytes are
// kept as any taken, the others go. A redraw is asked for as soon as a file has come.
constexpr int64_t FETCH_UNTAKEN_MS = 30000;

// What a file is fetched for: a picture of the page shown (its bytes are kept for
// the next visit) or the file of the next page (its transfer goes before the page's).
enum class FetchFor { Picture, NextPage };
// True while the server file `name` (as the file layer is asked for it) is coming.
// False for a file the file layer reads as before (not the server's, in the RAM
// disk, a query, no engine that steps it) and once it is whole or has failed.
bool FETCH_coming(const char* name, FetchFor what);
// Once a cycle: steps the transfers under way; true when one ended (whole or failed).
bool FETCH_cycle();
// The file layer's load of `base` + `path`: 1 with the file written into the RAM disk
// as `ramName`, -1 when its transfer failed (lastReplyInfo.status tells how), 0 when
// it has not come here (the load asks the server itself).
int FETCH_take(const char* base, const char* path, const char* ramName);
// The validators of a reply head (ETag, Last-Modified) into the reply info.
struct HttpReplyInfo;
void FETCH_noteValidators(const std::string& head, HttpReplyInfo* info);
// Bytes kept and files known (tests).
int64_t FETCH_keptBytes();
int32_t FETCH_count();
// Forgets every file (tests; a new start page).
void FETCH_reset();
