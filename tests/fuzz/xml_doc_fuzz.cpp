// Feeds bytes to the XML document loader as if they were a settings file, then
// writes what was loaded and loads that again: a sound first load must never turn
// into a failed one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/xml_doc.h"

namespace {

std::string writeDoc(const XdDocument& doc) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) std::abort();
  XD_docWrite(f, &doc);
  std::fclose(f);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XdDocument doc;
  XD_docLoadBuffer(&doc, data, size);
  if (!doc.declaration || !doc.root) std::abort();
  const bool sound = doc.status != XD_STATUS_FAILED && XD_declIsValid(doc.declaration.get()) &&
                     XD_elementIsValid(doc.root.get());
  for (const auto& child : doc.root->children) {
    XD_elementFindChild(doc.root.get(), XD_unescapeText(child->name));
    for (const auto& text : child->texts) XD_unescapeText(text.text);
  }

  std::string written = writeDoc(doc);
  XdDocument again;
  XD_docLoadBuffer(&again, written.data(), written.size());
  if (sound && again.status == XD_STATUS_FAILED) std::abort();

  XD_elementSetIndent(again.root.get(), {true, 2, true});
  XD_elementCompact(again.root.get());
  writeDoc(again);
  return 0;
}
