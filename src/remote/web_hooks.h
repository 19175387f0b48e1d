#pragma once
// Services of later modules that the built-in web server calls; each has a safe
// default.
#include <string>
#include <vector>

struct WebConnection;

struct WebHooks {
  // Answers a GET of "cgi-bin/<command>" (the text after "cgi-bin/" in `command`,
  // the request's version token not yet read). Default: 501, nothing built.
  void (*cgiGet)(WebConnection& c, const char* command);
  // Answers a POST (the request URI in `token`). Default: 501 and the connection
  // closes, since its body was not read.
  void (*post)(WebConnection& c);
  // Adds the names of the program's own files (relative to the application folder
  // or absolute) that are never served. Default: the log, the configuration
  // variables and the persistent values of the settings record.
  void (*ownFiles)(std::vector<std::string>& names);
};
WebHooks& WEB_hooks();
