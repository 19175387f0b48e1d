#pragma once
// A page's writes of its data files (appends of records, overwrites such as a
// "Clear log") that meet another process's lock of the file: a spreadsheet or a
// share client holding a CSV for an hour, a backup tool's short locks. The worker
// never waits for them, and nothing a page wrote is held only in memory: what cannot
// be written now goes, in order, into a file of its own beside the data file,
// ".<name>.lumaview-<16 hex digits>.kept", appended as the data file would be, and
// is moved into the data file once the lock goes. A kept file is locked by the run
// that keeps it; one whose run is gone (a kill, a power cut) is taken over by the
// next run that writes into its folder or starts on its project, or by a run going
// on once it can be locked, and moved then. Where the folder takes no file the
// records are kept in memory instead.
//
// An overwrite ends what was kept for the file before it: those records are dropped
// with a line (they would only be overwritten), never written after it. A file's
// records are kept in pieces (files of their own), at most OS_KEPT_BYTES_MAX bytes
// in all; past it the oldest piece goes, with a line telling how many records and
// from when. The move into the data file goes a few megabytes a cycle, under the
// data file's lock, so no lock however long holds the worker up. A record is kept only while the volume has room
// to move all that is kept into the data file; past that it is dropped and counted.
// A kept file whose volume went away (a card pulled) is closed and begun anew.
#include <cstdint>
#include <string>
#include <string_view>

constexpr int64_t OS_KEPT_BYTES_MAX = int64_t{64} << 20;
// Where the folder takes no file (read-only), the records are kept in memory, at
// most this much a file, told when it begins and when the oldest go.
constexpr int64_t OS_KEPT_MEMORY_BYTES_MAX = int64_t{8} << 20;

enum class OsPageWrite {
  Written,  // in the file
  Kept,     // the file is held: kept beside it, written once it is free
  Failed,   // neither (errno set); the caller tells it
};

// Appends `content` to the page file at `path` (a program path, made when missing;
// a link the project's owner put there is followed), behind what is kept for it.
OsPageWrite OS_appendPageFile(const std::string& path, std::string_view content);
// Replaces the page file at `path` (or the file a link there leads to) with
// `content` whole. What was kept for it before ends.
OsPageWrite OS_replacePageFile(const std::string& path, std::string_view content);
// Each cycle: what is kept for files that are free now goes into them, in order.
void OS_writeKeptRecords();
// Kept files of runs that are gone, in the native `folder`: taken over, and written
// once their files are free. A folder is looked through when first met, then again
// every few seconds (one a cycle); one held when found is tried each cycle.
void OS_takeOverKeptRecords(const std::string& folder);
// At exit: each file still held is told with what is kept beside it.
void OS_tellKeptRecords();
// True for the name of a kept file (of any data file).
bool OS_isKeptRecordsName(std::string_view name);
// Forgets every kept file (closing them, the files stay) and what was told (tests).
void OS_resetKeptRecords();
