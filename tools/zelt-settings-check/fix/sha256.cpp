// SHA-256 and base64 over libcrypto's EVP interface, the part OpenSSL 3 and
// BoringSSL share (OpenSSL 3 deprecates the SHA256_* calls).
#include "fix/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <new>

namespace zelt_settings_check {

namespace {

EVP_MD_CTX* contextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// libcrypto fails these only when it cannot allocate a context of a few
// hundred bytes: memory has run out, so this goes where a failed operator
// new goes, the program's new-handler (the checker's says so and exits 2);
// only without one does it abort.
void outOfMemory() {
    if (std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
}

void must(int ok) {
    if (ok != 1) outOfMemory();
}

std::string hexOf(const unsigned char* digest, unsigned int size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(2 * size, '0');
    for (unsigned int i = 0; i < size; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

// EVP_EncodeBlock takes the input's length as an int in OpenSSL and as a
// size_t in BoringSSL: the type is taken from the declaration.
template <typename R, typename Out, typename In, typename Length>
Length lengthParameterOf(R (*)(Out, In, Length));
using EncodeLength = decltype(lengthParameterOf(&EVP_EncodeBlock));

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) outOfMemory();
    must(EVP_DigestInit_ex(contextOf(context_), EVP_sha256(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(contextOf(context_)); }

void Sha256::update(const void* bytes, size_t size) {
    if (size != 0) must(EVP_DigestUpdate(contextOf(context_), bytes, size));
}

std::string Sha256::hex() {
    // On a copy, so that more bytes may follow.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (copy == nullptr) outOfMemory();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    must(EVP_MD_CTX_copy_ex(copy, contextOf(context_)));
    must(EVP_DigestFinal_ex(copy, digest, &size));
    EVP_MD_CTX_free(copy);
    return hexOf(digest, size);
}

std::string sha256Hex(const char* bytes, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    must(EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr));
    return hexOf(digest, length);
}

std::string base64(const char* bytes, size_t size) {
    // In pieces of a whole number of 3-byte groups, so that each piece's
    // text is the whole's and its length fits either library's parameter.
    // Each piece is written in place; the NUL EVP_EncodeBlock writes after it
    // lands on the next piece's first digit, or on the string's own.
    constexpr size_t kPiece = 3 * 16384;
    std::string out(4 * ((size + 2) / 3), '\0');
    unsigned char* to = reinterpret_cast<unsigned char*>(&out[0]);
    const unsigned char* from = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t at = 0; at < size; at += kPiece) {
        const size_t n = size - at < kPiece ? size - at : kPiece;
        to += EVP_EncodeBlock(to, from + at, static_cast<EncodeLength>(n));
    }
    return out;
}

}  // namespace zelt_settings_check
