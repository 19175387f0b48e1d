#pragma once
// Older generations of a log file of the program's own ("<path>.1" the newest), kept
// within the bounds of the program's log (LOG_KEPT_BYTES, LOG_GENERATIONS_MAX).
#include <string>

// Moves the file at `path` to the newest older generation, each older one one down,
// the oldest going past the bounds. Answers "" or why the file could not be kept.
std::string LOG_keepOlderGeneration(const std::string& path);
