#pragma once
// Protected passwords for the settings file, the configuration variables and the
// station list, and masking of secrets in log lines.
//
// A protected value is "enc1:" followed by the base64 form of nonce, ciphertext and
// tag of AES-256-GCM under a random key of the user, kept in the file "secret.key"
// (mode 0600) of the configuration folder and made on first use.
#include <string>
#include <string_view>

constexpr std::string_view SEC_PREFIX = "enc1:";

// The protected form of a password; "" for "" and on failure (reported, so that a
// password is never stored in clear by mistake).
std::string SEC_protect(std::string_view plain);
// True for a text in the protected form.
bool SEC_isProtected(std::string_view text);
// The password of a protected text; any other text unchanged (plain values of older
// files). A value that cannot be read (other key, damaged text) gives "" and an
// error report that shows neither the key nor the value.
std::string SEC_unprotect(std::string_view text);

// The text with the password of "scheme://user:password@host" and of
// "user:password@host", the values of "pwd=", "pass=", "passwd=" and "password="
// parameters (any case) and of Authorization, Proxy-Authorization, Cookie and
// X-Auth-Token headers replaced by "***". The one mask of every log line, dump and
// console copy.
std::string SEC_maskSecretsInText(std::string_view text);

// Folder of the key file; empty means the configuration folder (tests set their own).
void SEC_setKeyFolder(const char* folder);
// The key file in use; empty when no folder is known.
std::string SEC_keyFilePath();
// Forgets the loaded key and the folder override (tests).
void SEC_reset();
