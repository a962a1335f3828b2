// SHA-256: of a file's bytes, for the SARIF log's artifacts (the file the
// results and their fixes are about, as it was read), and of what the XML
// reading says, to tell whether a fix kept it. Base64: of bytes a SARIF
// rewrite inserts that are not UTF-8. Both from the platform's crypto library
// (libcrypto: OpenSSL's on the host, BoringSSL's on the device), through the
// EVP calls that both have.
#ifndef ZELT_SETTINGS_SHA256_H
#define ZELT_SETTINGS_SHA256_H

#include <cstddef>
#include <string>

namespace zelt_settings_check {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* bytes, size_t size);
    // The digest of everything so far in lower-case hexadecimal, 64 digits.
    std::string hex();

private:
    // The library's digest context (EVP_MD_CTX), kept opaque here so that
    // what includes this header needs none of the library's.
    void* context_;
};

std::string sha256Hex(const char* bytes, size_t size);

// `size` bytes in base64 with padding, the standard alphabet, no line breaks.
std::string base64(const char* bytes, size_t size);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_SHA256_H
