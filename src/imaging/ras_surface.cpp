// Surfaces, the screen stack with its dirty rectangle and flush, windows and the
// idle-task list.
#include "imaging/ras_surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/heap.h"

namespace {

// Surfaces, screens, windows and tasks are records on the util heap, tied together here by plain
// pointers. Each screen keeps its surfaces in a doubly linked stack, and attaching, detaching or
// moving one home grows that screen's dirty box through RAS_invalidate. RAS_flushScreen then
// empties the box, composes its rows from head to tail and hands each to the row callback. Tasks
// sit apart in one process-wide list that RAS_addTask orders by falling priority and RAS_runTasks
// walks.
struct TaskState {
  RasTask* head = nullptr;
};
TaskState tasks;

// Sides, clips and positions are stored as int16_t, so a side that passes sideFits survives the
// casts below unchanged.
constexpr int64_t kMaxSide = INT16_MAX;

bool sideFits(int64_t v) { return v >= 0 && v <= kMaxSide; }

// Does nothing without a screen, so attaching calls it after s->screen is set and detaching before
// it is cleared.
void invalidateSurface(RasSurface* s) {
  if (s->screen != nullptr) RAS_invalidate(s->screen, s->x, s->y, s->x + s->width, s->y + s->height);
}

}  // namespace

// The format serves as a shift: 100 x 50 pixels of RGB565 take (100 << 1) * 50 = 10000 bytes.
// Supplied pixels are used in place and must hold at least that many.
RasSurface* RAS_createSurface(int32_t format, int32_t width, int32_t height, uint8_t* pixels) {
  if (format < RAS_A8 || format > RAS_ARGB8888 || !sideFits(width) || !sideFits(height)) return nullptr;
  // Sizes in 64 bits: an ARGB row of 8192 pixels no longer fits 16 bits.
  uint64_t bytes = (static_cast<uint64_t>(width) << format) * static_cast<uint64_t>(height);
  // The margin of 3 keeps the rounding below within the 32-bit size field: the largest size let
  // through, 4294967292, is already a multiple of 4.
  if (bytes > UINT32_MAX - 3) return nullptr;
  auto* s = static_cast<RasSurface*>(MU_callocUtil(sizeof(RasSurface)));
  if (s == nullptr) return nullptr;
  // A buffer of our own is rounded up to 4 bytes; a supplied one is taken at its
  // exact size, so that a mask reset never clears past it.
  if (pixels == nullptr) {
    bytes = (bytes + 3) & ~uint64_t{3};
    pixels = static_cast<uint8_t*>(MU_callocUtil(bytes));
    if (pixels == nullptr) return nullptr;
  }
  RAS_resetSurfaceGeometry(s, format, width, height);
  s->pixels = pixels;
  s->size = static_cast<uint32_t>(bytes);
  return s;
}

// The buffer only ever grows: a 64 x 64 ARGB surface owns 16384 bytes and so turns into a 128 x
// 128 mask without an allocation.
int32_t RAS_resetMaskSurface(RasSurface* s, int32_t width, int32_t height) {
  if (s == nullptr || !sideFits(width) || !sideFits(height)) return -1;
  uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (need > s->size || s->pixels == nullptr) {
    // A failed allocation leaves the surface untouched: taking the new size with
    // the old, smaller buffer would let the fill write past it.
    auto* fresh = static_cast<uint8_t*>(std::malloc(need > 0 ? need : 1));
    // An empty mask asks for one byte, since malloc(0) may answer null and would be taken for a
    // failure here.
    if (fresh == nullptr) return -1;
    // A util-heap buffer must not reach free(); it stays where it is until that heap is cleared.
    if (s->cHeapBuffer) std::free(s->pixels);
    s->pixels = fresh;
    s->size = static_cast<uint32_t>(need);
    s->cHeapBuffer = 1;
  }
  RAS_resetSurfaceGeometry(s, RAS_A8, width, height);
  // Only the mask's own bytes are read by the fill and the composite.
  std::memset(s->pixels, 0, need);
  return 0;
}

