#pragma once
// The document: it only turns a file or URL into a start request at the view
// manager.
#include <cstdint>
#include <string>

// What opening a name asks for.
struct OpenRequest {
  enum class Kind { None, Url, LocalPage };
  Kind kind = Kind::None;
  std::string url;      // the page to start
  std::string hmiPath;  // LocalPage: folder to make the HMI path ("" keeps it)
};

// The start request for a name: an internet shortcut file (".url") gives its
// URL (a regular file of at most a few MB; anything else is reported); a name holding "http:", "https:", "vnc:" or "rtsp:" gives the URL from
// there on (repaired where it was turned into a path); ".html"/".htm" gives a
// local page (its folder becomes the HMI path); anything else nothing.
OpenRequest DOC_resolveOpenPath(const char* path);

class CLumaviewDoc {
 public:
  virtual ~CLumaviewDoc() = default;
  // The first call (at start-up) makes the document; later ones (File New) run
  // the Configuration dialog and make none.
  bool OnNewDocument();
  // Requests the page the name stands for; always true.
  bool OnOpenDocument(const char* path);
  // Requests a URL as it is (a command-line URL with a user part or a query);
  // always true.
  bool OnOpenUrl(const char* url);
};

// The first File New has not happened yet.
extern int32_t firstNewDocument;
