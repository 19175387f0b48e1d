// HTML character references and URL escapes of the string module.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/str.h"
#include "core/str_internal.h"

using namespace str_detail;

namespace {

// One row of the lookup table: a reference name and the text that replaces it. Each replacement in
// the table is at most 3 bytes, while the shortest written reference, such as "&ge;", takes 4.
// STR_decodeHtmlEntities depends on that to decode in place, so a new row must stay shorter than
// its own reference.
struct HtmlEntity {
  const char* name;  // with its ';'
  // Zero-terminated literal with static lifetime; STR_lookupHtmlEntity hands out this very
  // pointer, so callers neither free nor modify it.
  const char* utf8;
};

// The named character references of XHTML 1.0 (those of HTML 4.01 and "apos;"),
// sorted by their bytes so that they can be searched by halves.
constexpr HtmlEntity kHtmlEntities[] = {
    {"AElig;", "\xC3\x86"},
    {"Aacute;", "\xC3\x81"},
    {"Acirc;", "\xC3\x82"},
    {"Agrave;", "\xC3\x80"},
    {"Alpha;", "\xCE\x91"},
    {"Aring;", "\xC3\x85"},
    {"Atilde;", "\xC3\x83"},
    {"Auml;", "\xC3\x84"},
    {"Beta;", "\xCE\x92"},
    {"Ccedil;", "\xC3\x87"},
    {"Chi;", "\xCE\xA7"},
    {"Dagger;", "\xE2\x80\xA1"},
    {"Delta;", "\xCE\x94"},
    {"ETH;", "\xC3\x90"},
    {"Eacute;", "\xC3\x89"},
    {"Ecirc;", "\xC3\x8A"},
    {"Egrave;", "\xC3\x88"},
    {"Epsilon;", "\xCE\x95"},
    {"Eta;", "\xCE\x97"},
    {"Euml;", "\xC3\x8B"},
    {"Gamma;", "\xCE\x93"},
    {"Iacute;", "\xC3\x8D"},
    {"Icirc;", "\xC3\x8E"},
    {"Igrave;", "\xC3\x8C"},
    {"Iota;", "\xCE\x99"},
    {"Iuml;", "\xC3\x8F"},
    {"Kappa;", "\xCE\x9A"},
    {"Lambda;", "\xCE\x9B"},
    {"Mu;", "\xCE\x9C"},
    {"Ntilde;", "\xC3\x91"},
    {"Nu;", "\xCE\x9D"},
    {"OElig;", "\xC5\x92"},
    {"Oacute;", "\xC3\x93"},
    {"Ocirc;", "\xC3\x94"},
    {"Ograve;", "\xC3\x92"},
    {"Omega;", "\xCE\xA9"},
    {"Omicron;", "\xCE\x9F"},
    {"Oslash;", "\xC3\x98"},
    {"Otilde;", "\xC3\x95"},
    {"Ouml;", "\xC3\x96"},
    {"Phi;", "\xCE\xA6"},
    {"Pi;", "\xCE\xA0"},
    {"Prime;", "\xE2\x80\xB3"},
    {"Psi;", "\xCE\xA8"},
    {"Rho;", "\xCE\xA1"},
    {"Scaron;", "\xC5\xA0"},
    {"Sigma;", "\xCE\xA3"},
    {"THORN;", "\xC3\x9E"},
    {"Tau;", "\xCE\xA4"},
    {"Theta;", "\xCE\x98"},
    {"Uacute;", "\xC3\x9A"},
    {"Ucirc;", "\xC3\x9B"},
    {"Ugrave;", "\xC3\x99"},
    {"Upsilon;", "\xCE\xA5"},
    {"Uuml;", "\xC3\x9C"},
    {"Xi;", "\xCE\x9E"},
    {"Yacute;", "\xC3\x9D"},
    {"Yuml;", "\xC5\xB8"},
    {"Zeta;", "\xCE\x96"},
    {"aacute;", "\xC3\xA1"},
    {"acirc;", "\xC3\xA2"},
    {"acute;", "\xC2\xB4"},
    {"aelig;", "\xC3\xA6"},
    {"agrave;", "\xC3\xA0"},
    {"alefsym;", "\xE2\x84\xB5"},
    {"alpha;", "\xCE\xB1"},
    {"amp;", "\x26"},
    {"and;", "\xE2\x88\xA7"},
    {"ang;", "\xE2\x88\xA0"},
    {"apos;", "\x27"},
    {"aring;", "\xC3\xA5"},
    {"asymp;", "\xE2\x89\x88"},
    {"atilde;", "\xC3\xA3"},
    {"auml;", "\xC3\xA4"},
    {"bdquo;", "\xE2\x80\x9E"},
    {"beta;", "\xCE\xB2"},
    {"brvbar;", "\xC2\xA6"},
    {"bull;", "\xE2\x80\xA2"},
    {"cap;", "\xE2\x88\xA9"},
    {"ccedil;", "\xC3\xA7"},
    {"cedil;", "\xC2\xB8"},
    {"cent;", "\xC2\xA2"},
    {"chi;", "\xCF\x87"},
    {"circ;", "\xCB\x86"},
    {"clubs;", "\xE2\x99\xA3"},
    {"cong;", "\xE2\x89\x85"},
    {"copy;", "\xC2\xA9"},
    {"crarr;", "\xE2\x86\xB5"},
    {"cup;", "\xE2\x88\xAA"},
    {"curren;", "\xC2\xA4"},
    {"dArr;", "\xE2\x87\x93"},
    {"dagger;", "\xE2\x80\xA0"},
    {"darr;", "\xE2\x86\x93"},
    {"deg;", "\xC2\xB0"},
    {"delta;", "\xCE\xB4"},
    {"diams;", "\xE2\x99\xA6"},
    {"divide;", "\xC3\xB7"},
    {"eacute;", "\xC3\xA9"},
    {"ecirc;", "\xC3\xAA"},
    {"egrave;", "\xC3\xA8"},
    {"empty;", "\xE2\x88\x85"},
    {"emsp;", "\xE2\x80\x83"},
    {"ensp;", "\xE2\x80\x82"},
    {"epsilon;", "\xCE\xB5"},
    {"equiv;", "\xE2\x89\xA1"},
    {"eta;", "\xCE\xB7"},
    {"eth;", "\xC3\xB0"},
    {"euml;", "\xC3\xAB"},
    {"euro;", "\xE2\x82\xAC"},
    {"exist;", "\xE2\x88\x83"},
    {"fnof;", "\xC6\x92"},
    {"forall;", "\xE2\x88\x80"},
    {"frac12;", "\xC2\xBD"},
    {"frac14;", "\xC2\xBC"},
    {"frac34;", "\xC2\xBE"},
    {"frasl;", "\xE2\x81\x84"},
    {"gamma;", "\xCE\xB3"},
    {"ge;", "\xE2\x89\xA5"},
    {"gt;", "\x3E"},
    {"hArr;", "\xE2\x87\x94"},
    {"harr;", "\xE2\x86\x94"},
    {"hearts;", "\xE2\x99\xA5"},
    {"hellip;", "\xE2\x80\xA6"},
    {"iacute;", "\xC3\xAD"},
    {"icirc;", "\xC3\xAE"},
    {"iexcl;", "\xC2\xA1"},
    {"igrave;", "\xC3\xAC"},
    {"image;", "\xE2\x84\x91"},
    {"infin;", "\xE2\x88\x9E"},
    {"int;", "\xE2\x88\xAB"},
    {"iota;", "\xCE\xB9"},
    {"iquest;", "\xC2\xBF"},
    {"isin;", "\xE2\x88\x88"},
    {"iuml;", "\xC3\xAF"},
    {"kappa;", "\xCE\xBA"},
    {"lArr;", "\xE2\x87\x90"},
    {"lambda;", "\xCE\xBB"},
    {"lang;", "\xE2\x8C\xA9"},
    {"laquo;", "\xC2\xAB"},
    {"larr;", "\xE2\x86\x90"},
    {"lceil;", "\xE2\x8C\x88"},
    {"ldquo;", "\xE2\x80\x9C"},
    {"le;", "\xE2\x89\xA4"},
    {"lfloor;", "\xE2\x8C\x8A"},
    {"lowast;", "\xE2\x88\x97"},
    {"loz;", "\xE2\x97\x8A"},
    {"lrm;", "\xE2\x80\x8E"},
    {"lsaquo;", "\xE2\x80\xB9"},
    {"lsquo;", "\xE2\x80\x98"},
    {"lt;", "\x3C"},
    {"macr;", "\xC2\xAF"},
    {"mdash;", "\xE2\x80\x94"},
    {"micro;", "\xC2\xB5"},
    {"middot;", "\xC2\xB7"},
    {"minus;", "\xE2\x88\x92"},
    {"mu;", "\xCE\xBC"},
    {"nabla;", "\xE2\x88\x87"},
    {"nbsp;", "\xC2\xA0"},
    {"ndash;", "\xE2\x80\x93"},
    {"ne;", "\xE2\x89\xA0"},
    {"ni;", "\xE2\x88\x8B"},
    {"not;", "\xC2\xAC"},
    {"notin;", "\xE2\x88\x89"},
    {"nsub;", "\xE2\x8A\x84"},
    {"ntilde;", "\xC3\xB1"},
    {"nu;", "\xCE\xBD"},
    {"oacute;", "\xC3\xB3"},
    {"ocirc;", "\xC3\xB4"},
    {"oelig;", "\xC5\x93"},
    {"ograve;", "\xC3\xB2"},
    {"oline;", "\xE2\x80\xBE"},
    {"omega;", "\xCF\x89"},
    {"omicron;", "\xCE\xBF"},
    {"oplus;", "\xE2\x8A\x95"},
    {"or;", "\xE2\x88\xA8"},
    {"ordf;", "\xC2\xAA"},
    {"ordm;", "\xC2\xBA"},
    {"oslash;", "\xC3\xB8"},
    {"otilde;", "\xC3\xB5"},
    {"otimes;", "\xE2\x8A\x97"},
    {"ouml;", "\xC3\xB6"},
    {"para;", "\xC2\xB6"},
    {"part;", "\xE2\x88\x82"},
    {"permil;", "\xE2\x80\xB0"},
    {"perp;", "\xE2\x8A\xA5"},
    {"phi;", "\xCF\x86"},
    {"pi;", "\xCF\x80"},
    {"piv;", "\xCF\x96"},
    {"plusmn;", "\xC2\xB1"},
    {"pound;", "\xC2\xA3"},
    {"prime;", "\xE2\x80\xB2"},
    {"prod;", "\xE2\x88\x8F"},
    {"prop;", "\xE2\x88\x9D"},
    {"psi;", "\xCF\x88"},
    {"quot;", "\x22"},
    {"rArr;", "\xE2\x87\x92"},
    {"radic;", "\xE2\x88\x9A"},
    {"rang;", "\xE2\x8C\xAA"},
    {"raquo;", "\xC2\xBB"},
    {"rarr;", "\xE2\x86\x92"},
    {"rceil;", "\xE2\x8C\x89"},
    {"rdquo;", "\xE2\x80\x9D"},
    {"real;", "\xE2\x84\x9C"},
    {"reg;", "\xC2\xAE"},
    {"rfloor;", "\xE2\x8C\x8B"},
    {"rho;", "\xCF\x81"},
    {"rlm;", "\xE2\x80\x8F"},
    {"rsaquo;", "\xE2\x80\xBA"},
    {"rsquo;", "\xE2\x80\x99"},
    {"sbquo;", "\xE2\x80\x9A"},
    {"scaron;", "\xC5\xA1"},
    {"sdot;", "\xE2\x8B\x85"},
    {"sect;", "\xC2\xA7"},
    {"shy;", "\xC2\xAD"},
    {"sigma;", "\xCF\x83"},
    {"sigmaf;", "\xCF\x82"},
    {"sim;", "\xE2\x88\xBC"},
    {"spades;", "\xE2\x99\xA0"},
    {"sub;", "\xE2\x8A\x82"},
    {"sube;", "\xE2\x8A\x86"},
    {"sum;", "\xE2\x88\x91"},
    {"sup1;", "\xC2\xB9"},
    {"sup2;", "\xC2\xB2"},
    {"sup3;", "\xC2\xB3"},
    {"sup;", "\xE2\x8A\x83"},
    {"supe;", "\xE2\x8A\x87"},
    {"szlig;", "\xC3\x9F"},
    {"tau;", "\xCF\x84"},
    {"there4;", "\xE2\x88\xB4"},
    {"theta;", "\xCE\xB8"},
    {"thetasym;", "\xCF\x91"},
    {"thinsp;", "\xE2\x80\x89"},
    {"thorn;", "\xC3\xBE"},
    {"tilde;", "\xCB\x9C"},
    {"times;", "\xC3\x97"},
    {"trade;", "\xE2\x84\xA2"},
    {"uArr;", "\xE2\x87\x91"},
    {"uacute;", "\xC3\xBA"},
    {"uarr;", "\xE2\x86\x91"},
    {"ucirc;", "\xC3\xBB"},
    {"ugrave;", "\xC3\xB9"},
    {"uml;", "\xC2\xA8"},
    {"upsih;", "\xCF\x92"},
    {"upsilon;", "\xCF\x85"},
    {"uuml;", "\xC3\xBC"},
    {"weierp;", "\xE2\x84\x98"},
    {"xi;", "\xCE\xBE"},
    {"yacute;", "\xC3\xBD"},
    {"yen;", "\xC2\xA5"},
    {"yuml;", "\xC3\xBF"},
    {"zeta;", "\xCE\xB6"},
    {"zwj;", "\xE2\x80\x8D"},
    {"zwnj;", "\xE2\x80\x8C"},
};

// Counts the ';'. It bounds how far a lookup searches for the ';', so adding a longer name without
// raising it would leave that name unfindable.
constexpr size_t kLongestEntityName = 9;  // "thetasym;"

}  // namespace

