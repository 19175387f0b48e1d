#pragma once
// Starting a URL (page change of kind 1): the project preload, which reads every
// page of a served project and fetches the pictures and side files its pages name
// before the first page shows; otherwise the start URL with the redundant systems
// as fallbacks. Also the switch between two redundant CoDeSys V2 systems, run by
// every main cycle. Main worker thread.
#include <cstdint>

#include "core/linked_list.h"
#include "page/mpainter.h"

// A redundancy decision falls once the page's period times the cycles since the
// last one exceeds this many milliseconds.
constexpr uint32_t VM_REDUNDANCY_DECISION_MS = 5000;

// The page change of kind 1 with teq_cache 2: the loader's result (1: the page run goes on).
int32_t VM_preloadProject();
// The page change of kind 1 otherwise: the last loader result.
int32_t VM_loadWithFallback();
// Once per main cycle of a CoDeSys V2 page with redundant systems.
void VM_redundancySwitch();
// Adds the pages and files a painter names to the preload lists (while a preload
// runs): how many texts were new.
int32_t VM_collectActionFiles(const MPainter* painter, uint8_t withActions, uint8_t withRepaints);
// Appends a heap copy of text: 0, or -2 when memory is exhausted.
int32_t VM_listAddCopy(LinkedList* list, const char* text);
// -1 for a null or empty text or one the list holds already (case ignored); else VM_listAddCopy.
int32_t VM_listAddUnique(LinkedList* list, const char* text);
// 1 for a name ending in ".gif", ".jpg", ".jpeg", ".bmp" or ".png" (case ignored).
int32_t VM_isImageFile(const char* name);
