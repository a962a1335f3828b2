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

static void bypassExitHandlerInterceptor(void);

void heapProbeInit(void) {
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    bypassExitHandlerInterceptor();
}
const char* heapProbeMode(void) { return "sanitizer"; }
long long heapProbeLiveBytes(void) { return (long long)__sanitizer_get_current_allocated_bytes(); }

#else /* plain build: interpose the allocator */

#include <malloc.h>

static long long g_liveBytes;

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
void* aligned_alloc(size_t alignment, size_t size) { return noteAlloc(__libc_memalign(alignment, size)); }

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
    __atomic_add_fetch(&g_liveBytes, (long long)malloc_usable_size(q) - (long long)before, __ATOMIC_RELAXED);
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
/* AddressSanitizer's __cxa_atexit interceptor registers, besides the handler
 * asked for, one handler of its own for the main program (with no DSO), which
 * the C library keeps until exit, in blocks of 32 records. A library that
 * registers its static destructors at every load would so pile up records
 * that belong to the sanitizer, not to the library, and hide what the heap
 * check is after. Exit handlers of this program therefore go straight to the
 * C library, as they do in the plain build; the interceptor only serves
 * initialisation-order checking, which this program does not use. */
#include <dlfcn.h>

typedef int (*CxaAtexitFn)(void (*)(void*), void*, void*);

static long long g_exitHandlers;
static CxaAtexitFn g_nextCxaAtexit; /* the interceptor: used until main() runs */
static CxaAtexitFn g_libcCxaAtexit; /* the C library's own: from heapProbeInit() on */

int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
    if (g_libcCxaAtexit != NULL) {
        __atomic_add_fetch(&g_exitHandlers, 1, __ATOMIC_RELAXED);
        return g_libcCxaAtexit(fn, arg, dso);
    }
    /* Start-up: the runtime's own registrations take their usual way. No
     * dlopen here: this runs before the C library has finished starting. */
    if (g_nextCxaAtexit == NULL) g_nextCxaAtexit = (CxaAtexitFn)dlsym(RTLD_NEXT, "__cxa_atexit");
    if (g_nextCxaAtexit == NULL) abort();
    return g_nextCxaAtexit(fn, arg, dso);
}

static void bypassExitHandlerInterceptor(void) {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libc == NULL) abort();
    g_libcCxaAtexit = (CxaAtexitFn)dlsym(libc, "__cxa_atexit");
    if (g_libcCxaAtexit == NULL) abort();
}

long long heapProbeExitHandlers(void) { return __atomic_load_n(&g_exitHandlers, __ATOMIC_RELAXED); }

void __lsan_disable(void);
void __lsan_enable(void);
void heapProbeLeakCheckOff(void) { __lsan_disable(); }
void heapProbeLeakCheckOn(void) { __lsan_enable(); }
#else
__attribute__((unused)) static void bypassExitHandlerInterceptor(void) {}
long long heapProbeExitHandlers(void) { return -1; }
void heapProbeLeakCheckOff(void) {}
void heapProbeLeakCheckOn(void) {}
#endif
