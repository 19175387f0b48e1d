#include "core/http_head.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A field is its whole name at a line's start: a name inside another field's name or
// value, or behind a bare CR, is none.
TEST(HttpHead, AFieldIsAWholeNameAtTheStartOfALine) {
  struct Case {
    const char* name;
    std::string head;
    const char* field;
    const char* value;  // null: not found
  } const cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "content-length:", "100"},
      {"without its colon, any case", "HTTP/1.1 200 OK\r\ncontent-LENGTH:\t 7  \r\n", "Content-Length", "7"},
      {"inside a longer name", "HTTP/1.1 200 OK\r\nX-Original-Content-Length: 10\r\nContent-Length: 100\r\n\r\n",
       "content-length:", "100"},
      {"inside a value", "HTTP/1.1 200 OK\r\nX-Info: content-length: 10\r\nContent-Length: 100\r\n\r\n",
       "content-length", "100"},
      {"a prefix of a longer name", "HTTP/1.1 200 OK\r\nContent-Lengthy: 5\r\n\r\n", "content-length", nullptr},
      {"a blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n", "content-length", nullptr},
      {"the other field's name", "HTTP/1.1 302 Found\r\nContent-Location: /a\r\nLocation: /b\r\n\r\n", "location:",
       "/b"},
      {"behind a bare CR", "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 5\r\n\r\n", "content-length", nullptr},
      {"bare line feeds", "HTTP/1.1 200 OK\nServer: plc\n\n", "server", "plc"},
      {"an empty value", "HTTP/1.1 200 OK\r\nServer:\r\nX: y\r\n\r\n", "server", ""},
      {"a value at the head's end", "HTTP/1.1 200 OK\r\nServer: plc ", "server", "plc"},
      {"absent", "HTTP/1.1 200 OK\r\n\r\n", "server", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HeadField> f = HEAD_findField(c.head, c.field);
    ASSERT_EQ(f.has_value(), c.value != nullptr);
    const char* pointer = HEAD_fieldValue(c.head.c_str(), c.field);
    ASSERT_EQ(pointer != nullptr, c.value != nullptr);
    if (c.value == nullptr) continue;
    EXPECT_EQ(HEAD_fieldText(c.head, *f), c.value);
    EXPECT_EQ(pointer, c.head.c_str() + f->value);
  }
}

