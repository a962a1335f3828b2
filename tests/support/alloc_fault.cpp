// Counting, failing replacements of the global operator new and delete; see
// alloc_fault.h. Always compiled with exceptions, whatever the code under
// test is compiled with: it has to throw std::bad_alloc the way the C++
// library's own operator new does.
#include "alloc_fault.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if !defined(__cpp_exceptions)
#error "the allocation-failure fixture throws std::bad_alloc: build it with exceptions"
#endif

namespace {

std::atomic<unsigned long> gFailAt{0};  // 0: never
std::atomic<unsigned long> gCalls{0};
std::atomic<long> gLiveBlocks{0};
std::atomic<size_t> gLiveBytes{0};
std::atomic<size_t> gCap{0};

// One allocation: nullptr when it is the one to fail or would pass the cap.
void* allocate(size_t size) {
    const unsigned long call = gCalls.fetch_add(1) + 1;
    const unsigned long failAt = gFailAt.load();
    if (failAt != 0 && call == failAt) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    const size_t usable = malloc_usable_size(p);
    const size_t cap = gCap.load();
    if (cap != 0 && gLiveBytes.load() + usable > cap) {
        std::free(p);
        return nullptr;
    }
    gLiveBytes.fetch_add(usable);
    gLiveBlocks.fetch_add(1);
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    gLiveBytes.fetch_sub(malloc_usable_size(p));
    gLiveBlocks.fetch_sub(1);
    std::free(p);
}

// libxml2's allocators, counted with operator new's calls.
void* libxml2Malloc(size_t size) {
    const unsigned long call = gCalls.fetch_add(1) + 1;
    return call == gFailAt.load() ? nullptr : std::malloc(size);
}

void* libxml2Realloc(void* p, size_t size) {
    const unsigned long call = gCalls.fetch_add(1) + 1;
    return call == gFailAt.load() ? nullptr : std::realloc(p, size);
}

char* libxml2Strdup(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(libxml2Malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

// As the C++ library's operator new: a failed allocation calls the
// new-handler, when the program has set one, and tries again; without one it
// throws.
void* allocateOrThrow(size_t size) {
    for (;;) {
        void* p = allocate(size);
        if (p != nullptr) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

namespace zelt_alloc_fault {

void failNth(unsigned long n) {
    gCalls.store(0);
    gFailAt.store(n);
}

unsigned long callsSinceArmed() { return gCalls.load(); }

long liveBlocks() { return gLiveBlocks.load(); }

void capLiveBytes(size_t cap) { gCap.store(cap); }

bool countLibxml2(int (*memSetup)(void (*)(void*), void* (*)(size_t), void* (*)(void*, size_t),
                                  char* (*)(const char*))) {
    return memSetup(std::free, libxml2Malloc, libxml2Realloc, libxml2Strdup) == 0;
}

}  // namespace zelt_alloc_fault

// Exported on purpose: a preloaded copy must take the place of the C++
// library's operators in every module of the process.
#define ZELT_ALLOC_FAULT_EXPORT __attribute__((visibility("default")))

ZELT_ALLOC_FAULT_EXPORT void* operator new(size_t size) { return allocateOrThrow(size); }
ZELT_ALLOC_FAULT_EXPORT void* operator new[](size_t size) { return allocateOrThrow(size); }
ZELT_ALLOC_FAULT_EXPORT void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
ZELT_ALLOC_FAULT_EXPORT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
ZELT_ALLOC_FAULT_EXPORT void operator delete(void* p) noexcept { release(p); }
ZELT_ALLOC_FAULT_EXPORT void operator delete[](void* p) noexcept { release(p); }
ZELT_ALLOC_FAULT_EXPORT void operator delete(void* p, size_t) noexcept { release(p); }
ZELT_ALLOC_FAULT_EXPORT void operator delete[](void* p, size_t) noexcept { release(p); }
ZELT_ALLOC_FAULT_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
ZELT_ALLOC_FAULT_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
