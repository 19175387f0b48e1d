// Variables that hold passwords, and their values in the texts of requests and
// replies as the log shows them: the one rule every log line passes (any thread).
#include <strings.h>

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/secret.h"
#include "core/str.h"
#include "core/xml_reader.h"

namespace {

// Names written as passwords during this run. Never held while logging.
std::mutex namesMutex;
std::unordered_set<std::string> markedNames;
// Pages name their password variables: a bound far above any project's.
constexpr size_t kMarkedNamesMax = 4096;

using NameRule = bool (*)(std::string_view);

constexpr std::string_view kMask = "***";

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

// Every log line passes here: the first letter settles most places at once.
size_t findNoCase(std::string_view text, std::string_view what, size_t from) {
  const int first = std::tolower(static_cast<unsigned char>(what[0]));
  for (size_t at = from; at + what.size() <= text.size(); ++at)
    if (std::tolower(static_cast<unsigned char>(text[at])) == first && equalNoCase(text.substr(at, what.size()), what))
      return at;
  return std::string_view::npos;
}

// The value from `from` to `end` as the mask, unless it is empty or masked already.
void replaceValue(std::string& text, size_t from, size_t end) {
  if (end <= from || std::string_view(text).substr(from, end - from) == kMask) return;
  text.replace(from, end - from, kMask);
}

// Where a request's body begins: behind its empty line, raw or as an excerpt shows it.
size_t bodyStart(const std::string& text) {
  for (std::string_view end : {"\r\n\r\n", "\n\n", "\\x0D\\x0A\\x0D\\x0A", "\\x0A\\x0A"}) {
    const size_t at = text.find(end);
    if (at != std::string::npos) return at + end.size();
  }
  return std::string::npos;
}

// "NAME<separator>VALUE" at `name` (NAME percent-escaped): the value of a secret
// name, up to the next blank or line end, as the mask.
void maskPair(std::string& text, size_t name, char separator, NameRule isSecret) {
  const size_t at = text.find_first_of(std::string{separator, ' ', '\t', '\r', '\n'}, name);
  if (at == std::string::npos || text[at] != separator) return;
  std::string decoded = text.substr(name, at - name);
  STR_urlDecode(decoded.data());
  if (!isSecret(decoded.c_str())) return;
  size_t end = text.find_first_of(" \t\r\n", at + 1);
  if (end == std::string::npos) end = text.size();
  replaceValue(text, at + 1, end);
}

// CorvaLink writes: "writeVal.exe?NAME+VALUE", "writeVal.cgi?NAME=VALUE", or posted
// with the pair as the request's body.
void maskWriteVal(std::string& text, NameRule isSecret) {
  constexpr std::string_view kCommand = "writeVal.";
  for (size_t at = findNoCase(text, kCommand, 0); at != std::string::npos; at = findNoCase(text, kCommand, at + 1)) {
    const size_t kind = at + kCommand.size();
    const bool exe = startsWithNoCase(std::string_view(text).substr(kind), "exe");
    if (!exe && !startsWithNoCase(std::string_view(text).substr(kind), "cgi")) continue;
    const char separator = exe ? '+' : '=';
    const size_t after = kind + 3;
    if (after < text.size() && text[after] == '?') {
      maskPair(text, after + 1, separator, isSecret);
    } else if (text.compare(0, 5, "POST ") == 0) {
      const size_t body = bodyStart(text);
      if (body != std::string::npos) maskPair(text, body, separator, isSecret);
    }
  }
}

// A name as an XML text or attribute carries it (entities and character references).
bool isSecretXmlName(std::string_view name, NameRule isSecret) {
  return isSecret(name.find('&') == std::string_view::npos ? std::string(name) : XML_unescapedText(name));
}

// The content of the element whose start tag `tag` ("<v", "<Value") begins at or
// after `from` and before `before`: up to `end` (or the end of the text, which an
// excerpt may have cut) as the mask. Attributes allowed; an empty element has none.
void maskElement(std::string& text, size_t from, size_t before, std::string_view tag, std::string_view end) {
  for (size_t at = text.find(tag, from); at != std::string::npos && at < before; at = text.find(tag, at + 1)) {
    const size_t after = at + tag.size();
    if (after < text.size() && text[after] != '>' && text[after] != ' ' && text[after] != '\t') continue;
    const size_t content = text.find('>', after);
    if (content == std::string::npos || text[content - 1] == '/') return;
    size_t stop = text.find(end, content + 1);
    if (stop == std::string::npos) stop = text.size();
    replaceValue(text, content + 1, stop);
    return;
  }
}

// ILR items "<n>NAME</n>...<v>VALUE</v>": the value of a secret name.
void maskIlrItems(std::string& text, NameRule isSecret) {
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 1)) {
    const size_t name = at + 3;
    const size_t close = text.find("</n>", name);
    if (close == std::string::npos) return;
    if (!isSecretXmlName(std::string_view(text).substr(name, close - name), isSecret)) continue;
    // The item's value, before the next item begins.
    maskElement(text, close, text.find("<n>", close), "<v", "</v>");
  }
}

// OPC XML-DA items 'ItemName="NAME" ...><Value ...>VALUE</Value>': the value of a
// secret name, written or read.
void maskOpcItems(std::string& text, NameRule isSecret) {
  constexpr std::string_view kName = "ItemName=";
  for (size_t at = text.find(kName); at != std::string::npos; at = text.find(kName, at + 1)) {
    const size_t quoteAt = at + kName.size();
    if (quoteAt >= text.size() || (text[quoteAt] != '"' && text[quoteAt] != '\'')) continue;
    const size_t close = text.find(text[quoteAt], quoteAt + 1);
    if (close == std::string::npos) return;
    if (!isSecretXmlName(std::string_view(text).substr(quoteAt + 1, close - quoteAt - 1), isSecret)) continue;
    maskElement(text, close, text.find(kName, close), "<Value", "</Value>");
  }
}

}  // namespace

bool SEC_isSecretName(std::string_view name) {
  // "@LV_x" and "#LV_x" reach the system variable LV_x.
  const std::string_view routed = !name.empty() && (name[0] == '@' || name[0] == '#') ? name.substr(1) : name;
  const size_t dot = routed.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? routed : routed.substr(dot + 1);
  // The whole login record (user, realm, nonce too) and every "...password" name.
  if (equalNoCase(last, "pwd") || equalNoCase(last, "upass") || endsWithNoCase(routed, "_pass") ||
      endsWithNoCase(routed, "password") || endsWithNoCase(routed, "apikey") || endsWithNoCase(routed, "api_key") ||
      (routed.size() > 8 && startsWithNoCase(routed, "LV_AUTH.")))
    return true;
  std::lock_guard lock(namesMutex);
  return markedNames.count(std::string(name)) != 0 || markedNames.count(std::string(routed)) != 0;
}

void SEC_markSecretName(std::string_view name) {
  if (name.empty()) return;
  std::lock_guard lock(namesMutex);
  if (markedNames.size() < kMarkedNamesMax) markedNames.emplace(name);
}

void SEC_forgetSecretNames() {
  std::lock_guard lock(namesMutex);
  markedNames.clear();
}

std::string SEC_maskWrittenValues(std::string_view text, bool (*isSecret)(std::string_view)) {
  if (isSecret == nullptr) isSecret = SEC_isSecretName;
  std::string out(text);
  maskWriteVal(out, isSecret);
  maskIlrItems(out, isSecret);
  maskOpcItems(out, isSecret);
  return out;
}