// The clip can only shrink, as the request is intersected with the present one. With origin 5,
// width 100 and a clip of 10 .. 50, asking for 0 .. 30 means 5 .. 35 and leaves 10 .. 35. Widening
// it again takes RAS_resetSurfaceGeometry.
void RAS_setSurfaceClip(RasSurface* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (s == nullptr) return;
  auto limit = [](int64_t lo, int64_t hi, int64_t oldLo, int64_t oldHi, int64_t size, int16_t& outLo,
                  int16_t& outHi) {
    lo = std::clamp<int64_t>(std::max(lo, oldLo), 0, size);
    hi = std::clamp<int64_t>(std::min(hi, oldHi), 0, size);
    // Disjoint ranges collapse to 0 .. 0, and from then on each further call keeps the clip empty.
    if (lo >= hi) lo = hi = 0;
    outLo = static_cast<int16_t>(lo);
    outHi = static_cast<int16_t>(hi);
  };
  limit(int64_t{x0} + s->originX, int64_t{x1} + s->originX, s->clipX0, s->clipX1, s->width, s->clipX0, s->clipX1);
  limit(int64_t{y0} + s->originY, int64_t{y1} + s->originY, s->clipY0, s->clipY1, s->height, s->clipY0, s->clipY1);
}

RasScreen* RAS_newScreen(int32_t width, int32_t height, RasRowCallback rowCallback, void* userData) {
  if (!sideFits(width) || !sideFits(height)) return nullptr;
  auto* screen = static_cast<RasScreen*>(MU_callocUtil(sizeof(RasScreen)));
  if (screen == nullptr) return nullptr;
  screen->width = static_cast<int16_t>(width);
  screen->height = static_cast<int16_t>(height);
  screen->rowCallback = rowCallback;
  screen->userData = userData;
  return screen;
}

// The surface is 4 pixels larger than the window each way, 104 x 54 for 100 x 50, and the clip
// keeps drawing within the window's own size. The window shows only once its surface is passed to
// RAS_attachSurface.
RasWindow* RAS_newWindow(RasScreen* screen, int32_t width, int32_t height) {
  // The negative test is needed beside sideFits: a width of -2 would pass as 2 once the 4 is
  // added.
  if (!sideFits(int64_t{width} + 4) || !sideFits(int64_t{height} + 4) || width < 0 || height < 0) return nullptr;
  auto* window = static_cast<RasWindow*>(MU_callocUtil(sizeof(RasWindow)));
  if (window == nullptr) return nullptr;
  RasSurface* s = RAS_createSurface(RAS_ARGB8888, width + 4, height + 4, nullptr);
  if (s == nullptr) return nullptr;
  s->clipX1 = static_cast<int16_t>(width);
  s->clipY1 = static_cast<int16_t>(height);
  s->window = window;
  window->screen = screen;
  window->surface = s;
  window->visible = 1;
  window->width = static_cast<int16_t>(width);
  window->height = static_cast<int16_t>(height);
  return window;
}

// Places s directly above `after`, or at the bottom of the stack when `after` is null or on
// another screen.
void RAS_attachSurface(RasScreen* screen, RasSurface* s, RasSurface* after) {
  if (screen == nullptr || s == nullptr) return;
  // Detaching clears the links of s, so its lower neighbour is taken as the anchor first; on the
  // same screen s then keeps its place.
  if (after == s) after = s->previous;
  if (s->screen != nullptr) RAS_detachSurface(s);
  if (after != nullptr && after->screen != screen) after = nullptr;
  s->previous = after;
  s->next = after != nullptr ? after->next : screen->head;
  if (s->next != nullptr) {
    s->next->previous = s;
  } else {
    screen->tail = s;
  }
  if (after != nullptr) {
    after->next = s;
  } else {
    screen->head = s;
  }
  s->screen = screen;
  invalidateSurface(s);
}

void RAS_detachSurface(RasSurface* s) {
  if (s == nullptr || s->screen == nullptr) return;
  RasScreen* screen = s->screen;
  // Must come before the unlinking, while s->screen still tells which screen has to repaint the
  // area.
  invalidateSurface(s);
  if (s->previous != nullptr) {
    s->previous->next = s->next;
  } else {
    screen->head = s->next;
  }
  if (s->next != nullptr) {
    s->next->previous = s->previous;
  } else {
    screen->tail = s->previous;
  }
  s->previous = nullptr;
  s->next = nullptr;
  s->screen = nullptr;
}

void RAS_moveSurfaceHome(RasSurface* s) {
  if (s == nullptr) return;
  // Marked twice: the old place must show what lay beneath, the new one the surface itself.
  invalidateSurface(s);
  s->x = 0;
  s->y = 0;
  invalidateSurface(s);
}

