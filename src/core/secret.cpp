#include "core/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t KEY_SIZE = 32;
constexpr size_t NONCE_SIZE = 12;
constexpr size_t TAG_SIZE = 16;
constexpr const char* KEY_FILE = "secret.key";
// Bound to the prefix so that a later format cannot be fed the same bytes.
constexpr unsigned char AAD[] = {'e', 'n', 'c', '1'};

using Key = std::array<unsigned char, KEY_SIZE>;

struct SecretState {
  std::string folderOverride;
  std::string keyPath;  // the file the key below came from
  Key key{};
  bool haveKey = false;
};
SecretState state;
std::mutex secretMutex;

// Wipes a byte buffer when it goes out of scope.
template <typename T>
struct Wipe {
  T& bytes;
  ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += i + 1 < size ? B64[(v >> 6) & 63] : '=';
    out += i + 2 < size ? B64[v & 63] : '=';
  }
  return out;
}

// Strict: whole groups of four, padding only at the end.
bool base64Decode(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    const char* p = std::strchr(B64, c);
    return c != '\0' && p != nullptr ? static_cast<int>(p - B64) : -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = k >= 4 - static_cast<size_t>(pad) ? 0 : value(text[i + k]);
      if (d < 0) return false;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<unsigned char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool readKeyFile(const std::string& path, Key& key) {
  // One byte more than a key, so that a longer file shows as damaged; never more.
  std::array<unsigned char, KEY_SIZE + 1> bytes{};
  Wipe<std::array<unsigned char, KEY_SIZE + 1>> wipe{bytes};
  size_t size = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info{};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // Only the user may read the key, whatever mode a copy or a backup gave it.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) == 0)
      LOG_error(0, "Warning: password key file [%s] was open to other users; it is now private.\n", path.c_str());
    ssize_t n;
    while (size < bytes.size() && (n = ::read(fd, bytes.data() + size, bytes.size() - size)) > 0)
      size += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (size != KEY_SIZE) {
    LOG_error(0, "Error: password key file [%s] is damaged!\n", path.c_str());
    return false;
  }
  std::memcpy(key.data(), bytes.data(), KEY_SIZE);
  return true;
}

// A new random key into an open file of its own; the descriptor is closed.
bool writeNewKey(int fd, Key& key) {
  bool ok = RAND_bytes(key.data(), static_cast<int>(KEY_SIZE)) == 1 &&
            ::write(fd, key.data(), KEY_SIZE) == static_cast<ssize_t>(KEY_SIZE) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Made with mode 0600 from the start, so that no other user can ever open it, in a
// file of its own beside its place and linked in whole: another process never reads
// a half-written key, and an interrupted start leaves no empty key file behind.
bool createKeyFile(const std::string& path, Key& key, bool* raced) {
  *raced = false;
  // The folders made for it, and its name once linked, are on the disk with it: a
  // power cut must not lose the key the saved passwords were protected under.
  const std::string folder = fs::path(path).parent_path().string();
  if (!folder.empty()) OS_makeFolders(folder);
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  bool ok = fd >= 0 && writeNewKey(fd, key);
  int linkError = 0;
  if (ok && ::link(temporary.c_str(), path.c_str()) != 0) linkError = errno;
  if (fd >= 0) ::unlink(temporary.c_str());
  if (ok && linkError != 0) {
    ok = false;
    *raced = linkError == EEXIST;
    // A file system without links: made in place, as before.
    if (!*raced) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      *raced = fd < 0 && errno == EEXIST;
      ok = fd >= 0 && writeNewKey(fd, key);
      if (fd >= 0 && !ok) ::unlink(path.c_str());
    }
  }
  if (ok && !folder.empty()) OS_syncFolder(folder.c_str());
  if (!ok) {
    OPENSSL_cleanse(key.data(), KEY_SIZE);
    if (!*raced) LOG_error(0, "Error: password key file [%s] cannot be created!\n", path.c_str());
  }
  return ok;
}

// True for an empty key file, left when making the key in place was cut off
// between creating and writing it. Nothing was ever protected under it.
bool isEmptyKeyFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec;
}

