/*
 * Turns submitted form data into variable writes, then sends an HTML page with values filled in.
 * WEB_serveFormPage parses the pairs, appends one read of the touch lock and hands the list to
 * WEB_runVariableOps; the callback then streams the page through Filler. Filler is a state machine
 * over single characters: run() copies the page and reports to tagRules(), while the placeholder
 * and attribute handlers pull further characters from the same source, so they share one position
 * in the page. The page is opened after the hand-over, so a missing page answers 404 although the
 * writes were passed on.
 */
#include "remote/web_form.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "remote/web_files.h"
#include "remote/web_reply.h"

namespace {

constexpr size_t kFieldMax = 255;
constexpr size_t kPlaceholderMax = 256;
constexpr size_t kWordMax = 527;
constexpr size_t kTagRestMax = 254;
constexpr size_t kTagMax = 528;

bool isBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }
// The range check comes first because isalpha is undefined for most negative values, and -1 (end
// of page) is passed in here.
bool isLetter(int ch) { return ch >= 0 && ch < 128 && std::isalpha(ch) != 0; }

// Decoding happens in place and can shorten the text, so the result is rebuilt up to the
// terminator. A decoded zero byte therefore ends it too.
std::string decoded(std::string text) {
  STR_urlDecode(text.data());
  return std::string(text.c_str());
}

namespace input_type {
constexpr int None = 0, Text = 1, Radio = 2, Checkbox = 3, Submit = 4, Reset = 5, Password = 6, Hidden = 7,
              FileOrImage = 10;
}

int typeOf(const std::string& word) {
  struct Row {
    const char* name;
    int type;
  };
  static constexpr Row rows[] = {{"text", input_type::Text},         {"hidden", input_type::Hidden},
                                 {"radio", input_type::Radio},       {"checkbox", input_type::Checkbox},
                                 {"submit", input_type::Submit},     {"reset", input_type::Reset},
                                 {"password", input_type::Password}, {"file", input_type::FileOrImage},
                                 {"image", input_type::FileOrImage}};
  for (const Row& r : rows)
    if (word == r.name) return r.type;
  return input_type::None;
}

// The filler's state over one page.
class Filler {
 public:
  Filler(const std::function<int()>& next, const std::function<void(std::string_view)>& out,
         const std::function<std::string(const std::string&)>& valueOf)
      : next_(next), out_(out), valueOf_(valueOf) {}

  void run() {
    for (int ch = next_(); ch >= 0; ch = next_()) {
      // Inside a tag still being examined, and in the rest of a hidden input's tag, '%' is
      // ordinary text, so "%%" there is not replaced.
      if (ch == '%' && inTag_ == 0 && inputType_ != input_type::Hidden) {
        int second = next_();
        if (second < 0) {
          put('%');
          return;
        }
        if (second == '%') {
          if (!placeholder()) return;
          continue;
        }
        put('%');
        put(static_cast<char>(second));
        // The second character can itself open a tag, as in "%<input", so it must pass through the
        // rules as well.
        tagRules(second);
        continue;
      }
      put(static_cast<char>(ch));
      tagRules(ch);
    }
  }

 private:
  void put(char ch) { out_(std::string_view(&ch, 1)); }
  void put(std::string_view text) {
    if (!text.empty()) out_(text);
  }

  // After "%%": the name up to '%', a blank or a line end, replaced by its value.
  // False at the end of the page (the open placeholder is written as it stood).
  bool placeholder() {
    std::string name;
    int end = -1;
    while (name.size() < kPlaceholderMax) {
      end = next_();
      if (end < 0) {
        put("%%");
        put(name);
        return false;
      }
      if (end == '%' || isBlank(end)) break;
      name += static_cast<char>(end);
      // Back to -1 so that a name stopped by the length limit has no end character: nothing is
      // dropped and the page goes on with its next character.
      end = -1;
    }
    put(valueOf_(name));
    // The end character is not written, but it still counts.
    if (end >= 0) tagRules(end);
    return true;
  }