// Keeps one bounding box, not a list: columns 0 .. 10 and 90 .. 100 together make 0 .. 100, and
// the flush composes what lies between as well.
void RAS_invalidate(RasScreen* screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (screen == nullptr) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min<int32_t>(x1, screen->width);
  y1 = std::min<int32_t>(y1, screen->height);
  // An empty rectangle would stretch the dirty box to the point it names.
  if (x0 >= x1 || y0 >= y1) return;
  // Equal X bounds alone mean empty, so the first rectangle replaces the box instead of being
  // merged with the point 0, 0.
  if (screen->dirtyX0 == screen->dirtyX1) {
    screen->dirtyX0 = static_cast<int16_t>(x0);
    screen->dirtyY0 = static_cast<int16_t>(y0);
    screen->dirtyX1 = static_cast<int16_t>(x1);
    screen->dirtyY1 = static_cast<int16_t>(y1);
    return;
  }
  screen->dirtyX0 = static_cast<int16_t>(std::min<int32_t>(screen->dirtyX0, x0));
  screen->dirtyY0 = static_cast<int16_t>(std::min<int32_t>(screen->dirtyY0, y0));
  screen->dirtyX1 = static_cast<int16_t>(std::max<int32_t>(screen->dirtyX1, x1));
  screen->dirtyY1 = static_cast<int16_t>(std::max<int32_t>(screen->dirtyY1, y1));
}

// Answers what the callback returned for the last row, or 0 when nothing was composed.
int32_t RAS_flushScreen(RasScreen* screen) {
  if (screen == nullptr) return 0;
  int32_t x0 = std::max<int32_t>(screen->dirtyX0, 0), x1 = std::min<int32_t>(screen->dirtyX1, screen->width);
  int32_t y0 = std::max<int32_t>(screen->dirtyY0, 0), y1 = std::min<int32_t>(screen->dirtyY1, screen->height);
  if (x0 >= x1 || y0 >= y1) return 0;
  // Emptied before any callback runs, so that an area invalidated from within a callback is kept
  // for the next flush.
  screen->dirtyX0 = screen->dirtyX1 = screen->dirtyY0 = screen->dirtyY1 = 0;
  auto* row = static_cast<uint32_t*>(MU_allocUtil(static_cast<size_t>(x1 - x0) * 4));
  if (row == nullptr) return 0;
  RasSpanFunction over = RAS_unmaskedSpan(RAS_ARGB8888, RAS_ARGB8888);
  int32_t result = 0;
  for (int32_t y = y0; y < y1; ++y) {
    // Points either at the shared row buffer or straight into a surface; the buffer is reused for
    // the next row, so a callback must copy what it wants to keep.
    const uint32_t* composed = row;
    bool empty = true;  // the row still holds only zeros (or was not cleared yet)
    for (RasSurface* s = screen->head; s != nullptr; s = s->next) {
      if (y < s->y || y >= s->y + s->height || s->pixels == nullptr) continue;
      int32_t from = std::max<int32_t>(x0, s->x), to = std::min<int32_t>(x1, s->x + s->width);
      if (from >= to) continue;
      const uint8_t* src = s->pixels + static_cast<size_t>(y - s->y) * s->stride;
      if (empty && s->format == RAS_ARGB8888 && from == x0 && to == x1) {
        // "Over" a transparent row is the surface's row itself; the one surface
        // of a row is handed on as it is, a lower one is copied.
        const auto* line = reinterpret_cast<const uint32_t*>(src) + (from - s->x);
        // Any surface further up might blend into this row, which must happen in the buffer and
        // not in this surface's own pixels.
        if (s->next == nullptr) {
          composed = line;
        } else {
          std::memcpy(row, line, static_cast<size_t>(x1 - x0) * 4);
        }
        empty = false;
        continue;
      }
      // The first surface that covers only part of the width clears the row, so the columns beside
      // it are transparent.
      if (empty) std::memset(row, 0, static_cast<size_t>(x1 - x0) * 4);
      empty = false;
      // With x0 = 10 and a surface at x = 20, output starts at row[10] and reading at the
      // surface's pixel 0.
      uint32_t* out = row + (from - x0);
      // RGB565 pixels are opaque and simply replace what is below; ARGB ones are blended over it.
      // An A8 surface adds nothing.
      if (s->format == RAS_RGB565) {
        const auto* p = reinterpret_cast<const uint16_t*>(src) + (from - s->x);
        for (int32_t i = 0; i < to - from; ++i) out[i] = RAS_rgb565ToArgb(p[i]);
      } else if (s->format == RAS_ARGB8888) {
        over(reinterpret_cast<uint8_t*>(out), reinterpret_cast<const uint32_t*>(src) + (from - s->x), nullptr,
             to - from);
      }
    }
    // A row that no surface touches is still handed on, as zeros, so that old contents get wiped.
    if (empty) std::memset(row, 0, static_cast<size_t>(x1 - x0) * 4);
    if (screen->rowCallback != nullptr) result = screen->rowCallback(x0, y, x1, composed, screen->userData);
  }
  return result;
}

