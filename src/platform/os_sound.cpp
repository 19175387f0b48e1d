/*
 * Plays WAV files and generated tones through ALSA's default device and reads or sets its mixer
 * volume. readWave or OS_playTone fills a Wave, the sound before it is halted, and a new thread
 * takes the Wave over and runs play. That thread and its callers share only the global player,
 * whose stop flag play checks between blocks. The volume calls keep no state: each opens the
 * mixer, works on one element and closes it again.
 */
#include "platform/os_sound.h"

#include <cmath>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// ALSA reports its own failures on stderr unless told otherwise.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void silenceAlsa() {
  // The handler is global to the ALSA library, so setting it once is enough; it has to be in place
  // before the first call that may fail.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
}

// The mixer of the default card and its first element with a playback volume.
struct Mixer {
  // Owned by this object and closed by its destructor, so a Mixer must not be copied: both copies
  // would close the same handle.
  snd_mixer_t* handle = nullptr;
  snd_mixer_elem_t* element = nullptr;
  Mixer() {
    silenceAlsa();
    if (snd_mixer_open(&handle, 0) < 0) return;
    // The order matters: the elements looked at below exist only after the card is attached, the
    // simple element class registered and the mixer loaded.
    if (snd_mixer_attach(handle, "default") < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
        snd_mixer_load(handle) < 0) {
      snd_mixer_close(handle);
      handle = nullptr;
      return;
    }
    snd_mixer_elem_t* first = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle); e != nullptr; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e)) continue;
      const char* name = snd_mixer_selem_get_name(e);
      // The first element named Master or PCM wins, whichever comes earlier; without one, the
      // first active element with a playback volume is taken.
      if (std::strcmp(name, "Master") == 0 || std::strcmp(name, "PCM") == 0) {
        element = e;
        break;
      }
      if (first == nullptr) first = e;
    }
    if (element == nullptr) element = first;
  }
  ~Mixer() {
    if (handle != nullptr) snd_mixer_close(handle);
  }
  bool usable() const { return element != nullptr; }
  // Call only when usable() holds, as the element is passed on unchecked. Cards need not start at
  // 0, so the lowest value is handed out beside the span.
  long range(long* low) const {
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(element, &min, &max);
    *low = min;
    return max - min;
  }
};

// Scales a card level to 0..0xFFFF, rounding down: level 50 of 0..100 gives 50 * 65535 / 100 =
// 32767. A card without a span answers 0, which avoids dividing by zero.
uint32_t toWord(long value, long low, long span) {
  if (span <= 0) return 0;
  return static_cast<uint32_t>((value - low) * 0xFFFF / span);
}

// ---- WAV files

struct Wave {
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned bits = 0;
  std::vector<char> data;
};