  void addToWord(int ch) {
    if (word_.size() < kWordMax) word_ += static_cast<char>(std::tolower(ch & 0xFF));
  }

  void tagRules(int ch) {
    if (ch == '<') {
      inTag_ = 1;
      word_.clear();
      return;
    }
    if (ch == '>') {
      inTag_ = 0;
      inputType_ = input_type::None;
      word_.clear();
      return;
    }
    if (inTag_ == 0) return;
    if (isBlank(ch)) {
      // The blank after the tag name decides: "<INPUT " goes on to state 2 because words are kept
      // in lower case, and another tag is copied without attribute handling.
      if (inTag_ == 1) inTag_ = word_ == "input" ? 2 : 0;
      word_.clear();
      return;
    }
    addToWord(ch);
    if (inTag_ != 2) return;
    // Tested after each character, so the handler starts right at the '='. Blanks clear the word,
    // so "type =" is not recognised.
    if (word_ == "type=")
      typeAttribute();
    else if (word_ == "name=")
      nameAttribute();
  }

  // Writes what comes before the attribute's first letter; answers that letter,
  // or -1 when the tag or the page ended first.
  int toFirstLetter() {
    for (int ch = next_(); ch >= 0; ch = next_()) {
      if (isLetter(ch)) return ch;
      put(static_cast<char>(ch));
      if (ch == '>') {
        tagRules(ch);
        return -1;
      }
    }
    return -1;
  }

  void typeAttribute() {
    word_.clear();
    int ch = toFirstLetter();
    if (ch < 0) return;
    std::string type;
    for (; isLetter(ch); ch = next_()) {
      char lower = static_cast<char>(std::tolower(ch));
      put(lower);
      // The cap bounds only the copy used for the lookup; the letters themselves are all written,
      // in lower case.
      if (type.size() < 16) type += lower;
    }
    inputType_ = typeOf(type);
    // Only a text input keeps the tag's special handling.
    if (inputType_ != input_type::None && inputType_ != input_type::Text) inTag_ = 0;
    if (ch < 0) return;
    put(static_cast<char>(ch));
    tagRules(ch);
  }

  void nameAttribute() {
    word_.clear();
    int ch = toFirstLetter();
    if (ch < 0) return;
    std::string name;
    // '%' is left out of the name, both in the lookup and in the page sent.
    for (; ch >= 0 && ch != '"' && ch != '>' && !isBlank(ch); ch = next_())
      if (ch != '%') name += static_cast<char>(ch);
    put(name);
    if (ch < 0) return;
    std::string rest;
    if (ch == '>') {
      rest = ">";
    } else {
      put(static_cast<char>(ch));
      while (rest.size() < kTagRestMax) {
        int b = next_();
        if (b < 0) break;
        rest += static_cast<char>(b);
        if (b == '>') break;
      }
    }
    if (rest.empty() || rest.back() != '>') {
      // No end of the tag within reach: written as it came.
      put(rest);
      return;
    }
    // For `name="Speed" size=5>` with the value 42, the rest ` size=5>` becomes ` size=5
    // VALUE="42">`. Attributes after the name are copied unexamined, so a type has an effect only
    // when it stands before the name.
    std::string filled = rest.substr(0, rest.size() - 1) + " VALUE=\"" +
                         valueOf_(name.substr(0, std::min(name.size(), kFieldMax))) + "\">";
    // When the filled text would reach kTagMax, the rest of the tag goes out unchanged, without a
    // VALUE.
    put(filled.size() < kTagMax ? filled : rest);
    tagRules('>');
  }

  // These are references, so the three functions must live as long as the filler does.
  const std::function<int()>& next_;
  const std::function<void(std::string_view)>& out_;
  const std::function<std::string(const std::string&)>& valueOf_;
  // 0 outside a tag or in one that needs no handling, 1 while the tag name is read, 2 among the
  // attributes of an input tag.
  int inTag_ = 0;
  // Kept until '>' even when inTag_ has already gone back to 0; this is how run() still knows that
  // it is in a hidden input.
  int inputType_ = input_type::None;
  std::string word_;
};

