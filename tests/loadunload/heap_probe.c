/*
 * See heap_probe.h. Single-threaded use is all the cycler needs, but the
 * counters are atomic so that a stray thread of the runtime cannot tear them.
 */
#define _GNU_SOURCE
#include "heap_probe.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELT_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELT_UNDER_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZELT_UNDER_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELT_UNDER_LSAN 1
#endif
#endif

static long long g_liveBlocks;
static long long g_liveBytes;
static const void* volatile g_watched;
static long long g_watchedFrees;

static void noteFree(const void* p) {
    if (p != NULL && p == g_watched) __atomic_add_fetch(&g_watchedFrees, 1, __ATOMIC_RELAXED);
}

#ifdef ZELT_UNDER_SANITIZER
/* Part of every sanitizer runtime's public allocator interface; declared here
 * because not every compiler ships allocator_interface.h. */
size_t __sanitizer_get_current_allocated_bytes(void);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));

static void onMalloc(const volatile void* p, size_t size) {
    (void)size;
    if (p != NULL) __atomic_add_fetch(&g_liveBlocks, 1, __ATOMIC_RELAXED);
}

static void onFree(const volatile void* p) {
    if (p == NULL) return;
    __atomic_sub_fetch(&g_liveBlocks, 1, __ATOMIC_RELAXED);
    noteFree((const void*)p);
}

void heapProbeInit(void) { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }
const char* heapProbeMode(void) { return "sanitizer"; }
long long heapProbeLiveBytes(void) { return (long long)__sanitizer_get_current_allocated_bytes(); }

#else /* plain build: interpose the allocator */

#include <malloc.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

static void* noteAlloc(void* p) {
    if (p != NULL) {
        __atomic_add_fetch(&g_liveBlocks, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&g_liveBytes, (long long)malloc_usable_size(p), __ATOMIC_RELAXED);
    }
    return p;
}

static void noteRelease(void* p) {
    if (p == NULL) return;
    __atomic_sub_fetch(&g_liveBlocks, 1, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&g_liveBytes, (long long)malloc_usable_size(p), __ATOMIC_RELAXED);
    noteFree(p);
}

void* malloc(size_t size) { return noteAlloc(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return noteAlloc(__libc_calloc(count, size)); }
void* memalign(size_t alignment, size_t size) { return noteAlloc(__libc_memalign(alignment, size)); }
void* valloc(size_t size) { return noteAlloc(__libc_valloc(size)); }
void* pvalloc(size_t size) { return noteAlloc(__libc_pvalloc(size)); }
void* aligned_alloc(size_t alignment, size_t size) {
    return noteAlloc(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = noteAlloc(__libc_memalign(alignment, size));
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) {
    noteRelease(p);
    __libc_free(p);
}

void* realloc(void* p, size_t size) {
    if (p == NULL) return malloc(size);
    if (size == 0) { /* glibc frees the block and returns null */
        free(p);
        return NULL;
    }
    const size_t before = malloc_usable_size(p);
    void* q = __libc_realloc(p, size);
    if (q == NULL) return NULL; /* p is untouched */
    __atomic_add_fetch(&g_liveBytes, (long long)malloc_usable_size(q) - (long long)before,
                       __ATOMIC_RELAXED);
    if (q != p) noteFree(p);
    return q;
}

void* reallocarray(void* p, size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(p, total);
}

void heapProbeInit(void) {}
const char* heapProbeMode(void) { return "interposer"; }
long long heapProbeLiveBytes(void) { return __atomic_load_n(&g_liveBytes, __ATOMIC_RELAXED); }

#endif

long long heapProbeLiveBlocks(void) { return __atomic_load_n(&g_liveBlocks, __ATOMIC_RELAXED); }

/* Through a volatile pointer so that the compiler cannot pair up and drop the
 * malloc and free below. */
static void* (*volatile g_malloc)(size_t) = malloc;
static void (*volatile g_free)(void*) = free;

long long heapProbeBlockCost(size_t size) {
    const long long before = heapProbeLiveBytes();
    void* p = g_malloc(size);
    const long long cost = heapProbeLiveBytes() - before;
    g_free(p);
    return cost;
}

void heapProbeWatch(const void* address) {
    g_watched = address;
    __atomic_store_n(&g_watchedFrees, 0, __ATOMIC_RELAXED);
}

long long heapProbeWatchedFrees(void) { return __atomic_load_n(&g_watchedFrees, __ATOMIC_RELAXED); }

#ifdef ZELT_UNDER_LSAN
void __lsan_disable(void);
void __lsan_enable(void);
void heapProbeLeakCheckOff(void) { __lsan_disable(); }
void heapProbeLeakCheckOn(void) { __lsan_enable(); }
#else
void heapProbeLeakCheckOff(void) {}
void heapProbeLeakCheckOn(void) {}
#endif