// Cuts the candidate name out of text, up to and including the first ';', and searches the sorted
// table by halves. The match is exact and case-sensitive: "Dagger;" and "dagger;" are different
// entries. The text starts behind the '&', and whatever follows the ';' is ignored.
const char* STR_lookupHtmlEntity(const char* text) {
  if (!text) return nullptr;
  // Names carry their ';', so at most one name can be a prefix of the text.
  size_t length = strnlen(text, kLongestEntityName);
  // Searching only the measured window keeps the scan inside the text and its cost constant,
  // however far away the next ';' is.
  const void* semicolon = std::memchr(text, ';', length);
  if (!semicolon) return nullptr;
  // The + 1 takes the ';' into the name, because the table's names end with it.
  std::string_view name(text, static_cast<size_t>(static_cast<const char*>(semicolon) - text) + 1);
  auto found = std::lower_bound(std::begin(kHtmlEntities), std::end(kHtmlEntities), name,
                                [](const HtmlEntity& e, std::string_view n) { return std::string_view(e.name) < n; });
  // The search yields the first entry not below the name, which need not be equal: "foo;" lands on
  // "forall;" and is rejected here.
  if (found == std::end(kHtmlEntities) || name != found->name) return nullptr;
  return found->utf8;
}

namespace {

// Code point of "#123" or "#x7B" spanning exactly [begin, end); -1 when it is not one.
// Byte 0 and UTF-16 surrogates are refused: the one would cut the text, the others
// are not characters and would leave invalid UTF-8 behind.
long numericReference(const char* begin, const char* end) {
  if (begin == end || *begin != '#') return -1;
  ++begin;
  int base = 10;
  if (begin != end && (*begin == 'x' || *begin == 'X')) {
    base = 16;
    ++begin;
  }
  // Refuses "#" and "#x" without digits, which would otherwise fall through the loop as value 0.
  if (begin == end) return -1;
  long value = 0;
  for (const char* p = begin; p != end; ++p) {
    // Letters count as digits only after an 'x', so "#7B" is refused while "#x7B" gives 123.
    int digit = base == 16 ? hexDigit(*p) : (isDigit(*p) ? *p - '0' : -1);
    if (digit < 0) return -1;
    value = value * base + digit;
    // Checked after each digit, not once at the end, so a long run of digits can't overflow a
    // 32-bit long: the largest value ever computed is 0x10FFFF * 16 + 15. Leading zeros do no
    // harm.
    if (value > 0x10FFFF) return -1;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  return value;
}

}  // namespace

// Runs two cursors over the same buffer. Decoded text is always shorter than its reference, so
// write never overtakes read and no unread byte is overwritten. Decoded output is not read again:
// "&amp;lt;" becomes "&lt;", not "<". An '&' that starts no valid reference is copied as it
// stands.
int STR_decodeHtmlEntities(char* text) {
  if (!text) return 0;
  const char* read = text;
  char* write = text;
  // Kept across several '&' so that a text with many '&' before one distant ';' isn't scanned to
  // that ';' again for each of them.
  const char* semicolon = nullptr;  // first ';' behind the current '&' (cached)
  while (*read) {
    if (*read != '&') {
      *write++ = *read++;
      continue;
    }
    // The cached position is good only while it lies ahead of read; once read has passed it, the
    // next ';' must be looked up afresh.
    if (semicolon != nullptr && semicolon <= read) semicolon = nullptr;
    if (semicolon == nullptr) semicolon = std::strchr(read + 1, ';');
    if (semicolon == nullptr) {
      // No ';' anywhere behind: nothing further can be decoded.
      size_t rest = std::strlen(read);
      // Source and target overlap once something has been shortened, hence memmove. The terminator
      // is not moved; it is written after the loop.
      std::memmove(write, read, rest);
      write += rest;
      break;
    }
    // The span runs to the next ';' even across other text. In "&a &#65;" the first '&' fails both
    // tests and is copied alone, then the second one decodes to "A".
    long codePoint = numericReference(read + 1, semicolon);
    if (codePoint > 0) {
      write += STR_utf8Encode(static_cast<uint32_t>(codePoint), write);
      read = semicolon + 1;
    } else if (const char* named = STR_lookupHtmlEntity(read + 1)) {
      size_t length = std::strlen(named);
      std::memmove(write, named, length);
      write += length;
      // The lookup matched up to the first ';' behind this '&', which is the same one the cache
      // holds, so both branches can resume behind it.
      read = semicolon + 1;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
  return static_cast<int>(write - text);
}

// Decodes in a single pass with two cursors; three characters shrink to one byte, so the text
// never grows. Output is not decoded again: "%2541" becomes "%41". A null text is answered as
// null.
char* STR_urlDecode(char* text) {
  if (!text) return text;
  const char* read = text;
  char* write = text;
  while (*read) {
    // Testing read[1] before read[2] keeps the look-ahead from going past the terminator; a
    // cut-off "%4" at the end is copied unchanged.
    if (read[0] == '%' && read[1] && read[2]) {
      // Digits of either case are accepted, so "%4a" and "%4A" both give 'J'. When a pair is
      // refused, only the '%' is copied and scanning resumes right behind it: "%%41" becomes "%A".
      int high = hexDigit(read[1]);
      int low = hexDigit(read[2]);
      // A malformed escape or one for byte 0 stays as written.
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        *write++ = static_cast<char>(high * 16 + low);
        read += 3;
        continue;
      }
    }
    *write++ = *read++;
  }
  *write = '\0';
  return text;
}
