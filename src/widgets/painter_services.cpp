/*
 * Holds the table through which painters reach services owned by other modules. Until an owner
 * fills a slot, most calls do nothing or answer "no"; the corner size and the lower-casing work
 * from the start. PAINTER_services hands out the live table by reference, so a slot written there
 * takes effect for the next call.
 */
#include "widgets/painter_services.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void noImage(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double) {}
void noImagePart(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double) {}
void noTransparent(int32_t) {}
int noImageSize(const char*, int32_t*, int32_t*) { return 0; }
void noUncache(const char*) {}
void noProcedures(TeqObject*, MPainter*, uint8_t, int32_t, int32_t, int32_t, int32_t) {}
void noShadow(int32_t, const ValueSource*, int32_t, int32_t, int32_t, int32_t) {}

// A quarter of the side without a value; "Npx" is a radius in pixels; any other
// number is a share of the side in percent of its half.
int32_t cornerOf(const ValueSource* value, int32_t size) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  // A side of 40 gives 10 here.
  if (text == nullptr || text[0] == '\0') return size >> 2;
  double p = std::strtod(text, nullptr);
  int32_t corner;
  // The result is a diameter, hence the doubling: "10px" gives 20. As a share, "25" on a side of
  // 40 gives 40 * 25 / 50 = 20. Either way the result is capped at the side, so "50px" on that
  // side gives 40.
  if (std::strstr(text, "px") != nullptr) {
    corner = static_cast<int32_t>(2 * p);
  } else {
    corner = static_cast<int32_t>(std::lround(size * p / 50.0));
  }
  return corner > size ? size : corner;
}

int notHeld(int16_t) { return 0; }
void noHitAreas(TeqObject*, MPainter*) {}
void lowerCase(char* name) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 may have.
  for (; *name != '\0'; ++name) *name = static_cast<char>(std::tolower(static_cast<unsigned char>(*name)));
}
bool auditOff() { return false; }
void noAudit(int16_t, const ObPoint*) {}

// The entries are matched by position, so their order must follow the members of the struct.
constexpr PainterServiceHooks kDefaults{noImage,    noTransparent, noImageSize, noUncache, noProcedures,
                                        noShadow,   cornerOf,      notHeld,     noHitAreas, lowerCase,
                                        auditOff, noAudit, noImagePart};
PainterServiceHooks hooks = kDefaults;

}  // namespace

PainterServiceHooks& PAINTER_services() { return hooks; }
void PAINTER_resetServices() { hooks = kDefaults; }
