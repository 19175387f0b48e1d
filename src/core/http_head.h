#pragma once
// Header fields of an HTTP head, a reply's or a request's. A field is found only by its
// whole name at the start of a line, up to its colon: never inside another field's
// name ("X-Original-Content-Length") or value ("X-Info: content-length: 10").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Where one field stands in a head: offsets into it.
struct HeadField {
  size_t line;   // its line's start, where the name begins
  size_t value;  // its value, blanks and tabs behind the colon skipped
  size_t end;    // its line end: the line feed or the head's end, or a CR right before it
};

// The first field `name` (case ignored; given with its colon or without) on a line
// that starts at `from` or later. Line starts are the head's start and every byte
// behind a line feed; a bare CR starts no line. Nothing when there is none.
std::optional<HeadField> HEAD_findField(std::string_view head, std::string_view name, size_t from = 0);
// The value up to its line end, blanks at its end left out.
std::string_view HEAD_fieldText(std::string_view head, const HeadField& field);
// The value of the first field `name` of a terminated head (a pointer into it, running
// to the head's end), or null.
const char* HEAD_fieldValue(const char* head, const char* name);
// Why a field line of a head (one line, without the status line) is read alike by no two
// readers, or null: a folded line (it starts with a blank or a tab, the obsolete
// continuation of `fieldLine`, the last line before it that is not folded) or a blank or
// tab before the colon, which one reader takes for no field and one in between for the
// field without the blank, or a bare CR with text behind it, which ends the line for one
// reader and not for another. Only lines of the fields that frame or code a body or end
// the connection count (a folded line or the text behind a bare CR that reads as such a
// field too): another field read otherwise changes no body.
const char* HEAD_lineFault(std::string_view line, std::string_view fieldLine);
// Where the first such line of a head begins (its status line counts for a bare CR),
// or npos; `why` (when given) takes its reason.
size_t HEAD_faultyLine(std::string_view head, const char** why = nullptr);
// True when a field `name` on any of its lines lists `token` among its comma-separated
// values (case ignored), as "Connection: keep-alive, close" lists "close".
bool HEAD_listsToken(std::string_view head, std::string_view name, std::string_view token);
// Seconds since 1970 of an HTTP date (as cookies and Retry-After write it: "Thu, 01 Jan
// 1970 00:00:00 GMT", the older forms with '-' between its parts and a two-digit year, and
// "Thu Jan  1 00:00:00 1970"); -1 when it is none.
int64_t HEAD_dateSeconds(std::string_view text);
// The seconds a Retry-After value asks to be waited: its number of seconds (leading
// zeros, a number past int32 taken as the longest), or the time from `nowSeconds` to
// its date (any of the three date forms HTTP allows); 0 for a date past and for a value
// that is neither, which leave the wait to the caller.
int32_t HEAD_retryAfterSeconds(std::string_view value, int64_t nowSeconds);
