// Images of the paint commands: the image pool the controller publishes, the
// name table the paint data add, the lookup of an image name and its drawing.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "codesys/cds3_paint_internal.h"
#include "codesys/cds3_session.h"
#include "core/file_handle.h"
#include "core/hash_table.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/str.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "page/html_page.h"

namespace {

constexpr uint32_t kBuckets = 10000;
constexpr int32_t kNameSize = 256;
constexpr int32_t kLineSize = 8192;
constexpr double kDegreesPerTurn = 360.0 / 6.2831853;
// Names the paint data may add to the session's image-name list: a table the
// controller sends again adds nothing, and new names stop here (heap 2 holds the
// whole visualization).
constexpr size_t kMaxImageNames = 4096;

// Entries with the same id are aliases of one another. CDS3_findImageByScopedName uses this to
// swap one name for another.
struct ImageName {
  uint16_t id;
  char name[kNameSize];
};

struct ImageTables {
  const Cds3Session* session = nullptr;  // the tables belong to this session's heap 2
  // Looked up by bare image id. Images that belong to a namespace are left out.
  HashTable plain{};
  // Looked up by the full dotted name, or by the bare id for an image without a pool.
  HashTable scoped{};
  // Holds each image by its bare id whatever its pool, as the last resort of a lookup.
  HashTable ids{};
  LinkedList names{};  // ImageName entries of command 49, heap 2
  std::unordered_set<std::string> kept;  // "id:name" of each entry in `names`
  // Set once the limit message is out, so that it appears once per set of tables.
  bool fullLogged = false;
} tables;

// The name of the latest image command, in lower case, which CDS3_imageName hands out.
char nameBuffer[kNameSize];

void lower(char* text) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can have.
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// The tables of the current session, made on first use.
bool ensureTables() {
  const Cds3Session* s = CDS3_session();
  if (s == nullptr) return false;
  if (tables.session == s && tables.plain.buckets != nullptr) return true;
  // The old tables are dropped without releasing them, since their memory belongs to the heap 2 of
  // an earlier session.
  tables = ImageTables{};
  if (HT_create(&tables.plain, kBuckets, MU_allocHeap2) == nullptr ||
      HT_create(&tables.scoped, kBuckets, MU_allocHeap2) == nullptr ||
      HT_create(&tables.ids, kBuckets, MU_allocHeap2) == nullptr)
    return false;
  LL_init(&tables.names);
  tables.names.allocator = MU_allocHeap2;
  tables.names.releaser = nullptr;
  // Set last, so that tables left half made by a failed allocation are not taken as ready and the
  // next call starts afresh.
  tables.session = s;
  return true;
}

char* copyHeap2(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* out = static_cast<char*>(MU_allocHeap2(n));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

const char* lookup(HashTable* table, const char* key) { return static_cast<const char*>(HT_get(table, key)); }

bool put(HashTable* table, const char* key, const char* file) { return HT_put(table, key, const_cast<char*>(file)) != nullptr; }

}  // namespace

char* CDS3_imageName() { return nameBuffer; }

// ensureTables recognises a session only by its address, so a new session at the address of an old
// one needs this reset.
void CDS3_resetImageTables() { tables = ImageTables{}; }

int32_t CDS3_loadImagePool(int32_t preloadImages) {
  // A new session: its heap 2 no longer holds the old tables.
  CDS3_resetImageTables();
  if (!ensureTables()) return 0;
  const char* application = HTML_getText("APPLICATION");
  std::string file = application != nullptr ? application : "";
  // The file is asked for in lower case, whatever the spelling of the application's name.
  for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  file += ".imagepoolcollection.csv";
  // The application's name comes with the start page: its pool is one of the page's files.
  FileHandle h;
  {
    OsPageNames pageNames;
    h = FS_open(file.c_str(), "rb");
  }
  if (h <= 0) {
    LOG_print(1, "CDS3: Failed to load Image Pool file: \"%s\"!\n", file.c_str());
    return 0;
  }
  static char line[kLineSize];
  int32_t endOfFile = 0;
  // Pictures loaded ahead: past the cache's bound each would only push out one
  // loaded before it, at the cost of a decode (a request to the controller) each.
  int32_t preloaded = 0;
  while (!endOfFile) {
    const int32_t length = readln(line, sizeof line, h, &endOfFile);
    // Empty lines are passed over. The loop condition still sees the end of the file if it was
    // reached with this line.
    if (length <= 0) continue;
    char* fields[4] = {};
    char* p = line;
    int32_t count = 0;
    // A line reads pool;namespace;id;file. Only the first three semicolons split it, so the file
    // name may contain more of them.
    for (; count < 3; ++count) {
      fields[count] = p;
      char* semicolon = std::strchr(p, ';');
      if (semicolon == nullptr) break;
      *semicolon = '\0';
      p = semicolon + 1;
    }
    if (count < 3) continue;
    fields[3] = p;
    // The file-name field carries one character behind the name.
    const size_t fileLength = std::strlen(fields[3]);
    if (fileLength > 0) fields[3][fileLength - 1] = '\0';
    const char* pool = fields[0];
    const char* space = fields[1];
    char* id = fields[2];
    // Lookups use lower-case names and the tables compare exactly, so keys are stored in lower
    // case. The file name keeps its spelling.
    lower(id);
    const char* fileName = copyHeap2(fields[3]);
    char key[3 * kLineSize];
    bool ok = fileName != nullptr;
    // A namespace of one blank means there is none. Namespace Lib, pool Icons and id Ok give the
    // key "lib.icons.ok" plus "ok" in ids, but no entry in plain.
    if (ok && std::strcmp(space, " ") != 0 && pool[0] != '\0') {
      std::snprintf(key, sizeof key, "%s.%s.%s", space, pool, id);
      lower(key);
      ok = put(&tables.scoped, key, fileName) && put(&tables.ids, id, fileName);
    } else if (ok && pool[0] != '\0') {
      // Without a namespace the same image gets "icons.ok" in scoped, and "ok" in both plain and
      // ids.
      std::snprintf(key, sizeof key, "%s.%s", pool, id);
      lower(key);
      ok = put(&tables.plain, id, fileName) && put(&tables.scoped, key, fileName) && put(&tables.ids, id, fileName);
    } else if (ok) {
      // With no pool at all, the bare id is the key in all three tables.
      ok = put(&tables.plain, id, fileName) && put(&tables.scoped, id, fileName) && put(&tables.ids, id, fileName);
    }
    // A failed entry ends the reading, but those stored before it stay usable and the method still
    // returns 1.
    if (!ok) {
      LOG_error(0, "Failed to add new image \"%s\"", fields[3]);
      break;
    }
    if (preloadImages && strcasecmp(pool, "__VisualizationStyle") != 0 &&
        !(strcasecmp(pool, "ImagePool") == 0 && strcasecmp(space, "VisuElem3DPath") == 0)) {
      // The count still rises by one after the limit, so this comparison holds once and the
      // message comes out once.
      if (preloaded == IMAGE_CACHE_MAX_ENTRIES)
        LOG_print(1, "CDS3: %d pictures of the image pool loaded ahead, the others load when drawn\n",
                  IMAGE_CACHE_MAX_ENTRIES);
      if (preloaded++ < IMAGE_CACHE_MAX_ENTRIES) {
        int16_t size[2];
        // The size itself is not used; the call is made for the loading it brings about.
        GW_GetImageSize(fileName, size);
      }
    }
  }
  FS_close(h);
  return 1;
}

const char* CDS3_findImageByScopedName(const char* name, int32_t prefixLength) {
  if (!ensureTables() || prefixLength <= 0) return nullptr;
  const size_t prefix = static_cast<size_t>(prefixLength);
  const ImageName* first = nullptr;
  // Finds the first alias whose name starts with the first prefixLength characters of the wanted
  // name.
  for (ListNode* n = tables.names.count > 0 ? tables.names.head : nullptr; n != nullptr; n = n->next) {
    const auto* e = static_cast<const ImageName*>(n->data);
    if (std::strncmp(e->name, name, prefix) == 0) {
      first = e;
      break;
    }
  }
  if (first == nullptr) return nullptr;
  // Every other alias with that id is tried in place of the prefix until one leads to a file. If
  // "a" and "lib.b" share an id, "a.icons.ok" is looked up as "lib.b.icons.ok". The rest of the
  // name brings its own leading dot.
  for (ListNode* n = tables.names.head; n != nullptr; n = n->next) {
    const auto* e = static_cast<const ImageName*>(n->data);
    if (e == first || e->id != first->id) continue;
    char key[2 * kNameSize];
    std::snprintf(key, sizeof key, "%s%s", e->name, name + prefix);
    if (const char* file = lookup(&tables.scoped, key)) return file;
  }
  return nullptr;
}

// Goes from the most exact match to the loosest, and expects the name in lower case like the keys.
// "a.icons.ok" is tried whole in scoped and ids, then with an alias for "a", and finally as "ok"
// in ids.
const char* CDS3_findImage(const char* name) {
  if (!ensureTables() || name == nullptr) return nullptr;
  const char* firstDot = std::strchr(name, '.');
  if (firstDot == nullptr) {
    if (const char* file = lookup(&tables.plain, name)) return file;
  }
  if (const char* file = lookup(&tables.scoped, name)) return file;
  if (const char* file = lookup(&tables.ids, name)) return file;
  if (firstDot == nullptr) return nullptr;
  const char* secondDot = std::strchr(firstDot + 1, '.');
  const char* last = firstDot;
  if (secondDot != nullptr) {
    if (const char* file = CDS3_findImageByScopedName(name, static_cast<int32_t>(firstDot - name))) return file;
    last = secondDot;
    const char* thirdDot = std::strchr(secondDot + 1, '.');
    // With a third dot, the first two parts together can be an alias too, as in "a.b.icons.ok".
    if (thirdDot != nullptr) {
      if (const char* file = CDS3_findImageByScopedName(name, static_cast<int32_t>(secondDot - name))) return file;
      last = thirdDot;
    }
  }
  return lookup(&tables.ids, last + 1);
}

void CDS3_cmdImageNameTable(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const int32_t nameCount = CDS3_readU16(r, consumed);
  auto** names = static_cast<char**>(MU_allocHeap3(sizeof(char*) * (nameCount + 1)));
  for (int32_t i = 0; i < nameCount; ++i) {
    char text[kNameSize];
    // Each name is read even when there is no memory to keep it, because the entries behind the
    // names must be found at the right place.
    CDS3_readText(r, consumed, false, text, sizeof text);
    if (names != nullptr) {
      names[i] = static_cast<char*>(MU_allocHeap3(std::strlen(text) + 1));
      if (names[i] != nullptr) std::strcpy(names[i], text);
    }
  }
  const int32_t entryCount = CDS3_readU16(r, consumed);
  const bool tablesReady = ensureTables();
  for (int32_t i = 0; i < entryCount; ++i) {
    const int32_t parts = CDS3_readU16(r, consumed);
    char joined[kNameSize] = {};
    size_t used = 0;
    for (int32_t p = 0; p < parts; ++p) {
      const uint16_t index = CDS3_readU16(r, consumed);
      // An index outside the list, or one whose name could not be kept, leaves out that part; the
      // others are still joined.
      if (names == nullptr || index >= nameCount || names[index] == nullptr) continue;
      const char* part = names[index];
      // A dot goes between parts, never before the first. A name that is too long is cut, always
      // leaving room for the closing zero.
      if (used > 0 && used + 1 < sizeof joined - 1) joined[used++] = '.';
      for (; *part != '\0' && used < sizeof joined - 1; ++part) joined[used++] = *part;
      joined[used] = '\0';
    }
    const uint16_t id = CDS3_readU16(r, consumed);
    // When the data run out before the last entry, the one just read may be incomplete and is not
    // stored. The last entry may end exactly at the buffer's end.
    if (r->length >= r->capacity && i + 1 < entryCount) break;
    lower(joined);
    // Without tables the loop goes on only to read the remaining entries.
    if (!tablesReady) continue;
    // An entry the list holds already is no new alias: the first one is the one found.
    std::string key = std::to_string(id) + ":" + joined;
    if (tables.kept.contains(key)) continue;
    if (tables.kept.size() >= kMaxImageNames) {
      if (!tables.fullLogged)
        LOG_error(0, "CDS3: The image name table holds %zu names: further names are not kept\n", kMaxImageNames);
      tables.fullLogged = true;
      continue;
    }
    auto* entry = static_cast<ImageName*>(MU_allocHeap2(sizeof(ImageName)));
    if (entry == nullptr) continue;
    entry->id = id;
    std::strcpy(entry->name, joined);
    // The key is remembered only after the entry is in the list, so one that failed can be added
    // when the table is sent again.
    if (LL_append(&tables.names, entry) != nullptr) tables.kept.insert(std::move(key));
  }
  if (CDS3_tracing()) LOG_print(0, "  0x31: ImageNameTable %d names, %d entries\n", nameCount, entryCount);
}

// ---------------------------------------------------------------- drawing

namespace {

// The clip list cut to the box, for one image.
LinkedList imageClip;

void clipToBox(int32_t x, int32_t y, int32_t w, int32_t h) {
  DrawContext& c = DRAW_ctx();
  LL_init(&imageClip);
  imageClip.allocator = MU_allocHeap3;
  imageClip.releaser = nullptr;
  // Clip rectangles include their far edges; the box's last pixels are x + w - 1, y + h - 1.
  const int32_t boxRight = x + w - 1, boxBottom = y + h - 1;
  // Parts without overlap are dropped. A DrawRect stores right minus left as its width: a box at
  // 10 with w = 5 covers pixels 10 to 14 and is stored with width 4.
  auto add = [](int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right < left || bottom < top) return;
    CDS3_addRect(&imageClip, DrawRect{static_cast<int16_t>(left), static_cast<int16_t>(top),
                                      static_cast<int16_t>(right - left), static_cast<int16_t>(bottom - top)});
  };
  if (c.clipList == nullptr) {
    add(x, y, boxRight, boxBottom);
  } else {
    // Each existing clip rectangle is cut to the box by itself, so areas already excluded stay
    // excluded.
    for (ListNode* n = c.clipList->count > 0 ? c.clipList->head : nullptr; n != nullptr; n = n->next) {
      const auto* e = static_cast<const DrawRect*>(n->data);
      add(e->x > x ? e->x : x, e->y > y ? e->y : y, e->x + e->w < boxRight ? e->x + e->w : boxRight,
          e->y + e->h < boxBottom ? e->y + e->h : boxBottom);
    }
  }
  // From here the context points at imageClip; the caller must have saved the old list and put it
  // back afterwards.
  c.clipList = &imageClip;
}

int32_t aligned(uint32_t flags, uint32_t centre, uint32_t far, int32_t start, int32_t box, int32_t size) {
  // An image as large as the box or larger starts at the box's edge whatever the flags. Otherwise
  // centring goes before the far side: size 40 in a box of 100 starts 30 in, or 60 in at the far
  // side.
  if (size >= box) return start;
  if ((flags & centre) != 0) return start + (box - size) / 2;
  if ((flags & far) != 0) return start + box - size;
  return start;
}

}  // namespace

