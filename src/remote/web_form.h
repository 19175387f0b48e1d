#pragma once
// HTML form pages of the built-in web server: submitted NAME=VALUE pairs are
// written, then the page is sent with its placeholders ("%%NAME") and the VALUE of
// its text inputs filled in.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/web_connection.h"
#include "remote/web_vars.h"

// The writes of form data: pairs NAME=VALUE separated by '&' (each at most 255
// characters), '+' in a value as a blank, both %xx-decoded; "submit" (any case) is
// not written.
std::vector<WebVarOp> WEB_parseForm(std::string_view formData);

// Writes the form data (the caller has let it through the access rule), then
// sends the page named by the last segment of `pagePath`: 404 when it is missing,
// else the filled page, and the connection closes after it (status 1).
void WEB_serveFormPage(WebConnection& c, const char* pagePath, std::string_view formData);

// The page filler on its own: reads the page byte by byte from `next` (-1 at the
// end) and writes the filled page to `out`; `valueOf` answers a variable's value.
void WEB_fillFormPage(const std::function<int()>& next, const std::function<void(std::string_view)>& out,
                      const std::function<std::string(const std::string&)>& valueOf);
