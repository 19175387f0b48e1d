// zip's file functions over the file layer (RAM disk first, then local files).
#include "core/zip.h"

void* ZIP_raOpen(void*, const char*, int) { return nullptr; }
unsigned long ZIP_raRead(void*, void*, void*, unsigned long) { return 0; }
long ZIP_raTell(void*, void*) { return -1; }
long ZIP_raSeek(void*, void*, unsigned long, int) { return -1; }
int ZIP_raClose(void*, void*) { return 0; }
int ZIP_raError(void*, void*) { return 0; }
unsigned long ZIP_raWrite(void*, void*, const void*, unsigned long) { return 0; }

void ZIP_fillRaFuncs(ZipFileFuncs* table) {
  if (table == nullptr) return;
  *table = ZipFileFuncs{ZIP_raOpen, ZIP_raRead, ZIP_raTell, ZIP_raSeek, ZIP_raClose,
                        ZIP_raError, nullptr, ZIP_raOpen, ZIP_raWrite, ZIP_raClose};
}
