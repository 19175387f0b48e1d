// Settings-sized documents: load from memory, and build-and-write as a save does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/xml_doc.h"

namespace {

// The keys run from key_0 to key_66; the lookup in BM_LoadSettingsDocument names the last one
// literally and must follow a change here.
constexpr int kKeys = 67;

// Each value holds &amp;, so loading includes decoding a reference per key.
std::string settingsText() {
  std::string s = std::string(XD_DEFAULT_DECLARATION) + "\r\n<Lumvu>\r\n  <!--" + XD_CONFIG_COMMENT + "-->\r\n";
  for (int i = 0; i < kKeys; ++i)
    s += "  <key_" + std::to_string(i) + ">value &amp; " + std::to_string(i) + "</key_" + std::to_string(i) + ">\r\n";
  return s + "</Lumvu>\r\n";
}

void BM_LoadSettingsDocument(benchmark::State& state) {
  const std::string text = settingsText();
  for (auto _ : state) {
    XdDocument doc;
    XD_docLoadBuffer(&doc, text.data(), text.size());
    benchmark::DoNotOptimize(XD_elementFindChild(doc.root.get(), "key_66"));
  }
  // Bytes per pass times passes lets the library report throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadSettingsDocument);

void BM_BuildAndWriteSettingsDocument(benchmark::State& state) {
  // Writing to /dev/null leaves out the cost of a disk.
  FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    XdDocument doc;
    doc.declaration = std::make_unique<XdDeclaration>();
    XD_declSetEncoding(doc.declaration.get(), "UTF-8");
    doc.root = std::make_unique<XdElement>();
    XD_elementInit(doc.root.get(), nullptr, "Lumvu");
    XD_elementAddConfigComment(doc.root.get());
    // The ampersand is raw here, unlike in settingsText, because this is text given to the tree
    // and not markup.
    for (int i = 0; i < kKeys; ++i)
      XD_elementAddText(XD_elementAddChild(doc.root.get(), "key_" + std::to_string(i)), "value & more");
    XD_elementSetIndent(doc.root.get(), {true, 2, true});
    XD_docWrite(sink, &doc);
  }
  std::fclose(sink);
}
BENCHMARK(BM_BuildAndWriteSettingsDocument);

// Nesting at the accepted limit: every level searches its own end tag.
void BM_LoadDeepestDocument(benchmark::State& state) {
  // Opens XD_MAX_DEPTH elements and then closes them all; a depth of 3 would give
  // <e><e><e></e></e></e>. Built before the loop, so only loading is timed.
  std::string text = "<?xml?>";
  for (int i = 0; i < XD_MAX_DEPTH; ++i) text += "<e>";
  for (int i = 0; i < XD_MAX_DEPTH; ++i) text += "</e>";
  for (auto _ : state) {
    XdDocument doc;
    XD_docLoadBuffer(&doc, text.data(), text.size());
    benchmark::DoNotOptimize(doc.status);
  }
}
BENCHMARK(BM_LoadDeepestDocument);

}  // namespace
