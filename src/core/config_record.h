#pragma once
// The settings record: one typed field per key of the settings file, plus the
// run-time fields other modules share through it. Read directly by every module;
// loading, defaults and saving belong to the settings module of the application.
#include <atomic>
#include <cstdint>

constexpr uint32_t CFG_INIT_MARK = 0xFAB12345u;
constexpr int32_t CFG_FILE_VERSION = 148;

// A field that one thread changes while others read it (a log stop, a stop request,
// the shutdown's short time-outs): every read and write is one atomic step. It has
// the plain field's size and place, so the settings table still reaches it by its
// offset; the settings module copies whole records field by field for it.
template <typename T>
class CfgShared {
 public:
  operator T() const { return load(); }
  CfgShared& operator=(T value) {
    std::atomic_ref<T>(value_).store(value, std::memory_order_relaxed);
    return *this;
  }
  T load() const { return std::atomic_ref<T>(const_cast<T&>(value_)).load(std::memory_order_relaxed); }
  T fetchOr(T bits) { return std::atomic_ref<T>(value_).fetch_or(bits); }
  T fetchAnd(T bits) { return std::atomic_ref<T>(value_).fetch_and(bits); }
  CfgShared& operator&=(T bits) {
    fetchAnd(bits);
    return *this;
  }
  CfgShared& operator|=(T bits) {
    fetchOr(bits);
    return *this;
  }

 private:
  alignas(std::atomic_ref<T>::required_alignment) T value_;
};

// The plain type of a field, shared or not.
template <typename T>
struct CfgPlainField {
  using type = T;
};
template <typename T>
struct CfgPlainField<CfgShared<T>> {
  using type = T;
};

// The record behind the keys `warn_btn` and `loading_msg`.
struct BoxRecord {
  int32_t flag;
  int32_t option;
  int32_t box[4];
  uint32_t color1;  // 0x00BBGGRR
  uint32_t color2;
  char text[40];
};

struct ConfigRecord {
  int32_t version;
  uint32_t initMark;
  char start_page[260];
  char log_file[260];
  char proxy_host[64];
  int32_t proxy_port;
  char proxy_user[40];
  char proxy_pass[40];
  char http_user[40];
  char http_pass[40];
  char oxa_user[40];
  char oxa_pass[40];
  int32_t prompt_url;
  int32_t full_redraw;
  CfgShared<int32_t> debug_level;  // the log's size stop clears it on any thread
  CfgShared<int32_t> kiosk;  // the window thread reads the mode the worker's pages set
  int32_t keep_alive;
  int32_t httpd_enabled;
  int32_t http_port;
  char http_bind_ip[128];
  CfgShared<int32_t> sip;  // the View menu's Keypad and the pages both turn it
  uint32_t img_mem_max;
  char temp_dir[260];
  BoxRecord warn_btn;
  int32_t remote_mode;
  int32_t teq_cache;
  BoxRecord loading_msg;
  int32_t show_selection;
  char config_page[260];
  char config_file[260];
  int32_t httpd_debug_level;
  uint32_t boot_delay_sec;
  int32_t set_width;
  int32_t set_height;
  int32_t inactivity_to_sec;
  int32_t inactivity_pts_ms;
  int32_t tmz_en;
  uint32_t mem_ramdisk_kb;
  uint32_t mem_heap1_kb;
  uint32_t mem_heap2_kb;
  uint32_t mem_heap3_kb;
  uint32_t mem_heap4_kb;
  uint32_t mem_lrheap_kb;
  uint32_t mem_utils_kb;
  int32_t mfc_http_en;
  int32_t mfc_http_cache;
  int32_t http_version;
  int32_t shift_hotkeys_en;
  char perco_file[260];
  char storage_path[260];
  int32_t built_in_dialog;
  float scale_factor;
  int32_t export_en;
  char export_path[260];
  uint32_t check_for_update;
  char cookie[256];
  int32_t soc_contimeo_ms;
  int32_t soc_rcvtimeo_ms;
  int32_t soc_sndtimeo_ms;
  int32_t view_alignment;
  char bg_color[32];
  int32_t optimize_first_redraw;
  int32_t return_to_config_page_sec;
  char storage_file_ext[260];
  int32_t oxaagent_en;
  uint32_t swipe_detection_delay_ms;
  int32_t svg_enabled;
  char srv_code_page_file[260];
  // The stored text the CoDeSys V3 login's scrambling key is made from (32 characters).
  char cds3_key[33];

  // Run-time fields initialised by every settings load.
  int32_t debugLevel2;
  uint32_t bgColorValue;
  uint32_t imageCacheBytes;
  int32_t tooltipTimeMs;
  uint32_t tooltipTextColor;
  uint32_t tooltipBackColor;
  int32_t pageStartDefault;
  CfgShared<uint32_t> optionBits;
  int32_t serverOption;
  // The effective socket time-outs; the shutdown shortens them while others wait.
  CfgShared<int32_t> conTimeoutMs;
  CfgShared<int32_t> rcvTimeoutMs;
  CfgShared<int32_t> sndTimeoutMs;

  // Run-time fields a reload leaves alone. A load copies every field in front of
  // singleRunCount over the record, so fields of this kind belong below it.
  int32_t singleRunCount;
  char currentCookie[256];
  int32_t instanceNumber;
  float scaleMode;
  int32_t displayWidth;
  int32_t displayHeight;
  int32_t touchScreen;
  int32_t multiTouch;
  int32_t s7LoginAttempts;
  int32_t s7LoggedIn;
  char longPressScript[256];
};

// Bits of `optionBits`.
namespace option_bits {
constexpr uint32_t ServerProperty = 0x2;
constexpr uint32_t Bit40 = 0x40;
constexpr uint32_t Https = 0x80;
constexpr uint32_t EncodeSpecialChar = 0x400;
constexpr uint32_t Bit800 = 0x800;
constexpr uint32_t Bit20000 = 0x20000;
constexpr uint32_t Bit40000 = 0x40000;
constexpr uint32_t StopRequest = 0x80000;
}  // namespace option_bits

extern ConfigRecord cfg;

// `optionBits` is changed by several threads (the window thread's stop request,
// the worker, the HTTP client): change its bits in one atomic step.
inline void CFG_setOptionBits(uint32_t bits) { cfg.optionBits.fetchOr(bits); }
inline void CFG_clearOptionBits(uint32_t bits) { cfg.optionBits.fetchAnd(~bits); }

// Zero-fills the record when its mark is missing and sets the mark.
void CFG_ensureInitialised();

// Fields set for this run only (a URL given on the command line, the credentials a
// URL carries): the live record holds them, but a save writes what the field held
// before, unless the field has been changed since. Sets `size` bytes at `field`, a
// field of `cfg`, to `value`.
void CFG_setForThisRun(void* field, const void* value, size_t size);
// Into `saved`, a copy of `cfg` about to be written, the values the fields held
// before this run set them, where `cfg` still holds the run's values.
void CFG_keepRunOnlyValuesOut(ConfigRecord& saved);
// The live record is the file's again: what this run set has ended.
void CFG_forgetRunOnlyValues();
