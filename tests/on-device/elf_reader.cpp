/*
 * Walks the section header table of an ELF image held in memory and collects its dynamic symbols,
 * needed libraries and loader flags. Each read of the image goes through at() or stringAt(), which
 * check bounds first, so a truncated or corrupt file ends in an error instead of a read past the
 * buffer. The file header is checked first, then all section headers are loaded, because a symbol
 * or dynamic section finds its string table by index among them.
 */
#include "elf_reader.h"

#include <elf.h>

#include <cstring>

namespace zelt_device {

namespace {

// The offset is compared with the size first so that the subtraction cannot wrap: in a 100-byte
// image, offset 90 leaves 10 bytes and a 16-byte T is refused. Copying with memcpy lets the offset
// be unaligned.
template <typename T>
bool at(const std::string& image, uint64_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

bool stringAt(const std::string& image, const Elf64_Shdr& strtab, uint64_t index, std::string& out) {
    if (index >= strtab.sh_size || strtab.sh_offset > image.size() ||
        strtab.sh_size > image.size() - strtab.sh_offset) {
        return false;
    }
    const char* begin = image.data() + strtab.sh_offset + index;
    const size_t room = strtab.sh_size - index;
    const size_t len = strnlen(begin, room);
    // strnlen gives the full room when no NUL lies within the table, so a name can't run on into
    // the bytes after it.
    if (len == room) return false;  // unterminated
    out.assign(begin, len);
    return true;
}

}  // namespace

// Results are appended to info, which is not cleared first; after a failure it may hold the
// entries read so far.
bool readElfDynamicInfo(const std::string& image, ElfDynamicInfo& info, std::string& error) {
    Elf64_Ehdr eh;
    if (!at(image, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return false;
    }
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        error = "not a 64-bit little-endian ELF file";
        return false;
    }
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) {
        error = "no section headers";
        return false;
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!at(image, eh.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
            error = "section header out of the file";
            return false;
        }
    }
    bool sawDynsym = false, sawDynamic = false;
    for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_type != SHT_DYNSYM && sh.sh_type != SHT_DYNAMIC) continue;
        if (sh.sh_link >= sections.size()) {
            error = "bad sh_link";
            return false;
        }
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        if (sh.sh_type == SHT_DYNSYM) {
            sawDynsym = true;
            // A zero entry size gives a count of 0 rather than a division by zero. With sh_size 72
            // and sh_entsize 24 the count is 3, and entries 1 and 2 are read.
            const uint64_t count = sh.sh_entsize != 0 ? sh.sh_size / sh.sh_entsize : 0;
            for (uint64_t i = 1; i < count; ++i) {
                Elf64_Sym sym;
                if (!at(image, sh.sh_offset + i * sh.sh_entsize, sym)) {
                    error = "symbol out of the file";
                    return false;
                }
                ElfDynamicSymbol s;
                if (!stringAt(image, strtab, sym.st_name, s.name)) {
                    error = "symbol name out of its string table";
                    return false;
                }
                s.defined = sym.st_shndx != SHN_UNDEF;
                s.binding = ELF64_ST_BIND(sym.st_info);
                s.type = ELF64_ST_TYPE(sym.st_info);
                info.symbols.push_back(s);
            }
        } else {
            sawDynamic = true;
            const uint64_t count = sh.sh_size / sizeof(Elf64_Dyn);
            for (uint64_t i = 0; i < count; ++i) {
                Elf64_Dyn dyn;
                if (!at(image, sh.sh_offset + i * sizeof(Elf64_Dyn), dyn)) {
                    error = "dynamic entry out of the file";
                    return false;
                }
                // DT_NULL ends the array; the section may have spare entries after it.
                if (dyn.d_tag == DT_NULL) break;
                if (dyn.d_tag == DT_NEEDED) {
                    std::string name;
                    if (!stringAt(image, strtab, dyn.d_un.d_val, name)) {
                        error = "DT_NEEDED out of its string table";
                        return false;
                    }
                    info.needed.push_back(name);
                } else if (dyn.d_tag == DT_BIND_NOW) {
                    info.hasBindNowTag = true;
                } else if (dyn.d_tag == DT_FLAGS) {
                    info.flags = dyn.d_un.d_val;
                } else if (dyn.d_tag == DT_FLAGS_1) {
                    info.flags1 = dyn.d_un.d_val;
                }
            }
        }
    }
    if (!sawDynsym || !sawDynamic) {
        error = "no dynamic symbol table or dynamic section";
        return false;
    }
    return true;
}

}  // namespace zelt_device
