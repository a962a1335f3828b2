// Just enough of a 64-bit little-endian ELF reader to check what a shared
// library exports, imports and asks of the dynamic loader. Plain C++ that
// builds without exceptions or RTTI: the device suite checks the built
// library with it, and the device test the one installed on the device.
#ifndef ZELT_ELF_READER_H
#define ZELT_ELF_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zelt_device {

struct ElfDynamicSymbol {
    std::string name;
    bool defined = false;  // st_shndx != SHN_UNDEF
    unsigned binding = 0;  // STB_*
    unsigned type = 0;     // STT_*
};

struct ElfDynamicInfo {
    std::vector<ElfDynamicSymbol> symbols;  // .dynsym without its null entry
    std::vector<std::string> needed;        // DT_NEEDED, in order
    bool hasBindNowTag = false;             // DT_BIND_NOW
    uint64_t flags = 0;                     // DT_FLAGS
    uint64_t flags1 = 0;                    // DT_FLAGS_1
};

// Parses `image` (a whole file). Returns false with `error` set when it is
// not a 64-bit little-endian ELF file or a table runs out of the file.
bool readElfDynamicInfo(const std::string& image, ElfDynamicInfo& info, std::string& error);

}  // namespace zelt_device

#endif  // ZELT_ELF_READER_H
