/*
 * Reads arrays of controller values and turns them into a text curve file on the RAM disk that
 * belongs to one graph. IG_loadCurveData drives it: its first successful run sets the stream up
 * from the page's action, and later runs choose between no load, a full load and a delta that
 * appends. A load queues one named item per array element, has the controller's answers filled in
 * through IG_onIlrItem, converts them to points and writes these out. The IgStream stays with the
 * graph between calls, while its items and points last for one load and must be freed before the
 * next.
 */
#include "history/ig_stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "history/igraphic.h"
#include "net/ilr_xml.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "page/act_engine.h"
#include "page/mpainter.h"
#include "page/teq_values.h"
#include "page/view_state.h"

namespace {

constexpr const char* kCoIndex = "@CO_IGINDEX@";
constexpr const char* kCoffIndex = "+@COFF_IGINDEX@";
bool capLogged = false;

bool hasValue(const ValueSource* v) {
  const char* text = v != nullptr ? TEQ_sourceText(*v) : nullptr;
  return text != nullptr && text[0] != '\0';
}

// Null for a source without text, so VAL_getText is not called with an empty name.
const char* valueOf(const ValueSource* v) {
  if (!hasValue(v)) return nullptr;
  return VAL_getText(TEQ_sourceText(*v), v->kind);
}

int32_t intOf(const ValueSource* v) {
  const char* t = valueOf(v);
  return t != nullptr ? WNUM_atol(t) : 0;
}

// The point count of a value, held at the cap.
int32_t countOf(const ValueSource* v) {
  // Zero and negative counts pass through unchanged; the callers test for them. The cap message is
  // logged once for the whole program, not once per graph.
  const int32_t n = intOf(v);
  if (n <= IG_STREAM_MAX_POINTS) return n;
  if (!capLogged) {
    LOG_print(0, "IG stream: %d points asked, %d read\n", n, IG_STREAM_MAX_POINTS);
    capLogged = true;
  }
  return IG_STREAM_MAX_POINTS;
}

// Heap 1 holds the texts that stay with the stream; items and points come from calloc and malloc
// instead, because IG_freeStreamItems releases them after each load.
char* heap1Copy(const std::string& text) {
  auto* p = static_cast<char*>(MU_allocHeap1(text.size() + 1));
  if (p != nullptr) std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

bool debugging() { return cfg.debug_level >= 2; }

void put(FileHandle h, const std::string& text) {
  FS_fileWrite(text.data(), static_cast<int32_t>(text.size()), h);
}

// One point as the file stores it: x 12 and y 3.5 become "12,3.5;".
std::string pointText(const IgStreamPoint& p) {
  char x[40], y[40];
  WNUM_printG(x, sizeof x, p.x);
  WNUM_printG(y, sizeof y, p.y);
  return std::string(x) + "," + y + ";";
}

bool isPoint(const IgStreamPoint& p) { return !std::isnan(p.x) && !std::isnan(p.y); }

// A number, or the controllers' texts of a float that is none ("NaN", "-nan",
// "1.#QNAN", "-1.#IND").
bool scanValue(const char* text, double* v) {
  // The '#' test comes with the number scan because "1.#QNAN" begins like a number and could
  // otherwise pass as 1.
  if (WNUM_scanDouble(text, v) != 0 && std::strstr(text, "#") == nullptr) return true;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (strncasecmp(p, "nan", 3) == 0 || std::strstr(text, "#QNAN") != nullptr || std::strstr(text, "#IND") != nullptr) {
    *v = std::nan("");
    return true;
  }
  return false;
}

// Scans the items' values from `item` on into the x or y of points start, start + 1 ...
void scanInto(IgStream* s, PpoNode* item, bool y, int32_t* read) {
  *read = 0;
  // Items carry no index of their own: the first one belongs to point `start`, and order does the
  // rest. The first text that is neither number nor NaN ends the scan, and later points keep the
  // zero from calloc.
  for (int32_t i = s->start; item != nullptr && i < s->count; item = item->next, ++i) {
    double v;
    if (!scanValue(item->data->value, &v)) break;
    (y ? s->points[i].y : s->points[i].x) = v;
    ++*read;
  }
}

PpoNode* skip(PpoNode* item, int32_t n) {
  for (; item != nullptr && n > 0; --n) item = item->next;
  return item;
}

bool isPpoArray(const ValueSource* v) { return hasValue(v) && v->kind == VK_PPO; }

bool fileExists(const char* name) {
  const int32_t h = RD_open(name, "r", 1);
  if (h <= 0) return false;
  FS_fileClose(h);
  return true;
}

}  // namespace

void IG_newStreamItem(IgStream* s, const char* name) {
  // The list is made on the first item and stays with the stream even if the item itself fails;
  // IG_freeStreamItems releases it.
  if (s->items == nullptr) s->items = static_cast<PpoList*>(std::calloc(1, sizeof(PpoList)));
  auto* node = static_cast<PpoNode*>(std::calloc(1, sizeof(PpoNode)));
  auto* item = static_cast<PpoEntry*>(std::calloc(1, sizeof(PpoEntry)));
  const size_t length = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  char* value = static_cast<char*>(std::calloc(1, IG_ITEM_VALUE_SIZE));
  // Checked once for all the allocations, so a partly built item never enters the list; free
  // accepts the null ones.
  if (s->items == nullptr || node == nullptr || item == nullptr || copy == nullptr || value == nullptr) {
    std::free(node), std::free(item), std::free(copy), std::free(value);
    return;
  }
  std::memcpy(copy, name, length + 1);
  // An item the controller leaves unanswered therefore reads as 0.
  value[0] = '0';
  item->name = copy;
  item->value = value;
  node->data = item;
  PpoList* list = s->items;
  if (list->tail != nullptr)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->count;
}

// Can be called repeatedly, since both pointers are null afterwards. It drops the points too, so
// anything that writes them to the file has to run first.
void IG_freeStreamItems(IgStream* s) {
  if (s->items != nullptr) {
    for (PpoNode* n = s->items->head; n != nullptr;) {
      PpoNode* next = n->next;
      std::free(n->data->name);
      std::free(n->data->value);
      std::free(n->data);
      std::free(n);
      n = next;
    }
    std::free(s->items);
    s->items = nullptr;
  }
  std::free(s->points);
  s->points = nullptr;
}

// Queues one item per index from `first` to count - 1, replacing the marker in the name by the
// index. A source that is no PPO value, or has no marker, queues nothing.
void IG_expandIndexedNames(IgStream* s, const ValueSource* source, int32_t first) {
  if (!isPpoArray(source)) return;
  const std::string name = TEQ_sourceText(*source);
  std::string prefix, suffix;
  int32_t base = 0;
  if (const size_t at = name.find(kCoffIndex); at != std::string::npos) {
    prefix = name.substr(0, at);
    suffix = name.substr(at + std::strlen(kCoffIndex));
    // Digits right before the marker are an offset to the index. "tab[5+@COFF_IGINDEX@]" splits
    // into "tab[", base 5 and "]", so index 0 asks for "tab[5]" and index 2 for "tab[7]".
    size_t digits = prefix.size();
    while (digits > 0 && prefix[digits - 1] >= '0' && prefix[digits - 1] <= '9') --digits;
    base = WNUM_atol(prefix.c_str() + digits);
    prefix.resize(digits);
  } else if (const size_t mark = name.find(kCoIndex); mark != std::string::npos) {
    prefix = name.substr(0, mark);
    suffix = name.substr(mark + std::strlen(kCoIndex));
  } else {
    return;
  }
  for (int32_t i = first; i < s->count; ++i) {
    char element[128];
    std::snprintf(element, sizeof element, "%s%d%s", prefix.c_str(), i + base, suffix.c_str());
    IG_newStreamItem(s, element);
  }
}

// Called with each answered name and value. The first item of exactly that name takes the value,
// cut to the item's buffer; 0 says that no item matched.
int IG_onIlrItem(void* items, const char* name, const char* value, int32_t) {
  auto* list = static_cast<PpoList*>(items);
  for (PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    if (std::strcmp(n->data->name, name) != 0) continue;
    std::snprintf(n->data->value, IG_ITEM_VALUE_SIZE, "%s", value);
    return 1;
  }
  return 0;
}

// Returns 0 when values were taken, -1 when there was nothing to ask or no answer, -2 when memory
// for the points ran out. The items remain in the list in each case, for the caller to free.
int32_t IG_readStreamValues(IgStream* s) {
  if (s->count >= 1) {
    // The x names must be queued before the y names: IG_takeStreamValues finds the y values by
    // skipping the x block.
    if (!s->xIsIndex) IG_expandIndexedNames(s, s->xSource, s->start);
    IG_expandIndexedNames(s, s->ySource, s->start);
  }
  if (s->items == nullptr || s->items->count == 0) return -1;
  const PpoLink& link = PPO_link();
  int answered = 0;
  if (link.controllerType == 20) {
    std::string page = SRVR_pageHooks().pageFile();
    const std::string tail = "_xml.htm";
    // The values come from a sibling of the current page: "main_xml.htm" becomes
    // "main_oscillo_xml.htm". The length is compared first because the subtraction would wrap on a
    // shorter name.
    if (page.size() >= tail.size() && strcasecmp(page.c_str() + page.size() - tail.size(), tail.c_str()) == 0)
      page.replace(page.size() - tail.size(), tail.size(), "_oscillo_xml.htm");
    answered = ILR_readRequest(link.currentServer, s->items, page.c_str(), 1, IG_onIlrItem);
  } else if (link.controllerType == 10 || SRVR_detect().ilrVersion > 0) {
    answered = ILR_readRequest(link.currentServer, s->items, nullptr, 0, IG_onIlrItem);
  } else {
    LOG_error(0, "ILR not supported to read values from Oscillo macro [%s]\n", s->fileName);
    return -1;
  }
  if (answered == 0) return -1;
  return IG_takeStreamValues(s);
}

int32_t IG_takeStreamValues(IgStream* s) {
  if (s->count < 1 || s->items == nullptr) return -1;
  s->points = static_cast<IgStreamPoint*>(std::calloc(static_cast<size_t>(s->count), sizeof(IgStreamPoint)));
  if (s->points == nullptr) return -2;
  PpoNode* item = s->items->head;
  int32_t read = 0;
  if (!s->xIsIndex && isPpoArray(s->xSource)) {
    scanInto(s, item, false, &read);
    // Skips the whole x block, as many items as were queued for it, even if the x scan stopped
    // early; otherwise x values would be taken for y.
    item = skip(item, s->count - s->start);
  } else {
    // Numbering starts at point 0 and not at `start`, so a delta continues the x axis: with xBase
    // 100 and start 50 the first appended x is 150.
    for (int32_t i = 0; i < s->count; ++i) s->points[i].x = i + s->xBase;
  }
  int32_t ys = 0;
  if (isPpoArray(s->ySource)) scanInto(s, item, true, &ys);
  // Without a single y value the points are dropped but the result is still 0, which makes a full
  // load write a file with its header and no points.
  if (ys == 0) {
    std::free(s->points);
    s->points = nullptr;
  }
  return 0;
}

// Writes the start of the file, that is header and command line, then the points from 0 on. Points
// with a NaN are left out, so the result can be smaller than count.
int32_t IG_writeStream(IgStream* s, const char* source, FileHandle h) {
  const char* header = VAL_getText(source, VK_CO);
  put(h, std::string(header != nullptr ? header : "") + "\n");
  std::string command;
  if (s->kind == 'c')
    command = s->points != nullptr ? "#c;?;\n" : "#c;0;\n";
  else
    command = intOf(s->lineSource) == 1 ? "#d;l;\n" : "#d; ;\n";
  put(h, command);
  if (debugging()) LOG_print(0, "IG file: \n%s\n", header != nullptr ? header : "");
  if (debugging()) LOG_print(0, "%s", command.c_str());
  int32_t written = 0;
  if (s->points != nullptr)
    for (int32_t i = 0; i < s->count; ++i) {
      if (!isPoint(s->points[i])) continue;
      const std::string p = pointText(s->points[i]);
      put(h, p);
      if (debugging()) LOG_print(0, "%s", p.c_str());
      ++written;
    }
  return written;
}

// Adds points from `start` on without header or command, as they continue the list already in the
// file.
int32_t IG_appendStream(IgStream* s, FileHandle h) {
  int32_t i = s->start;
  if (s->points != nullptr)
    for (; i < s->count; ++i)
      if (isPoint(s->points[i])) put(h, pointText(s->points[i]));
  if (debugging()) LOG_print(0, "IG file append %d points\n", s->count - s->start);
  return i;
}

// Finds the first array action of the painter and takes the stream's set-up from it; 0 means not
// usable yet. The stream keeps pointers into that action's parameters, so the action records must
// outlive it.
int32_t IG_onStreamAction(IgStream* s, IGraphicP* g, const char* source) {
  const char* header = VAL_getText(source, VK_CO);
  s->xBase = 0;
  if (header != nullptr)
    if (const char* r = std::strstr(header, "#r;"); r != nullptr) s->xBase = WNUM_atol(r + 3);
  const MPainter& mp = g->mpainter;
  for (int i = 0; i < mp.nActions; ++i) {
    const ActionRecord& a = mp.actions[i];
    const char* text = TEQ_sourceText(a.source);
    if (a.code != 21 || text == nullptr) continue;
    if (std::strcmp(text, "IG_ADD_CArray") != 0 && std::strcmp(text, "IG_ADD_DArray") != 0) continue;
    // Character 7 is the letter after "IG_ADD_", the one place where the two accepted names
    // differ.
    s->kind = static_cast<char>(text[7] == 'C' ? 'c' : 'd');
    if (a.nParams < 4) return 0;
    s->countSource = &a.params[0];
    s->count = countOf(s->countSource);
    if (s->count <= 0) return 0;
    s->xSource = &a.params[1];
    s->ySource = &a.params[2];
    // The last parameter is not read here, so each optional one needs a count two above its index:
    // params[3] is used from five parameters on.
    s->lineSource = a.nParams >= 5 ? &a.params[3] : nullptr;
    s->xIsIndex = a.nParams >= 6 && intOf(&a.params[4]) == 1 ? 1 : 0;
    s->triggerSource = a.nParams >= 7 ? &a.params[5] : nullptr;
    s->deltaSource = a.nParams >= 8 ? &a.params[6] : nullptr;
    if (hasValue(s->triggerSource)) {
      // Gives each graph its own command variable: a source ending in "_INDCO.3" listens to
      // "IGCrv_LoadDatas_INDCO.3".
      const char* part = std::strstr(source, "_INDCO.");
      s->loadContainer = heap1Copy(std::string("IGCrv_LoadDatas") + (part != nullptr ? part : ""));
    }
    return 1;
  }
  return 0;
}

int32_t IG_loadCurveData(IGraphicP* g, const char* source) {
  auto* s = static_cast<IgStream*>(g->igStream);
  if (s == nullptr) {
    s = static_cast<IgStream*>(MU_allocHeap1(sizeof(IgStream)));
    if (s == nullptr) return 0;
    std::memset(s, 0, sizeof *s);
    g->igStream = s;
    g->flags |= IG_FLAG_X_AXIS_LINE | IG_FLAG_Y_AXIS_LINE;
    g->xGridStep = 0;
    g->yGridStep = 0;
  }
  // During a page start neither values nor commands are touched; a waiting command is still there
  // on the next call.
  if (VM_state().pageStartPending != 0) return s->configured;
  // 0 loads nothing, 1 rewrites the file with all points, 2 appends the points from `start`.
  int mode = 0;
  if (s->configured == 0) {
    if (IG_onStreamAction(s, g, source) == 0) return 0;
    s->fileName = heap1Copy(std::string(source) + ".crv");
    if (s->fileName == nullptr) return 0;
    s->configured = 1;
    s->start = 0;
    // With a command variable the first load waits for its command; without one it happens at
    // once.
    mode = s->loadContainer != nullptr ? 0 : 1;
  } else if (s->loadContainer == nullptr || intOf(s->triggerSource) != 1) {
    if (g->reloadDivider == 0 || g->reloadRequested != 0) {
      s->count = countOf(s->countSource);
      s->start = 0;
      mode = 1;
    }
  } else {
    const char* name = VAL_resolveName(s->loadContainer);
    char* value = CO_getValueIfExists(name != nullptr ? name : s->loadContainer);
    if (value != nullptr && value[0] != '0') {
      if (std::strcmp(value, "STARTLOADDATAS") == 0) {
        s->count = countOf(s->countSource);
        s->start = 0;
        mode = 1;
        if (debugging()) LOG_print(0, "IG LoadData %d points\n", s->count);
      } else if (std::strcmp(value, "STARTLOADDELTA") == 0) {
        s->count = countOf(s->countSource);
        s->start = hasValue(s->deltaSource) ? intOf(s->deltaSource) : 0;
        if (s->start < 0) s->start = 0;
        // A delta needs new points: count 200 and start 150 append 50, while count 150 and start
        // 150 load nothing.
        mode = s->count > 0 && s->count > s->start ? 2 : 0;
        if (debugging()) {
          LOG_print(0, "IG LoadDelta from %d ", s->start);
          LOG_print(0, "to %d\n", s->count);
        }
      }
      // Clears the command in the store's own buffer so that it runs once; an unknown command is
      // cleared as well.
      std::strcpy(value, "0");
    }
  }
  if (PPO_valuesCurrent() != 0 && ACT_isObjectBlocked(&g->header, &g->mpainter) == 0)
    ACT_runPainterActions(&g->header, &g->mpainter, TRIG_REPAINT);
  if (s->configured == 0) return 0;
  // Nothing to load, or nothing read: the file keeps what it has (made empty once).
  const int32_t read = mode != 0 ? IG_readStreamValues(s) : -1;
  if (read != 0) {
    // Freed before the write below, so a newly made file gets header and command but no points.
    IG_freeStreamItems(s);
    if (!fileExists(s->fileName)) {
      const int32_t h = RD_open(s->fileName, "w", 1);
      if (h > 0) {
        IG_writeStream(s, source, h);
        FS_fileClose(h);
      }
    }
  } else {
    const int32_t h = RD_open(s->fileName, mode == 1 ? "w" : "a", 1);
    if (h > 0) {
      if (mode == 1)
        IG_writeStream(s, source, h);
      else
        IG_appendStream(s, h);
      FS_fileClose(h);
    }
  }
  // A delta is not exported; the other modes hand over the file as it now stands.
  if (mode != 2 && cfg.export_en != 0) SRVR_exportRamFile(s->fileName, s->fileName);
  IG_freeStreamItems(s);
  return s->configured;
}

bool IG_streamConfigured(const IGraphicP* g) {
  const auto* s = static_cast<const IgStream*>(g->igStream);
  return s != nullptr && s->configured != 0;
}

// Empty text without a stream, but null while a stream exists whose set-up has not succeeded;
// IG_streamConfigured tells the two states from a usable name.
const char* IG_streamFileName(const IGraphicP* g) {
  const auto* s = static_cast<const IgStream*>(g->igStream);
  return s != nullptr ? s->fileName : "";
}
