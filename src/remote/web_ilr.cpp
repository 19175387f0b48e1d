/*
 * Parses small XML-like request bodies of <n> names and <v> values, turns them into variable
 * operations and answers with XML. WEB_ilrExchange feeds the body byte by byte to WEB_ilrParse,
 * collects an operation whenever the parser reports a finished name or pair, and records where
 * each read name ended. WEB_ilrReadValues runs these operations and answers from a callback, which
 * echoes the body with the values inserted at the recorded places. WEB_cgiLibService uses the same
 * parser but passes only the writes to a library call. Both check access before they collect the
 * body.
 */
#include "remote/web_ilr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "remote/web_cgi.h"
#include "remote/web_reply.h"

namespace {

constexpr int kCopyPiece = 2047;
// Failed reads are counted over the whole reply, not in a row; the sixth one gives up.
constexpr int kReadRetries = 5;

// States of the fixed words: the state that expects the word's first character.
struct Word {
  // Character k of the text is expected in state first + k: "elay>" takes states 30 to 34 and
  // leads to 35. A new word needs a range that no other word or switch case uses.
  int first;
  const char* text;
  int done;  // state after the last character
};
constexpr Word kWords[] = {
    {30, "elay>", 35},
    {36, "/delay>", -1},  // -1: the delay is taken, back to 0
    {61, "em_list_size>", 74},
    {100, "body>", ILR_BODY_END},
};

// Holds at most capacity - 1 characters plus the terminator. On overflow the parser returns to
// state 0, so the element yields no operation of its own.
void append(IlrParser& p, char* buffer, int capacity, const char* text) {
  for (; *text != '\0'; ++text) {
    if (p.length >= capacity - 1) {
      // One character too many: the text is dropped.
      p.state = 0;
      p.length = 0;
      buffer[0] = '\0';
      return;
    }
    buffer[p.length++] = *text;
    buffer[p.length] = '\0';
  }
}

void appendName(IlrParser& p, const char* text) { append(p, p.name, ILR_NAME_SIZE, text); }
void appendValue(IlrParser& p, const char* text) { append(p, p.value, ILR_VALUE_SIZE, text); }

// Reads leading digits only: "250ms" gives 250, and text without a leading digit gives 0.
int number(const char* text) {
  long long v = 0;
  for (; *text >= '0' && *text <= '9' && v < 1000000000; ++text) v = v * 10 + (*text - '0');
  return static_cast<int>(v);
}

// A fixed word's states: true when the character was one of them.
bool wordState(IlrParser& p, int ch) {
  for (const Word& w : kWords) {
    const int n = static_cast<int>(std::strlen(w.text));
    if (p.state < w.first || p.state >= w.first + n) continue;
    if (ch != w.text[p.state - w.first]) {
      // The character that does not fit is used up here; it is not looked at again as a possible
      // start of a tag.
      p.state = 0;
      return true;
    }
    if (p.state < w.first + n - 1) {
      ++p.state;
    } else if (w.done >= 0) {
      p.state = w.done;
      // Empties the text buffer, so that the digits collected next do not follow those of an
      // earlier element.
      p.textLength = 0;
      p.text[0] = '\0';
    } else {
      p.delay = number(p.text);
      p.state = 0;
    }
    return true;
  }
  return false;
}

// Sets the caller's handle to -1, which both ends its write loop and marks the failure.
void spoolFailed(int& spool, const char* name) {
  LOG_error(0, "ILR ReadValues RA error in Ramdisk (full?)\n");
  RD_closeHandle(spool);
  RD_deleteFile(name);
  spool = -1;
}

}  // namespace

void WEB_ilrInit(IlrParser& p, bool writeMode) {
  // Zero bytes give state 0 and empty buffers, so the parser must stay plain data without members
  // that need a constructor.
  std::memset(&p, 0, sizeof p);
  p.writeMode = writeMode;
  // Zero counts as a valid handle in this code, so "no file" has to be -1.
  p.spoolFile = -1;
}