void CDS3_cmdDrawImage(ByteBuffer* r, uint32_t, uint32_t size, uint32_t* consumed) {
  const Cds3DrawState& s = *CDS3_drawing().currentState;
  char space[kNameSize], id[kNameSize];
  CDS3_readText(r, consumed, false, space, sizeof space);
  CDS3_readText(r, consumed, false, id, sizeof id);
  int16_t xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    xs[i] = static_cast<int16_t>(CDS3_readU16(r, consumed));
    ys[i] = static_cast<int16_t>(CDS3_readU16(r, consumed));
  }
  const uint32_t flags = CDS3_readU32(r, consumed);
  uint8_t colourAlpha = 255;
  const ColorRef colour = CDS3_readColor(r, consumed, &colourAlpha);
  float scaleX = 1.0f, scaleY = 1.0f;
  // The two scale factors are optional at the record's end; without them both stay 1.
  if (*consumed < size) {
    scaleX = CDS3_readFloat(r, consumed);
    scaleY = CDS3_readFloat(r, consumed);
  }
  STR_copy(nameBuffer, space, sizeof nameBuffer);
  if (space[0] != '\0') STR_append(nameBuffer, ".", sizeof nameBuffer);
  STR_append(nameBuffer, id, sizeof nameBuffer);
  lower(nameBuffer);
  const char* file = CDS3_findImage(nameBuffer);
  // Leaves before the draw context is touched, so there is nothing to restore.
  if (file == nullptr) {
    LOG_print(1, "Image with ID not found: %s\n", nameBuffer);
    if (CDS3_tracing()) LOG_print(0, "no filename\n");
    return;
  }
  // The box: axis-parallel, or centred on the four points and turned.
  int32_t x, y, w, h;
  double angle = 0.0;
  const bool axisParallel = ys[1] == ys[0] && xs[0] < xs[1];
  if (axisParallel) {
    x = xs[0] < xs[2] ? xs[0] : xs[2];
    y = ys[0] < ys[2] ? ys[0] : ys[2];
    w = std::abs(xs[2] - xs[0]) + 1;
    h = std::abs(ys[2] - ys[0]) + 1;
  } else {
    const int32_t cx = (xs[0] + xs[1] + xs[2] + xs[3]) / 4, cy = (ys[0] + ys[1] + ys[2] + ys[3]) / 4;
    w = static_cast<int32_t>(std::lround(std::hypot(xs[1] - xs[0], ys[1] - ys[0])));
    h = static_cast<int32_t>(std::lround(std::hypot(xs[2] - xs[1], ys[2] - ys[1])));
    x = cx - w / 2;
    y = cy - h / 2;
    const int32_t dx = xs[1] - xs[0], dy = ys[1] - ys[0];
    // A vertical first edge has no slope: its angle comes from atan2.
    const double slope = dx == 0 ? (dy >= 0 ? 90.0 : -90.0) : std::atan(static_cast<double>(dy) / dx) * kDegreesPerTurn;
    // The image call gets the angle counted the opposite way to the text boxes: a slope of 30
    // gives 330, or 150 when the first edge lies below the centre.
    angle = ((ys[0] + ys[1]) / 2 > cy ? 180.0 : 360.0) - slope;
  }
  if (CDS3_tracing()) LOG_print(0, "  0x13: DrawImage %s %d %d %d %d %#x\n", file, x, y, w, h, flags);
  DrawContext& c = DRAW_ctx();
  // The clip list and the transparent colour are changed for this image only and put back after
  // drawing.
  LinkedList* savedClip = c.clipList;
  const int32_t savedTransparent = c.imageTransparentColor;
  if ((flags & 0x20) != 0) c.imageTransparentColor = static_cast<int32_t>(colour);
  if ((flags & 0x10) != 0) clipToBox(x, y, w, h);
  const int32_t cx = x + w / 2, cy = y + h / 2;
  // 0x04 with 0x02 stretches the image over the whole box without regard to its proportions.
  if ((flags & 0x04) != 0 && (flags & 0x02) != 0) {
    if (angle == 90.0)
      DRAW_image(file, x, y, w, h, 1, cx, cy, angle);
    else
      DRAW_imageAt(file, x, y, w, h, 1);
  } else {
    int16_t natural[2] = {0, 0};
    // The remaining modes start from the image's own size, so nothing is drawn while that is
    // unknown or zero.
    if (GW_QueryImageSize(file, natural) != 0 && natural[0] > 0 && natural[1] > 0) {
      int32_t iw = natural[0], ih = natural[1];
      if ((flags & 0x04) != 0 && (flags & 0x01) != 0) {
        // The smaller ratio makes the image fit both ways and keep its proportions: 200 by 100 in
        // a box of 100 by 100 is scaled by 0.5 to 100 by 50.
        const double scale = std::fmin(static_cast<double>(w) / iw, static_cast<double>(h) / ih);
        iw = static_cast<int32_t>(iw * scale);
        ih = static_cast<int32_t>(ih * scale);
      } else {
        // A factor that is not finite is ignored, and the result is capped at 32767 before it is
        // rounded to an integer.
        if (scaleX != 1.0f && std::isfinite(scaleX)) iw = static_cast<int32_t>(std::lround(std::fmin(iw * scaleX, 32767.0)));
        if (scaleY != 1.0f && std::isfinite(scaleY)) ih = static_cast<int32_t>(std::lround(std::fmin(ih * scaleY, 32767.0)));
      }
      // 0x80 centres and 0x100 moves right; 0x400 and 0x800 do the same for the vertical.
      const int32_t ix = aligned(flags, 0x80, 0x100, x, w, iw), iy = aligned(flags, 0x400, 0x800, y, h, ih);
      if (angle != 0.0)
        DRAW_image(file, ix, iy, iw, ih, 1, cx, cy, angle);
      else
        DRAW_image(file, ix, iy, iw, ih, 1, 0, 0, 0.0);
    }
  }
  c.imageTransparentColor = savedTransparent;
  c.clipList = savedClip;
  c.clipPos = nullptr;
  // The frame is drawn after the old clip list is back, so it is not cut to the image's box. Style
  // 5 means no outline, as in the shape commands.
  if ((flags & 0x08) != 0 && s.lineStyle != 5 && s.lineStyle != DRAW_LINE_NONE && s.lineWidth != 0) {
    if (axisParallel)
      DRAW_rectFrame(x, y, w, h, s.lineColor, s.lineStyle, s.lineWidth);
    else
      GW_DrawPolygonFrame(xs, ys, 4, 0, 0, s.lineColor, s.lineStyle, s.lineWidth);
  }
}
