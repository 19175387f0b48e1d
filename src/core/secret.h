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
// X-Auth-Token headers and the values of secret variables (SEC_maskWrittenValues)
// replaced by "***". The one mask of every log line, dump and console copy.
std::string SEC_maskSecretsInText(std::string_view text);

// True for a variable whose value no log line shows (nor a network client reads),
// judged by its name (any thread): also behind the "@" and "#" routes, the login
// record "LV_AUTH.", every name whose last part is "pwd" or "upass" or that ends in
// "_pass", "password", "apikey" or "api_key" (any case), and every name marked below.
bool SEC_isSecretName(std::string_view name);
// Marks a variable written as a password (a password destination's): from now on
// its values are masked like those of the names above.
void SEC_markSecretName(std::string_view name);
// Forgets the marked names (tests).
void SEC_forgetSecretNames();
// The text with the values of secret variables in requests and replies replaced by
// "***": CorvaLink writes ("writeVal.exe?NAME+VALUE", "writeVal.cgi?NAME=VALUE",
// posted pairs), ILR items ("<n>NAME</n>...<v>VALUE</v>") and OPC XML-DA items
// ('ItemName="NAME"' ... "<Value>VALUE</Value>"), raw or as an excerpt shows them.
// A name is a secret variable's by `isSecret` (null: SEC_isSecretName).
// SEC_maskSecretsInText applies it to every log line.
std::string SEC_maskWrittenValues(std::string_view text, bool (*isSecret)(std::string_view) = nullptr);

// Folder of the key file; empty means the configuration folder (tests set their own).
void SEC_setKeyFolder(const char* folder);
// The key file in use; empty when no folder is known.
std::string SEC_keyFilePath();
// Forgets the loaded key, the folder override and the marked names (tests).
void SEC_reset();
