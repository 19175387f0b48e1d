// The streaming XML reader on a 5 MB project-like document (nested elements,
// attributes, text with references and non-ASCII characters), beside libexpat
// on the same bytes. Both count events and bytes of text; our reader hands over
// raw tag texts, libexpat splits attributes.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>

#include "core/xml_reader.h"

namespace {

// 5,242,880 bytes, a minimum: the size is checked only before each visu, so the document ends
// somewhat larger.
constexpr size_t kTargetBytes = 5u << 20;

// Built on the first call and kept for the whole run, so both benchmarks parse identical bytes and
// the returned reference stays valid.
const std::string& document() {
  static const std::string doc = [] {
    std::string s = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project name=\"bench\">\n";
    for (int visu = 0; s.size() < kTargetBytes; ++visu) {
      s += "  <visu id=\"" + std::to_string(visu) + "\" type=\"screen\" width=\"800\" height=\"480\">\n";
      for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        s += "    <element id=\"" + n + "\" x=\"" + std::to_string(i * 7) + "\" y=\"20\" w=\"100\" h=\"30\" kind=\"rect\">\n";
        s += "      <name>Element " + n + " &amp; more</name>\n";
        // The literal is split before "en" because a hex escape takes every hex digit that
        // follows, and the e would join \x9F.
        s += "      <text lang=\"de\">Temperatur \xC3\xA4u\xC3\x9F" "en " + n + " &#176;C &lt;OK&gt;</text>\n";
        s += "      <props><p k=\"color\" v=\"#FF0000\"/><p k=\"font\" v=\"Arial\"/><p k=\"size\" v=\"12\"/></props>\n";
        s += "    </element>\n";
      }
      s += "  </visu>\n";
    }
    return s + "</project>\n";
  }();
  return doc;
}

struct Counts {
  int64_t starts = 0;
  int64_t ends = 0;
  int64_t textBytes = 0;
};

// Holds the read position and the counts together, since the callbacks receive only the reader and
// reach both through its source pointer.
struct MemorySource {
  const unsigned char* data;
  size_t size;
  size_t pos;
  Counts counts;
};

// The data is unsigned, so bytes come back as 0 to 255 and can't be mistaken for the -1 that marks
// the end.
int readMemoryByte(XmlReader* r) {
  auto* s = static_cast<MemorySource*>(r->source);
  return s->pos < s->size ? s->data[s->pos++] : -1;
}

void BM_XmlReader(benchmark::State& state) {
  const std::string& doc = document();
  static char text[8192];
  for (auto _ : state) {
    // A fresh source per pass starts at position 0 with zero counts; a reused one would already be
    // at its end.
    MemorySource source{reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), 0, {}};
    XmlReader reader{};
    reader.source = &source;
    reader.readByte = readMemoryByte;
    reader.text = text;
    reader.textCapacity = sizeof text;
    reader.onStartTag = [](XmlReader* r, const char*) { static_cast<MemorySource*>(r->source)->counts.starts++; };
    reader.onEndTag = [](XmlReader* r, const char*) { static_cast<MemorySource*>(r->source)->counts.ends++; };
    reader.onText = [](XmlReader* r, const char* t) {
      static_cast<MemorySource*>(r->source)->counts.textBytes += static_cast<int64_t>(std::strlen(t));
    };
    // XML_parse is our reader and returns 0 on success; libexpat's XML_Parse below differs only in
    // the case of one letter.
    if (XML_parse(&reader) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(source.counts);
    state.counters["elements"] = static_cast<double>(source.counts.starts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_XmlReader)->Unit(benchmark::kMillisecond);

void BM_Expat(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    Counts counts;
    // The null encoding leaves libexpat to take it from the document itself.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser, [](void* u, const XML_Char*, const XML_Char**) { static_cast<Counts*>(u)->starts++; },
        [](void* u, const XML_Char*) { static_cast<Counts*>(u)->ends++; });
    // libexpat's text has no terminating zero, so the length comes from len and not from strlen as
    // in BM_XmlReader.
    XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char*, int len) { static_cast<Counts*>(u)->textBytes += len; });
    // The final 1 marks this buffer as the last, so an unfinished document is reported as an
    // error.
    if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
      state.SkipWithError("expat parse failed");
    // Each pass creates and frees its own parser, so that cost is part of the measured time.
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(counts);
    state.counters["elements"] = static_cast<double>(counts.starts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

}  // namespace