void WEB_ilrParse(IlrParser& p, int ch) {
  // The character as a string for the append helpers; a zero byte becomes an empty string and adds
  // nothing.
  char two[3] = {static_cast<char>(ch), '\0', '\0'};
  // The fixed words come first: their states have no case below and would fall into the default,
  // which resets the parser.
  if (wordState(p, ch)) return;
  switch (p.state) {
    case 0:
      if (ch == '<') {
        p.state = 1;
        p.length = 0;
      }
      return;
    case 1:
      switch (ch) {
        case 'n': p.state = 10; return;
        case 'v': p.state = 20; return;
        case 'd': p.state = 30; return;
        case 'i': p.state = 60; return;
        case '/': p.state = 100; return;
        default: p.state = 0; return;
      }
    case 10:
      p.state = ch == '>' ? 11 : 0;
      if (p.state == 11) {
        p.length = 0;
        p.name[0] = '\0';
      }
      return;
    case 11:
      if (ch == '<')
        p.state = 12;
      else
        appendName(p, two);
      return;
    case 12:
      if (ch == '/') {
        p.state = 13;
      } else if (ch == '<') {
        // Stays in this state, because the second '<' may be the one that closes: "a<</n>" gives
        // the name "a<".
        appendName(p, "<");
      } else {
        p.state = 11;
        appendName(p, "<");
        appendName(p, two);
      }
      return;
    case 13:
      if (ch == 'n') {
        p.state = 14;
      } else {
        // The state is set before the appends, since append() puts it to 0 on overflow and that
        // must not be overwritten. The "</" held back so far turns out to be part of the name.
        p.state = 11;
        appendName(p, "</");
        appendName(p, two);
      }
      return;
    case 14:
      if (ch == '>') {
        // In write mode a name alone is no operation; it stays in p.name for the <v> that follows.
        // In read mode it is reported as a read at once.
        p.state = p.writeMode ? 0 : ILR_NAME_DONE;
      } else {
        p.state = 11;
        appendName(p, "</n");
        appendName(p, two);
      }
      return;
    case 20:
      p.state = ch == '>' ? 21 : 0;
      if (p.state == 21) {
        p.length = 0;
        p.value[0] = '\0';
      }
      return;
    case 21:
      if (ch == '<')
        p.state = 22;
      else
        appendValue(p, two);
      return;
    case 22:
    case 23:
    case 24: {
      static const char expected[] = "/v>";
      // What was already consumed in states 22, 23 and 24; it goes back into the value when the
      // end tag does not complete.
      static const char* const kept[] = {"<", "</", "</v"};
      const int i = p.state - 22;
      if (ch == expected[i]) {
        p.state = p.state == 24 ? ILR_PAIR_DONE : p.state + 1;
      } else {
        p.state = 21;
        appendValue(p, kept[i]);
        appendValue(p, two);
      }
      return;
    }
    case 35:
      if (ch == '<') {
        p.state = 36;
      } else if (p.textLength < ILR_NAME_SIZE - 1) {
        p.text[p.textLength++] = static_cast<char>(ch);
        p.text[p.textLength] = '\0';
      }
      return;
    case 60:
      if (ch == 't') {
        p.state = 61;
      } else {
        // A plain "<i>" counts one item; "<it" leads on to the word item_list_size.
        if (ch == '>') ++p.items;
        p.state = 0;
      }
      return;
    case 74:
      if (ch >= '0' && ch <= '9' && p.textLength < ILR_NAME_SIZE - 1) {
        p.text[p.textLength++] = static_cast<char>(ch);
        p.text[p.textLength] = '\0';
      } else if (ch < '0' || ch > '9') {
        // The first character that is no digit ends the number, normally the '<' of the end tag;
        // state 0 then skips the rest of that tag.
        p.itemListSize = number(p.text);
        p.state = 0;
      }
      return;
    default:
      p.state = 0;
      return;
  }
}

