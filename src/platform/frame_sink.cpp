/*
 * Keeps one shared copy of the newest back buffer and queues a notice to the listener's thread.
 * Each accepted frame overwrites the stored image under the mutex, and frames that arrive while a
 * notice is pending queue no further one, so a slow listener gets the newest picture and no
 * backlog. The listener then fetches its own copy with PLAT_latestFrame.
 */
#include "platform/frame_sink.h"

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <cstring>
#include <mutex>

namespace {

struct FrameState {
  std::mutex mutex;
  QImage latest;
  QPointer<QObject> context;
  std::function<void()> onNewFrame;
  bool notifyPending = false;
};
FrameState frames;

}  // namespace

void PLAT_presentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
  if (pixels == nullptr || width <= 0 || height <= 0 || strideBytes < width * 4) return;
  std::lock_guard lock(frames.mutex);
  // The QPointer also turns null when the listener object is destroyed, so frames are dropped from
  // then on.
  if (frames.context.isNull()) return;
  if (frames.latest.width() != width || frames.latest.height() != height)
    frames.latest = QImage(width, height, QImage::Format_RGB32);
  const auto* source = reinterpret_cast<const uint8_t*>(pixels);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(frames.latest.scanLine(y), source + static_cast<size_t>(y) * strideBytes,
                static_cast<size_t>(width) * 4);
  if (frames.notifyPending) return;
  frames.notifyPending = true;
  QMetaObject::invokeMethod(
      frames.context.data(),
      []() {
        // The callback is copied out and run after the lock is released, because it may call
        // PLAT_latestFrame, which takes the same non-recursive mutex.
        std::function<void()> callback;
        {
          std::lock_guard inner(frames.mutex);
          frames.notifyPending = false;
          callback = frames.onNewFrame;
        }
        if (callback) callback();
      },
      Qt::QueuedConnection);
}

void PLAT_setFrameListener(QObject* context, std::function<void()> onNewFrame) {
  std::lock_guard lock(frames.mutex);
  frames.context = context;
  frames.onNewFrame = context != nullptr ? std::move(onNewFrame) : std::function<void()>();
  frames.notifyPending = false;
}

bool PLAT_latestFrame(QImage& out) {
  std::lock_guard lock(frames.mutex);
  if (frames.latest.isNull()) return false;
  out = frames.latest.copy();
  return true;
}

void PLAT_resetFrames() {
  std::lock_guard lock(frames.mutex);
  frames.latest = QImage();
  frames.context = nullptr;
  frames.onNewFrame = nullptr;
  frames.notifyPending = false;
}
