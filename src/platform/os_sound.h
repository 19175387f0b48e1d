#pragma once
// The sound output: the volume of the first output device, what the device can
// do, and playing WAV files. ALSA's "default" device stands for the first output
// device; where there is none, every call reports that it failed.
#include <cstdint>
#include <string>

// Volume of both channels as one word: the left channel in the low 16 bits, the
// right one in the high 16 bits (0xFFFF is full). False without a device.
bool OS_getWaveOutVolume(uint32_t* value);
bool OS_setWaveOutVolume(uint32_t value);

// What the output device offers, in the terms of the program's log.
struct WaveOutCaps {
  int32_t manufacturer = 0;
  int32_t product = 0;
  int32_t driverVersion = 0;
  std::string name;
  uint32_t formats = 0;  // bit 0 11.025 kHz mono 8-bit ... bit 11 44.1 kHz stereo 16-bit
  int32_t channels = 0;
  uint32_t support = 0;  // 0x1 pitch, 0x2 rate, 0x4 volume, 0x8 left/right, 0x10 sync, 0x20 sample-accurate
};
// 0, or an error number when the device cannot be asked.
int32_t OS_getWaveOutCaps(WaveOutCaps* caps);

// Plays a WAV file (PCM, 8 or 16 bits, one or two channels) without waiting; a
// sound still playing is stopped first. False when the file cannot be read or
// played (nothing is reported).
bool OS_playWaveFile(const char* path);
// Plays a sine tone without waiting, as a sound file would play.
void OS_playTone(int32_t frequencyHz, int32_t durationMs);
// Stops the sound being played and waits for the player.
void OS_stopSound();