// Works in place, as the output never gets ahead of the input. Decoding is done once: "&amp;lt;"
// becomes "&lt;" and not '<'. A reference that is not recognised is copied as it stands.
void WEB_decodeXmlEntities(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    const char* semi = std::strchr(in, ';');
    struct Named {
      const char* entity;
      char ch;
    };
    static constexpr Named named[] = {{"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (const Named& n : named) {
      size_t len = std::strlen(n.entity);
      if (std::strncmp(in, n.entity, len) == 0) {
        *out++ = n.ch;
        in += len;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (in[1] == '#' && semi != nullptr) {
      const bool hex = in[2] == 'x' || in[2] == 'X';
      const char* digits = in + (hex ? 3 : 2);
      uint32_t code = 0;
      const char* p = digits;
      for (; p < semi; ++p) {
        int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(*p)) ? std::tolower(*p) - 'a' + 10
                                                                      : -1;
        // Tested before the multiplication, so the next step gives at most 0x10FFFF * 16 + 15 and
        // cannot wrap 32 bits.
        if (d < 0 || code > 0x10FFFF) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      // Needs at least one digit and nothing but digits up to the ';'. Code 0 stays undecoded,
      // because it would end the text. "&#x41;" gives 65, an 'A'.
      if (p == semi && p > digits && code != 0) {
        char utf8[4];
        int n = code < 128 ? (utf8[0] = static_cast<char>(code), 1) : STR_utf8EncodeBmp(utf8, code);
        // The character never takes more room than its reference.
        std::memcpy(out, utf8, static_cast<size_t>(n));
        out += n;
        in = semi + 1;
        continue;
      }
    }
    *out++ = *in++;
  }
  *out = '\0';
}

void WEB_encodeXmlEntities(char* text, size_t capacity) {
  if (capacity == 0) return;
  if (std::strpbrk(text, "&<>") == nullptr) return;
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const char* piece = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
    std::string add = piece != nullptr ? std::string(piece) : std::string(1, *p);
    // Stops before a piece that does not fit whole, so no entity is cut. With capacity 8, "a<b>c"
    // becomes "a&lt;b": 6 characters, and "&gt;" would make 10.
    if (out.size() + add.size() > capacity - 1) break;
    out += add;
  }
  std::memcpy(text, out.c_str(), out.size() + 1);
}

void WEB_writeXmlReplyHeader(WebConnection& c, long long contentLength) {
  WEB_putString(c, WEB_statusText(200));
  WEB_putString(c, "\r\n");
  c.noCache = true;
  WEB_writeCommonHeaders(c);
  WEB_putString(c, "Content-Type: text/xml; charset=utf-8\r\n");
  // A negative length leaves the header line out. The longest line has 16 + 19 + 2 = 37 characters
  // and fits the buffer.
  if (contentLength >= 0) {
    char line[48];
    int n = std::snprintf(line, sizeof line, "Content-Length: %lld\r\n", contentLength);
    WEB_putBytes(c, line, n);
  }
  WEB_putString(c, "\r\n");
}

// Returns the number of bytes up to and including "</body>", or 0 when that end was not found; run
// still holds the state and counts for the log then.
int WEB_ilrExchange(const std::string& body, bool writeMode, IlrRun* run) {
  *run = IlrRun{};
  auto p = std::make_unique<IlrParser>();
  WEB_ilrInit(*p, writeMode);
  size_t i = 0;
  for (; i < body.size(); ++i) {
    WEB_ilrParse(*p, static_cast<unsigned char>(body[i]));
    if (p->state == ILR_NAME_DONE) {
      std::string name = p->name;
      WEB_decodeXmlEntities(name.data());
      // Decoding may have shortened the text inside the string, so c_str() takes it up to the new
      // terminator.
      run->ops.push_back(WebVarOp{false, name.c_str(), ""});
      run->readEnds.push_back(i + 1);
      ++run->processed;
      // The caller has to clear a reported state, or the '<' of the next element would not be seen
      // as its start.
      p->state = 0;
    } else if (p->state == ILR_PAIR_DONE) {
      // A value without a name is skipped and not counted. The name is kept after a pair, so a
      // second <v> writes to the same variable.
      if (p->name[0] != '\0') {
        std::string name = p->name, value = p->value;
        WEB_decodeXmlEntities(name.data());
        WEB_decodeXmlEntities(value.data());
        run->ops.push_back(WebVarOp{true, name.c_str(), value.c_str()});
        // Writes get a dummy entry, so that readEnds[k] keeps belonging to ops[k].
        run->readEnds.push_back(0);
        run->writes = true;
        ++run->processed;
      }
      p->state = 0;
    } else if (p->state == ILR_BODY_END) {
      run->complete = true;
      ++i;
      break;
    }
  }
  run->handled = static_cast<int>(i);
  run->state = p->state;
  run->itemListSize = p->itemListSize;
  return run->complete ? run->handled : 0;
}

namespace {

// The echo of an ILR exchange whose variables were reached: false when the
// caller owes the 500.
bool answerIlr(WebConnection& c, const IlrRun& run, const std::string& body) {
  // The echo up to "</body>" with a value after each read name.
  std::string reply;
  // The part of the body already echoed ends here. For "<n>A</n><n>B</n></body>" the read ends are
  // 8 and 16 and handled is 23, so the values go in after bytes 8 and 16 and the last 7 bytes
  // follow.
  size_t from = 0;
  for (size_t k = 0; k < run.ops.size(); ++k) {
    if (run.ops[k].write) continue;
    reply.append(body, from, run.readEnds[k] - from);
    from = run.readEnds[k];
    char value[ILR_VALUE_SIZE];
    // Cuts a longer value to the buffer size; the encoding below works in the same buffer and may
    // shorten it further.
    std::snprintf(value, sizeof value, "%s", run.ops[k].value.c_str());
    WEB_encodeXmlEntities(value, sizeof value);
    reply += "<v>";
    reply += value;
    reply += "</v>";
  }
  reply.append(body, from, static_cast<size_t>(run.handled) - from);

  char spoolName[32];
  // The socket number in the name keeps the spools of connections open at the same time apart.
  std::snprintf(spoolName, sizeof spoolName, "ILR-%u.tmp", static_cast<unsigned>(c.socket));
  // A reply's spool: the lists and uploads other clients keep never take its room.
  int spool = RD_createClientSpool(spoolName);
  if (spool < 0) {
    LOG_error(0, "ILR ReadValues RA: Failed to create the file in RA!\n");
    return false;
  }
  for (size_t at = 0; at < reply.size() && spool >= 0; at += WEB_BUFFER_SIZE) {
    int n = static_cast<int>(std::min<size_t>(WEB_BUFFER_SIZE, reply.size() - at));
    if (RD_write(spool, reply.data() + at, n) < 0) spoolFailed(spool, spoolName);
  }
  if (spool < 0) return false;
  RD_closeHandle(spool);

  if (run.processed != run.itemListSize) {
    char counts[32];
    std::snprintf(counts, sizeof counts, "%d/%d", run.processed, run.itemListSize);
    LOG_error(0, "ILR ReadValues RA: Nr of PPO sucessfully parsed: %s (item_list_size)!\n", counts);
  } else if (cfg.debug_level > 1) {
    LOG_print(1, "ILR ReadValues RA: Nr of PPO sucessfully parsed: %d\n", run.processed);
  }

  const int handle = RD_open(spoolName, "r", 1);
  if (handle < RD_FILE_HANDLE_BASE) {
    LOG_error(0, "ILR ReadValues RA: Failed to read the file from RA!\n");
    RD_deleteFile(spoolName);
    return false;
  }
  // RD_open adds a base to its handles, while the calls below take the plain number.
  spool = handle - RD_FILE_HANDLE_BASE;
  const int total = RD_handleSize(spool);
  // Up to here a failure returns false and can still become a 500. Once this header is out the
  // reply has begun, so the function returns true whatever follows.
  WEB_writeXmlReplyHeader(c, total);
  int remains = total, failures = 0;
  char piece[kCopyPiece];
  while (remains > 0 && !c.sendFailed) {
    int n = RD_read(spool, piece, std::min(remains, kCopyPiece));
    if (n <= 0) {
      char detail[48];
      std::snprintf(detail, sizeof detail, "%d/%d bytes", remains, total);
      if (++failures > kReadRetries) {
        LOG_error(0, "ILR ReadValues RA: Failed to write http body after retries, remains: %s\n", detail);
        // The promised length cannot be kept: the connection ends.
        c.error = web_error::Socket;
        break;
      }
      LOG_print(1, "ILR ReadValues RA fileRead() failed, remains: %s\n", detail);
      continue;
    }
    WEB_putBytes(c, piece, n);
    remains -= n;
  }
  RD_closeAndDelete(spool);
  return true;
}

}  // namespace

// False leaves the error reply to the caller. True means that the request is dealt with here or by
// the callback.
bool WEB_ilrReadValues(WebConnection& c, WebAccess& access, bool writeMode) {
  // Writing is what ILRWriteValues is for: refused before its body is read (a
  // client's empty first try included, so that it learns it must log in).
  if (writeMode && !WEB_isAllowed(access)) {
    WEB_refuseUnreadBody(c, access);
    return true;
  }
  if (c.contentLength == 0) return false;
  if (c.contentLength > WEB_XML_BODY_MAX) {
    if (c.error == 0) c.error = web_error::BadRequest;
    return false;
  }
  std::string body;
  if (!WEB_collectBody(c, WEB_XML_BODY_MAX, &body)) return false;
  IlrRun run;
  if (WEB_ilrExchange(body, writeMode, &run) == 0) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "%d, Content-Length: %d, nrOfPPO: %d/%d", run.state, c.contentLength,
                  run.processed, run.itemListSize);
    LOG_error(0, "ILR ReadValues RA: parsing failed in state: %s !\n", detail);
    return false;
  }
  // A read may carry writes too: then it is a changing request.
  if (run.writes && !WEB_mayChange(c, access)) return true;
  // Taken out of run first, because the call below also moves run into its callback.
  std::vector<WebVarOp> ops = std::move(run.ops);
  WEB_runVariableOps(c, std::move(ops),
                     [run = std::move(run), body = std::move(body)](WebConnection& c, bool taken,
                                                                    std::vector<WebVarOp>& ops) mutable {
                       if (!taken) {
                         LOG_print(1, "WEB: The worker did not take the ILR request in time\n");
                         c.status = 500;
                         return;
                       }
                       // answerIlr pairs ops[k] with readEnds[k], so the list must come back in
                       // the order in which it was handed over.
                       run.ops = std::move(ops);
                       // A status that is already set is left alone.
                       if (!answerIlr(c, run, body) && c.status == 0) {
                         c.status = 500;
                         c.error = web_error::BadRequest;
                       }
                     });
  return true;
}