// The page with the touch lock's value filled in.
void fillPage(WebConnection& c, const char* page, const std::string& touchLock) {
  WebFile file;
  if (!WEB_openServedFile(page, &file)) {
    WEB_putString(c, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  WEB_putString(c, WEB_statusText(200));
  WEB_putString(c, "\r\n");
  c.noCache = true;
  c.status = 1;
  WEB_writeCommonHeaders(c);
  // No Content-Length is sent, because the filled size is not known before the whole page has been
  // read.
  WEB_putString(c, "Content-Type: text/html\r\n\r\n");
  if (c.method == web_method::Head) {
    WEB_closeServedFile(file);
    return;
  }
  char buffer[4096];
  int64_t filled = 0, at = 0;
  auto next = [&]() -> int {
    if (at == filled) {
      filled = WEB_readServedFile(file, buffer, sizeof buffer);
      at = 0;
      if (filled <= 0) {
        // Keeps `at` equal to `filled`, so a further call after the end reads again instead of
        // indexing the buffer.
        filled = 0;
        return -1;
      }
    }
    // Unsigned, so that byte 0xFF gives 255 and is not taken for the -1 of the page's end.
    return static_cast<unsigned char>(buffer[at++]);
  };
  auto out = [&](std::string_view text) { WEB_putBytes(c, text.data(), static_cast<int>(text.size())); };
  // Any other name gives an empty text: its placeholder vanishes and its text input gets VALUE="".
  auto valueOf = [&](const std::string& name) { return name == WEB_TOUCH_LOCK ? touchLock : std::string(); };
  WEB_fillFormPage(next, out, valueOf);
  WEB_closeServedFile(file);
}

}  // namespace

std::vector<WebVarOp> WEB_parseForm(std::string_view data) {
  std::vector<WebVarOp> writes;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eq = data.find('=', pos);
    if (eq == std::string_view::npos) break;
    size_t amp = data.find('&', eq + 1);
    if (amp == std::string_view::npos) amp = data.size();
    std::string name(data.substr(pos, std::min(eq - pos, kFieldMax)));
    // The limit counts characters before decoding, so "%41" uses up three of the 255.
    std::string value(data.substr(eq + 1, std::min(amp - eq - 1, kFieldMax)));
    pos = amp + 1;
    if (strcasecmp(name.c_str(), "submit") == 0) continue;
    // Must come before the decoding: "1%2B2+3" becomes "1+2 3", whereas the other order would lose
    // the encoded plus.
    for (char& ch : value)
      if (ch == '+') ch = ' ';
    writes.push_back(WebVarOp{true, decoded(name), decoded(value)});
  }
  return writes;
}

void WEB_fillFormPage(const std::function<int()>& next, const std::function<void(std::string_view)>& out,
                      const std::function<std::string(const std::string&)>& valueOf) {
  Filler(next, out, valueOf).run();
}

void WEB_serveFormPage(WebConnection& c, const char* pagePath, std::string_view formData) {
  // The writes and the one value a page can show, in one hand-over.
  std::vector<WebVarOp> ops = WEB_parseForm(formData);
  // Must stay the last entry, since the callback takes its value from ops.back().
  ops.push_back(WebVarOp{false, WEB_TOUCH_LOCK, ""});
  const char* slash = std::strrchr(pagePath, '/');
  const char* backslash = std::strrchr(pagePath, '\\');
  // The later separator wins, so "a/b\c.htm" gives "c.htm"; without one the whole path is the
  // name.
  const char* page = std::max(slash, backslash);
  page = page != nullptr ? page + 1 : pagePath;
  // The callback owns a copy of the name and does not depend on pagePath still being valid when it
  // runs.
  WEB_runVariableOps(c, std::move(ops), [page = std::string(page)](WebConnection& c, bool taken, std::vector<WebVarOp>& ops) {
    if (!taken) {
      LOG_print(1, "WEB: The worker did not take the form of %s in time\n", LOG_excerpt(page).c_str());
      c.status = 500;
      return;
    }
    fillPage(c, page.c_str(), ops.back().value);
  });
}