// Every field of a name, in order, by looking on behind the one found before.
TEST(HttpHead, EveryFieldOfANameInTurn) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Set-Cookie: no=1\r\nset-cookie:b=2\r\nX: set-cookie: no=2\r\n"
      "SET-COOKIE: c=3\r\n\r\n";
  std::vector<std::string> values;
  for (auto f = HEAD_findField(head, "set-cookie"); f; f = HEAD_findField(head, "set-cookie", f->end))
    values.emplace_back(HEAD_fieldText(head, *f));
  EXPECT_EQ(values, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

// A list field is read from all its lines: a token on a later line or later in a
// list counts, one inside another token or another field's name does not.
TEST(HttpHead, AListFieldIsReadFromAllItsLines) {
  struct Case {
    const char* fields;
    bool close;
    bool keepAlive;
  } const cases[] = {
      {"Connection: keep-alive\r\nConnection: close\r\n", true, true},
      {"Connection: Keep-Alive, CLOSE\r\n", true, true},
      {"Connection: upgrade,close \r\n", true, false},
      {"Connection: keep-alive\r\nX-Connection: close\r\nX: connection: close\r\n", false, true},
      {"Connection: closed, keep-alive-x\r\n", false, false},
      {"Connection:\r\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string head = std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n";
    EXPECT_EQ(HEAD_listsToken(head, "connection", "close"), c.close);
    EXPECT_EQ(HEAD_listsToken(head, "Connection:", "keep-alive"), c.keepAlive);
  }
}


// A line no two readers read alike in a field that frames or codes the body: a folded
// one, one with a blank before its colon or one a bare CR cuts. Such lines of other fields, the status
// line, a colon inside a value, a line without a colon and the empty line are none.
TEST(HttpHead, LinesNoTwoReadersReadAlike) {
  struct Case {
    const char* fields;
    const char* fault;  // null: none
    const char* line;   // where the faulty line begins
  } const cases[] = {
      {"Transfer-Encoding:\r\n chunked\r\n", "a folded line", " chunked"},
      {"Content-Length: 5\n\t0\n", "a folded line", "\t0"},
      {"Connection: keep-alive\r\nX-A: b\r\n\tc\r\n", nullptr, nullptr},
      {"Transfer-Encoding : chunked\r\n", "a blank before a field's colon", "Transfer-Encoding"},
      {"Content-Length\t: 5\r\n", "a blank before a field's colon", "Content-Length"},
      {"content-encoding  : gzip\r\n", "a blank before a field's colon", "content-encoding"},
      // Right behind the status line a folded line continues no field.
      {" Transfer-Encoding: chunked\r\n", "a folded line", " Transfer"},
      {"\tcontent-length: 5\n", "a folded line", "\tcontent"},
      {"X-A: b\r\n Connection: close\r\n", "a folded line", " Connection"},
      {" X-A: b\r\n", nullptr, nullptr},
      // A bare CR ends a line for one reader and not for another.
      {"X-Info: a\rTransfer-Encoding: chunked\r\n", "a bare CR inside a line", "X-Info"},
      {"Transfer-Encoding: chunked\rX: y\r\n", "a bare CR inside a line", "Transfer-Encoding"},
      {"X-Info: a\rb\r\nX-Info: a\r\r\n", nullptr, nullptr},
      // A sloppy server's other fields: no reader here takes them, none frames a body.
      {"X-Info: a\n\tb\n", nullptr, nullptr},
      {"Content-Type : text/html\r\n", nullptr, nullptr},
      {"Location: http://a:80/b c\r\nSet-Cookie: a=b; expires=Thu, 01 Jan 2037 00:00:00 GMT\r\n", nullptr, nullptr},
      {"no colon at all here\r\n", nullptr, nullptr},
      {"Server: plc\r\n\r\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string head = std::string("HTTP/1.1 200 OK: a reason with blanks\r\n") + c.fields + "\r\n";
    const char* why = nullptr;
    const size_t at = HEAD_faultyLine(head, &why);
    ASSERT_EQ(at != std::string::npos, c.fault != nullptr);
    if (c.fault == nullptr) continue;
    EXPECT_STREQ(why, c.fault);
    EXPECT_EQ(head.compare(at, std::strlen(c.line), c.line), 0);
  }
  // A bare CR in the status line puts a field behind it for one reader.
  EXPECT_EQ(HEAD_faultyLine("HTTP/1.1 200 OK\rTransfer-Encoding: chunked\r\n\r\n"), 0u);
  EXPECT_EQ(HEAD_faultyLine("HTTP/1.1 200 OK\r\r\n\r\n"), std::string_view::npos);
}

// A busy server's wait in either spelling HTTP allows: a number past int32 asks for the
// longest wait, not the small one its low bits make, and a date asks for the time up to it.
TEST(HttpHead, RetryAfterIsSecondsOrADate) {
  const int64_t now = 784111777 - 120;  // two minutes before Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    int32_t seconds;
  } const cases[] = {
      {"120", 120},
      {" 0030 \r", 30},
      {"0", 0},
      {"4294967297", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 120},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 120},
      {"Sun Nov  6 08:49:37 1994", 120},
      {"sun, 06 NOV 1994 08:51:37 GMT", 240},
      {"Sun, 06 Nov 1994 08:39:37 GMT", 0},  // past
      {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
      {"-5", 0},
      {"12x", 0},
      {"1 2", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HEAD_retryAfterSeconds(c.value, now), c.seconds);
  }
}

}  // namespace
