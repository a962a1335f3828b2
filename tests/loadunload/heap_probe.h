/*
 * Live-heap accounting for the load/unload cycler.
 *
 * Plain builds count every allocation of the process by interposing the C
 * allocator (the program's own malloc family is found first by the dynamic
 * loader, by the C library's internal calls and by ld.so itself). Sanitizer
 * builds own the allocator already, so there the sanitizer's allocation hooks
 * and its allocated-bytes counter give the same figures.
 */
#ifndef ZELT_HEAP_PROBE_H
#define ZELT_HEAP_PROBE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Must be called once before anything is measured (installs the hooks). */
void heapProbeInit(void);

/* "interposer" or "sanitizer": which accounting is in use. */
const char* heapProbeMode(void);

/* Blocks currently allocated and not freed, and their bytes (usable size in
 * plain builds, requested size under a sanitizer). */
long long heapProbeLiveBlocks(void);
long long heapProbeLiveBytes(void);

/* What one block of `size` bytes adds to heapProbeLiveBytes(), measured. */
long long heapProbeBlockCost(size_t size);

/* Counts the frees of one address from now on (null stops watching). */
void heapProbeWatch(const void* address);
long long heapProbeWatchedFrees(void);

/* Exit handlers registered through this program's own hand-over to the C
 * library (AddressSanitizer builds only, see heap_probe.c); -1 elsewhere. */
long long heapProbeExitHandlers(void);

/* Leak checking (LeakSanitizer builds only; no-ops elsewhere) is suspended
 * between these two calls; see the caller for why. */
void heapProbeLeakCheckOff(void);
void heapProbeLeakCheckOn(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELT_HEAP_PROBE_H */