void WEB_cgiLibService(WebConnection& c, WebAccess& access) {
  if (c.contentLength > WEB_XML_BODY_MAX) {
    if (c.error == 0) c.error = web_error::BadRequest;
    c.status = 500;
    return;
  }
  if (!WEB_isAllowed(access)) {
    WEB_refuseUnreadBody(c, access);
    return;
  }
  std::string body;
  IlrRun run;
  // Parsed in read mode, where a pair still gives a write and each name also gives a read; the
  // loop below drops the reads.
  if (!WEB_collectBody(c, WEB_XML_BODY_MAX, &body) || WEB_ilrExchange(body, false, &run) == 0) {
    c.status = 500;
    c.error = web_error::BadRequest;
    return;
  }
  std::vector<WebVarOp> writes;
  for (const WebVarOp& op : run.ops)
    if (op.write) writes.push_back(op);
  WEB_callLibrary(c, writes, [](WebConnection& c, int answered, const std::string& result) {
    if (answered < 0) {
      LOG_print(1, "WEB: The worker did not take the library call in time\n");
      c.status = 500;
      return;
    }
    if (answered == 0) {
      c.status = 500;
      c.error = web_error::BadRequest;
      return;
    }
    WEB_writeXmlReplyHeader(c, static_cast<long long>(result.size()));
    // HEAD gets the same header, with the length of the result, but no body.
    if (c.method != web_method::Head) WEB_putBytes(c, result.data(), static_cast<int>(result.size()));
  });
}
