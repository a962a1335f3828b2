// SHA-256: of a file's bytes, for the SARIF log's artifacts (the file the
// results and their fixes are about, as it was read), and of what the XML
// reading says, to tell whether a fix kept it.
#ifndef ZELT_SETTINGS_SHA256_H
#define ZELT_SETTINGS_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelt_settings_check {

class Sha256 {
public:
    Sha256();
    void update(const void* bytes, size_t size);
    // The digest of everything so far in lower-case hexadecimal, 64 digits.
    std::string hex();

private:
    uint32_t h_[8];
    unsigned char buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

std::string sha256Hex(const char* bytes, size_t size);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_SHA256_H