std::string keyFilePathLocked() {
  std::string folder = state.folderOverride.empty() ? OS_getConfigFolder() : state.folderOverride;
  if (folder.empty()) return folder;
  if (folder.back() != '/') folder += '/';
  return folder + KEY_FILE;
}

// The key of the current key file; a missing file is made only when `create` is set
// (a value protected under a missing key cannot be read anyway).
bool ensureKey(bool create) {
  std::string path = keyFilePathLocked();
  if (path.empty()) {
    LOG_error(0, "Error: no configuration folder for the password key!\n");
    return false;
  }
  if (state.haveKey && state.keyPath == path) return true;
  state.haveKey = false;
  OPENSSL_cleanse(state.key.data(), KEY_SIZE);
  std::error_code ec;
  bool ok;
  bool present = fs::exists(path, ec);
  if (present && isEmptyKeyFile(path)) {
    if (!create) return false;
    fs::remove(path, ec);
    present = false;
  }
  if (present) {
    ok = readKeyFile(path, state.key);
  } else {
    if (!create) return false;
    bool raced = false;
    ok = createKeyFile(path, state.key, &raced);
    if (!ok && raced) ok = readKeyFile(path, state.key);
  }
  state.haveKey = ok;
  state.keyPath = ok ? path : std::string();
  return ok;
}

bool encrypt(std::string_view plain, std::vector<unsigned char>& sealed) {
  sealed.assign(NONCE_SIZE + plain.size() + TAG_SIZE, 0);
  unsigned char* nonce = sealed.data();
  unsigned char* body = nonce + NONCE_SIZE;
  unsigned char* tag = body + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(NONCE_SIZE)) != 1) return false;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, state.key.data(), nonce) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &n, AAD, sizeof AAD) == 1 &&
         EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), tag) == 1;
}

bool decrypt(const std::vector<unsigned char>& sealed, std::string& plain) {
  if (sealed.size() < NONCE_SIZE + TAG_SIZE) return false;
  const unsigned char* nonce = sealed.data();
  const unsigned char* body = nonce + NONCE_SIZE;
  size_t bodySize = sealed.size() - NONCE_SIZE - TAG_SIZE;
  std::vector<unsigned char> tag(body + bodySize, body + bodySize + TAG_SIZE);
  plain.assign(bodySize, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, state.key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, AAD, sizeof AAD) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, body,
                              static_cast<int>(bodySize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
  }
  return ok;
}

size_t findIgnoringCase(const std::string& text, std::string_view what, size_t from) {
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() &&
           std::tolower(static_cast<unsigned char>(text[i + k])) == std::tolower(static_cast<unsigned char>(what[k])))
      ++k;
    if (k == what.size()) return i;
  }
  return std::string::npos;
}

bool endsUrl(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>';
}