uint32_t le32(const char* p) {
  auto b = reinterpret_cast<const uint8_t*>(p);
  // The top byte is widened before the shift because it would reach the sign bit of an int. The
  // bytes 44 AC 00 00 give 0xAC44 = 44100.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}
uint16_t le16(const char* p) {
  auto b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// A sound larger than this is no panel beep.
constexpr std::streamsize kMaxWaveBytes = 64 << 20;

// Walks the chunks after the 12-byte header, skips unknown ones and ends at the first data chunk,
// which must come after the format chunk.
bool readWave(const char* path, Wave& wave) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char header[12];
  if (!in.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  char chunk[8];
  while (in.read(chunk, 8)) {
    uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read below reach up to byte 15, so 16 bytes are the least; the upper bound
      // keeps a broken size from causing a large allocation.
      if (size < 16 || size > 256) return false;
      std::vector<char> format(size);
      if (!in.read(format.data(), size)) return false;
      if (le16(format.data()) != 1) return false;  // PCM only
      wave.channels = le16(format.data() + 2);
      wave.rate = le32(format.data() + 4);
      wave.bits = le16(format.data() + 14);
      haveFormat = true;
      // RIFF pads chunks of odd length with one byte that the size does not count.
      if (size & 1) in.seekg(1, std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      std::streamsize wanted = std::min<std::streamsize>(size, kMaxWaveBytes);
      wave.data.resize(static_cast<size_t>(wanted));
      in.read(wave.data.data(), wanted);
      // A file that ends early keeps the samples that were there.
      wave.data.resize(static_cast<size_t>(in.gcount()));
      // These limits also protect play: a frame has 1 to 4 bytes there, so its division by the
      // frame size is never by zero.
      return (wave.channels == 1 || wave.channels == 2) && (wave.bits == 8 || wave.bits == 16) && wave.rate >= 1000 &&
             wave.rate <= 192000;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return false;
}

// One player at a time: a new sound stops the one playing.
struct Player {
  // Guards the thread member. play must not take it, because halt holds it while joining and both
  // would wait forever.
  std::mutex mutex;
  std::thread thread;
  std::atomic<bool> stop{false};
  // A std::thread destroyed while still joinable ends the program, so the sound is stopped and
  // joined first.
  ~Player() { halt(); }
  void halt() {
    std::lock_guard lock(mutex);
    stop = true;
    if (thread.joinable()) thread.join();
    // Reset only after the join: earlier, the old thread could miss the request; left set, the
    // next sound would end at once.
    stop = false;
  }
};
Player player;

void play(Wave wave) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
  snd_pcm_format_t format = wave.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  // The 1 lets ALSA resample if the card lacks the rate; 200000 us asks for a latency of 0.2 s.
  if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, wave.channels, wave.rate, 1, 200000) < 0) {
    snd_pcm_close(pcm);
    return;
  }
  size_t frameBytes = wave.channels * wave.bits / 8;
  // Rounds down, so an incomplete frame at the end is not played.
  size_t frames = wave.data.size() / frameBytes;
  size_t done = 0;
  while (done < frames && !player.stop) {
    // Small blocks let a stop take effect soon: 4096 frames at 22050 Hz last about 0.19 s.
    snd_pcm_uframes_t step = std::min<size_t>(frames - done, 4096);
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, wave.data.data() + done * frameBytes, step);
    // Recovers from an underrun or a suspend and then gives 0, so done stays put and the same
    // block is written again.
    if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
    if (written < 0) break;
    done += static_cast<size_t>(written);
  }
  // On a stop the queued sound is thrown away; otherwise drain waits until it has been heard,
  // since closing would cut it off.
  if (player.stop)
    snd_pcm_drop(pcm);
  else
    snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
}

}  // namespace

bool OS_getWaveOutVolume(uint32_t* value) {
  Mixer mixer;
  if (!mixer.usable()) return false;
  long low = 0, span = mixer.range(&low);
  // Both start at the lowest level, so a channel that cannot be read counts as silent.
  long left = low, right = low;
  snd_mixer_selem_get_playback_volume(mixer.element, SND_MIXER_SCHN_FRONT_LEFT, &left);
  if (snd_mixer_selem_is_playback_mono(mixer.element))
    right = left;
  else
    snd_mixer_selem_get_playback_volume(mixer.element, SND_MIXER_SCHN_FRONT_RIGHT, &right);
  // Left at full and right at 50 of 0..100 give 0xFFFF | 0x7FFF << 16 = 0x7FFFFFFF.
  if (value != nullptr) *value = toWord(left, low, span) | (toWord(right, low, span) << 16);
  return true;
}

bool OS_setWaveOutVolume(uint32_t value) {
  Mixer mixer;
  if (!mixer.usable()) return false;
  long low = 0, span = mixer.range(&low);
  // Rounds down as toWord does, so a value may read back slightly lower: 0x8000 on 0..100 sets 50,
  // which reads as 0x7FFF.
  long left = low + static_cast<long>((value & 0xFFFF) * span / 0xFFFF);
  long right = low + static_cast<long>((value >> 16) * span / 0xFFFF);
  // A mono element has one level; the left word decides and the right one is ignored.
  if (snd_mixer_selem_is_playback_mono(mixer.element))
    return snd_mixer_selem_set_playback_volume_all(mixer.element, left) == 0;
  return snd_mixer_selem_set_playback_volume(mixer.element, SND_MIXER_SCHN_FRONT_LEFT, left) == 0 &&
         snd_mixer_selem_set_playback_volume(mixer.element, SND_MIXER_SCHN_FRONT_RIGHT, right) == 0;
}

