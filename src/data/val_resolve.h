#pragma once
// The name resolver: names may embed references to other values, written as a
// delimiter ('#', '@' or '$'), a prefix, a name and the delimiter again
// ("Motor#CO_Nr#.Speed"). Value forms (HTML_, CO_, CSV_, PPO_) are replaced by a
// text, offset forms (HTMLOFFSET_, COFF_, CSVFF_, PPOFF_) by an integer that may be
// combined with a number and an operator written before the reference, and COP_
// takes a CO's integer (or a literal number) with arithmetic on both sides.
// Integer arithmetic wraps at 32 bits; division and remainder by 0 keep the left
// number.
//
// Results live in rings of ten 256-byte buffers: a resolved name stays valid until
// the second following resolution. Every result is cut to 255 bytes; a name that
// names a file is refused instead (VAL_resolveFileName).
#include <cstdint>

constexpr int VAL_TEXT_SIZE = 256;
// Substitutions one expansion step makes at most: a value whose text holds its own
// reference would otherwise expand without end.
constexpr int VAL_MAX_SUBSTITUTIONS = 64;

// Text of a reference's name into out (VAL_TEXT_SIZE bytes); 1 when found.
using ValTextCallback = int (*)(const char* name, char* out);

// Services of later modules; each default behaves as when the module is absent.
struct ValResolveHooks {
  // Language or tag text of a name ("HTML_" references); default: the name, 0.
  int (*htmlLookupRef)(const char* name, char* out);
};
ValResolveHooks& VAL_resolveHooks();

// All '#', '@' and '$' references but the PPO ones expanded; a name without any of
// the three characters is answered unchanged; null stays null.
const char* VAL_resolveName(const char* name);
// The same with the PPO references; null while registered PPOs have not yet been
// read successfully.
const char* VAL_resolveNameWithPpo(const char* name);
// A name that names a file, resolved as VAL_resolveNameWithPpo (or VAL_resolveName
// without `withPpo`): "" (logged once) when a step had to cut its text, as the cut
// would name another file; null as from the resolver.
const char* VAL_resolveFileName(const char* name, bool withPpo);
// "PPO_"/"PPOFF_" with '#', then '@', then "CSV_"/"CSVFF_" with '$'.
const char* VAL_expandPpoRefs(const char* name);
// One step: every value reference d + valuePrefix, then every offset reference
// d + offsetPrefix, each searched again from the start after a substitution.
const char* VAL_expandPrefix(char d, const char* offsetPrefix, ValTextCallback callback, const char* text,
                             const char* valuePrefix, int valuePrefixLength);
// Single substitutions into out (VAL_TEXT_SIZE bytes): 1 when a reference was replaced.
int VAL_substituteValueRef(char* out, const char* text, char d, const char* prefix, ValTextCallback callback);
int VAL_substituteOffsetRef(char* out, const char* text, char d, const char* prefix, ValTextCallback callback);
int VAL_substituteCop(char* out, const char* text, char d);
// Every d + "COP_" reference substituted; answers the last text.
const char* VAL_expandCop(const char* text, char d);
// "CSV_" text: the language table's text for name, 1; else the name, 0.
int VAL_csvTextCallback(const char* name, char* out);
// Calls back every name behind prefix (e.g. "@PPO_") in text, with its length up
// to the closing delimiter (0 when there is none); answers the count.
int VAL_forEachEmbeddedRef(const char* text, const char* prefix, void (*callback)(const char* name, int length));
// Hooks and rings back to program start (tests).
void VAL_resetResolver();
