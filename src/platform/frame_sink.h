#pragma once
// Frames presented by the worker: the worker draws into its back buffer and hands
// each finished frame over here; the window thread only copies the latest one to
// the screen. Presenting never waits for the window thread and is dropped while
// no window shows frames.
#include <cstdint>
#include <functional>

class QObject;
class QImage;

// 32-bit pixels 0x00RRGGBB, `strideBytes` per row.
void PLAT_presentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes);

// Window thread: `onNewFrame` runs on the thread of `context` after a frame was
// presented (several frames may arrive before it runs). A null context stops it.
void PLAT_setFrameListener(QObject* context, std::function<void()> onNewFrame);
// The latest frame; false when none was presented yet.
bool PLAT_latestFrame(QImage& out);
// Forgets the frame and the listener (tests).
void PLAT_resetFrames();