int32_t OS_getWaveOutCaps(WaveOutCaps* caps) {
  silenceAlsa();
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so a device in use gives an error instead of making the caller wait.
  int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) return -error;
  WaveOutCaps c;
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_alloca(&info);
  if (snd_pcm_info(pcm, info) == 0) {
    const char* name = snd_pcm_info_get_name(info);
    // The text belongs to ALSA's objects, so it is copied into the string before the device is
    // closed.
    c.name = name != nullptr && name[0] != '\0' ? name : snd_pcm_name(pcm);
    c.product = snd_pcm_info_get_card(info);
  } else {
    c.name = snd_pcm_name(pcm);
  }
  // This is the version of the ALSA headers the program was built with, not one asked from the
  // device.
  c.driverVersion = static_cast<int32_t>(SND_LIB_VERSION);
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  const unsigned rates[] = {11025, 22050, 44100};
  unsigned maxChannels = 0;
  // Tries 3 rates, 2 channel counts and 2 sample sizes, 12 bits in all: 44.1 kHz, 16 bits, stereo
  // is 2 * 4 + 2 + 1 = bit 11.
  for (int r = 0; r < 3; ++r) {
    for (unsigned channels = 1; channels <= 2; ++channels) {
      for (int sixteen = 0; sixteen <= 1; ++sixteen) {
        if (snd_pcm_hw_params_any(pcm, params) < 0) continue;
        snd_pcm_format_t format = sixteen ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
        if (snd_pcm_hw_params_test_format(pcm, params, format) == 0 &&
            snd_pcm_hw_params_test_channels(pcm, params, channels) == 0 &&
            snd_pcm_hw_params_test_rate(pcm, params, rates[r], 0) == 0) {
          // Bits go mono 8, stereo 8, mono 16, stereo 16 for each rate.
          c.formats |= 1u << (r * 4 + (sixteen ? 2 : 0) + (channels - 1));
          maxChannels = std::max(maxChannels, channels);
        }
      }
    }
  }
  snd_pcm_close(pcm);
  c.channels = static_cast<int32_t>(maxChannels);
  c.support = 0x20;  // positions are reported in frames
  Mixer mixer;
  if (mixer.usable()) {
    c.support |= 0x4;
    if (!snd_mixer_selem_is_playback_mono(mixer.element)) c.support |= 0x8;
  }
  // Written only on success, so the caller's record is untouched when the device cannot be opened.
  if (caps != nullptr) *caps = c;
  return 0;
}

bool OS_playWaveFile(const char* path) {
  if (path == nullptr) return false;
  Wave wave;
  // Read before the halt: a bad file leaves the current sound playing.
  if (!readWave(path, wave) || wave.data.empty()) return false;
  silenceAlsa();
  // Must come before the lock, since halt takes the same mutex, and before the assignment, since
  // replacing a joinable std::thread ends the program.
  player.halt();
  std::lock_guard lock(player.mutex);
  player.thread = std::thread(play, std::move(wave));
  // Means only that the thread was started; a device that fails to open there goes unreported.
  return true;
}

void OS_playTone(int32_t frequencyHz, int32_t durationMs) {
  if (frequencyHz <= 0 || durationMs <= 0) return;
  constexpr unsigned kRate = 22050;
  Wave wave;
  wave.channels = 1;
  wave.rate = kRate;
  wave.bits = 16;
  // Longer tones are cut to 10 s; 100 ms give 22050 * 100 / 1000 = 2205 samples, or 4410 bytes.
  const size_t samples = size_t{kRate} * static_cast<size_t>(std::min(durationMs, 10000)) / 1000;
  wave.data.resize(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * frequencyHz * static_cast<double>(i) / kRate));
    // Low byte first, as the S16_LE format chosen in play for 16 bits expects.
    wave.data[2 * i] = static_cast<char>(v & 0xFF);
    wave.data[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  silenceAlsa();
  player.halt();
  std::lock_guard lock(player.mutex);
  player.thread = std::thread(play, std::move(wave));
}

// Returns at once when nothing plays; if play is already draining, it waits until the queued rest
// has been heard.
void OS_stopSound() { player.halt(); }
