#pragma once
// Every switch of the program-wide trace word. Each bit turns on the extra log
// lines of one module; they are written only while logging is on. Nothing in the
// program sets the word except the start-up, from the environment variable
// LUMAVIEW_TRACE (a number, e.g. 0x20).
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> traceFlags;

inline bool TRACE_on(uint32_t bit) { return (traceFlags.load(std::memory_order_relaxed) & bit) != 0; }

// Reads LUMAVIEW_TRACE into traceFlags; returns the value set.
uint32_t TRACE_initFromEnvironment();

namespace trace {
constexpr uint32_t DrawContext = 0x1;          // verbose drawing-context lines
constexpr uint32_t SkippedPress = 0x2;         // skipped pointer presses
constexpr uint32_t RedrawRange = 0x4;          // redraw ranges
constexpr uint32_t KeypadWrite = 0x8;          // keypad writes
constexpr uint32_t ButtonTrace = 0x10;         // button painter lines
constexpr uint32_t PageFileRead = 0x20;        // page-file reading
constexpr uint32_t CoCreate = 0x80;            // CO creation
constexpr uint32_t CoWrite = 0x100;            // CO writes
constexpr uint32_t TagTableAdd = 0x200;        // HTML-tag and language table additions
constexpr uint32_t ImageLoad = 0x400;          // image loading
constexpr uint32_t KeyEvents = 0x4000;         // key and edit-field events
constexpr uint32_t ImageLoadDetail = 0x8000;   // image loading, details
constexpr uint32_t ConverterStage = 0x10000;   // CoDeSys converter stage lines
constexpr uint32_t Cds3Paint = 0x40000;        // CoDeSys V3 paint commands
constexpr uint32_t HttpTrace = 0x80000;        // HTTP requests, cache hits, chunk sizes
constexpr uint32_t SvgTrace = 0x100000;        // SVG rasterizer
constexpr uint32_t AlarmWrite = 0x200000;      // alarm-list page-variable writes
constexpr uint32_t EventFileQuiet = 0x400000;  // suppress "Open File" of event-file reads
constexpr uint32_t AlarmPos = 0x800000;        // "Pos=" lines of numbered alarm blocks
}  // namespace trace