// Only unlinks the surfaces, which can be attached elsewhere afterwards. Each detach moves head
// on, which ends the loop.
void RAS_destroyScreen(RasScreen* screen) {
  if (screen == nullptr) return;
  while (screen->head != nullptr) RAS_detachSurface(screen->head);
}

RasTask* RAS_newTask(RasTaskCallback callback, void* userData) {
  auto* task = static_cast<RasTask*>(MU_callocUtil(sizeof(RasTask)));
  if (task == nullptr) return nullptr;
  task->callback = callback;
  task->userData = userData;
  RAS_addTask(task);
  return task;
}

// Goes behind tasks of equal priority: into 5, 3, 3 a new 3 comes last and a 4 second. The task
// must not be listed already, because resetting its next pointer would cut off those behind it.
void RAS_addTask(RasTask* task) {
  if (task == nullptr) return;
  task->next = nullptr;
  task->nextRun = nullptr;
  task->running = 0;
  task->done = 0;
  RasTask** at = &tasks.head;
  while (*at != nullptr && (*at)->priority >= task->priority) at = &(*at)->next;
  task->next = *at;
  *at = task;
}

void RAS_runTasks() {
  RasTask* first = tasks.head;
  for (RasTask* t = first; t != nullptr; t = t->next) {
    t->nextRun = t->next;
    t->running = 1;
  }
  // The run chain is fixed before any callback, so tasks added meanwhile wait
  // for the next run and a task leaving the list does not cut the chain.
  for (RasTask* t = first; t != nullptr;) {
    RasTask* following = t->nextRun;
    // A task without a callback counts as finished and is dropped.
    int32_t keep = t->callback != nullptr ? t->callback(t->userData) : 0;
    if (keep == 0) {
      // Searched afresh from the head, as callbacks may have changed the list; if t is no longer
      // in it, nothing is unlinked.
      RasTask** at = &tasks.head;
      while (*at != nullptr && *at != t) at = &(*at)->next;
      if (*at == t) *at = t->next;
      t->done = 1;
    }
    t = following;
  }
  // The running marks are taken back only after the last callback, so during a run they also stand
  // on tasks that have already had their turn.
  for (RasTask* t = first; t != nullptr;) {
    RasTask* following = t->nextRun;
    t->nextRun = nullptr;
    t->running = 0;
    t = following;
  }
}

// Needed whenever the util heap is cleared, or head would go on pointing into memory that is given
// out again.
void RAS_clearTasks() { tasks.head = nullptr; }

RasTask* RAS_firstTask() { return tasks.head; }

// Leaves pixels, size, window, cHeapBuffer and split alone, so the caller must see that the buffer
// holds stride * height bytes. The stack links are dropped without mending the neighbours: a
// surface still on a screen has to be detached first.
void RAS_resetSurfaceGeometry(RasSurface* s, int32_t format, int32_t width, int32_t height) {
  s->format = format;
  s->width = static_cast<int16_t>(width);
  s->height = static_cast<int16_t>(height);
  s->stride = width << format;
  s->matrix = RAS_IDENTITY;
  s->clipX0 = 0;
  s->clipY0 = 0;
  s->clipX1 = static_cast<int16_t>(width);
  s->clipY1 = static_cast<int16_t>(height);
  s->originX = 0;
  s->originY = 0;
  s->x = 0;
  s->y = 0;
  s->screen = nullptr;
  s->previous = nullptr;
  s->next = nullptr;
}
