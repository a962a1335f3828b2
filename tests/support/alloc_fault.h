// Allocation-failure fixture: replaces the global operator new and delete of
// the program it is linked into (or, built as a shared library, of any
// program it is preloaded into) with counting versions that can be told to
// fail, so a test can make any one allocation of the code under test throw
// std::bad_alloc and see what that code leaves behind.
//
// Only the plain and array forms (with and without std::nothrow) are
// replaced; the library does not use over-aligned allocations. Counts are
// process-wide and safe to update from any thread. As the C++ library's own
// operator new does, a failing plain or array form calls the program's
// new-handler, if it has set one, and tries again; without one it throws.
//
// Preloaded (LD_PRELOAD, the zelt_alloc_fault_preload library), the fixture
// is driven by the environment instead:
//   ZELT_ALLOC_FAULT_NTH=N    the Nth operator new call from the start of
//                             main() fails (1-based). Allocations made while
//                             the program's libraries are loaded and
//                             initialised are not counted: an exception
//                             there has no handler in any program.
//   ZELT_ALLOC_FAULT_REPORT=1 print "zelt-alloc-fault: N operator new calls"
//                             (since main() started) on stderr at exit.
//   ZELT_ALLOC_FAULT_LIBXML2=1 count libxml2's allocations (xmlMalloc,
//                             xmlRealloc, xmlMemStrdup) with operator new's,
//                             and fail the Nth whichever it is, for a program
//                             that links libxml2 (its allocators are replaced
//                             with xmlMemSetup when main() starts).
#ifndef ZELT_TESTS_ALLOC_FAULT_H
#define ZELT_TESTS_ALLOC_FAULT_H

#include <cstddef>

namespace zelt_alloc_fault {

// Makes the nth operator new call from now fail (1: the next one); 0 disarms.
// Resets the call count.
void failNth(unsigned long n);

// operator new calls since the last failNth(), the failed one included.
unsigned long callsSinceArmed();

// Blocks obtained from operator new and not yet given back.
long liveBlocks();

// Every allocation that would take the bytes held by live blocks above `cap`
// fails (0: no cap). A bound for tests of code that, when broken, would
// allocate until the machine runs out.
void capLiveBytes(size_t cap);

// Hands libxml2 (through its xmlMemSetup, given here so that the fixture
// needs no libxml2 of its own) allocators that count with operator new and
// fail the same Nth call. False when libxml2 refuses them.
bool countLibxml2(int (*memSetup)(void (*)(void*), void* (*)(size_t), void* (*)(void*, size_t),
                                  char* (*)(const char*)));

}  // namespace zelt_alloc_fault

#endif  // ZELT_TESTS_ALLOC_FAULT_H