void maskUrlPasswords(std::string& text) {
  size_t pos = 0;
  while ((pos = text.find("://", pos)) != std::string::npos) {
    size_t start = pos + 3;
    size_t end = start;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    // The user part ends at the last '@' before the query; a password may hold '/'.
    size_t limit = std::min(text.find_first_of("?#", start), end);
    size_t at = limit > start ? text.rfind('@', limit - 1) : std::string::npos;
    if (at != std::string::npos && at >= start) {
      size_t colon = text.find(':', start);
      if (colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
    pos = start;
  }
}

// "vnc:" start URLs carry the password as their third part: host, format, password.
void maskVncPasswords(std::string& text) {
  size_t pos = 0;
  while ((pos = findIgnoringCase(text, "vnc:", pos)) != std::string::npos) {
    size_t start = pos + 4;
    while (start < text.size() && text[start] == '/') ++start;
    size_t end = start;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    size_t formatSlash = text.find('/', start);
    size_t passwordSlash = formatSlash < end ? text.find('/', formatSlash + 1) : std::string::npos;
    if (passwordSlash < end && passwordSlash + 1 < end && text.compare(passwordSlash + 1, end - passwordSlash - 1, "***") != 0)
      text.replace(passwordSlash + 1, end - passwordSlash - 1, "***");
    pos = start;
  }
}

// Characters that end a parameter value or a user part.
constexpr const char* kValueEnd = "& \t\r\n;,\"'<>";

void maskPasswordParameters(std::string& text) {
  // "passwd=" and "password=" are no "pass=" (the '=' must follow), so each is named.
  for (std::string_view name : {"pwd=", "pass=", "passwd=", "password="}) {
    size_t pos = 0;
    while ((pos = findIgnoringCase(text, name, pos)) != std::string::npos) {
      size_t value = pos + name.size();
      size_t end = value;
      while (end < text.size() && std::strchr(kValueEnd, text[end]) == nullptr) ++end;
      if (end > value && text.compare(value, end - value, "***") != 0) text.replace(value, end - value, "***");
      pos = value;
    }
  }
}

// "user:password@host" written without a scheme: the part between the first ':'
// of the word and its '@' is the password. Words with "://" were masked before.
void maskBareUserPasswords(std::string& text) {
  size_t at = 0;
  while ((at = text.find('@', at)) != std::string::npos) {
    size_t start = at;
    while (start > 0 && std::strchr(kValueEnd, text[start - 1]) == nullptr && text[start - 1] != '(' &&
           text[start - 1] != '[')
      --start;
    std::string_view word(text.data() + start, at - start);
    size_t colon = word.find(':');
    if (word.find("://") == std::string_view::npos && colon != std::string_view::npos && colon > 0 &&
        colon + 1 < word.size() && word.substr(colon + 1) != "***") {
      text.replace(start + colon + 1, word.size() - colon - 1, "***");
      at = start + colon + 1 + 3;
    }
    ++at;
  }
}

// Request-trace headers that carry credentials or sessions: the whole value goes.
void maskSecretHeaders(std::string& text) {
  for (std::string_view name : {"authorization:", "cookie:", "x-auth-token:"}) {
    size_t pos = 0;
    while ((pos = findIgnoringCase(text, name, pos)) != std::string::npos) {
      size_t value = pos + name.size();
      while (value < text.size() && text[value] == ' ') ++value;
      size_t end = text.find_first_of("\r\n", value);
      if (end == std::string::npos) end = text.size();
      if (end > value) text.replace(value, end - value, "***");
      pos = value;
    }
  }
}

}  // namespace

void SEC_setKeyFolder(const char* folder) {
  std::lock_guard lock(secretMutex);
  state.folderOverride = folder != nullptr ? folder : "";
}

std::string SEC_keyFilePath() {
  std::lock_guard lock(secretMutex);
  return keyFilePathLocked();
}

void SEC_reset() {
  SEC_forgetSecretNames();
  std::lock_guard lock(secretMutex);
  OPENSSL_cleanse(state.key.data(), KEY_SIZE);
  state = SecretState{};
}

bool SEC_isProtected(std::string_view text) { return text.substr(0, SEC_PREFIX.size()) == SEC_PREFIX; }

std::string SEC_protect(std::string_view plain) {
  if (plain.empty()) return std::string();
  std::lock_guard lock(secretMutex);
  std::vector<unsigned char> sealed;
  if (!ensureKey(true) || !encrypt(plain, sealed)) {
    LOG_error(0, "Error: password could not be protected!\n");
    return std::string();
  }
  return std::string(SEC_PREFIX) + base64Encode(sealed.data(), sealed.size());
}

std::string SEC_unprotect(std::string_view text) {
  if (!SEC_isProtected(text)) return std::string(text);
  std::lock_guard lock(secretMutex);
  std::vector<unsigned char> sealed;
  std::string plain;
  if (!base64Decode(text.substr(SEC_PREFIX.size()), sealed) || !ensureKey(false) || !decrypt(sealed, plain)) {
    LOG_error(0, "Error: protected password cannot be read (other user's key or damaged value)!\n");
    return std::string();
  }
  return plain;
}

std::string SEC_maskSecretsInText(std::string_view text) {
  std::string out = SEC_maskWrittenValues(text);
  maskUrlPasswords(out);
  maskVncPasswords(out);
  maskBareUserPasswords(out);
  maskPasswordParameters(out);
  maskSecretHeaders(out);
  return out;
}
