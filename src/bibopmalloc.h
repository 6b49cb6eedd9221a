// The driver's page allocator: small objects in bitmap pages, medium
// blocks in pages with size-classed free lists, large requests as runs of
// whole pages.  With DRIVER_OWN_MALLOC it serves malloc, free, realloc and
// calloc for the whole process; otherwise the bib_ entry points exist for
// the tests and nothing else calls them.
#ifndef BIBOPMALLOC_H
#define BIBOPMALLOC_H

#include <cstddef>
#include <cstdint>

constexpr size_t BIB_PAGE_SIZE = 131072;  // 128 KiB, and pages are aligned to it
constexpr size_t BIB_SMALL_LIMIT = 128;   // rounded sizes below are small objects
constexpr size_t BIB_MEDIUM_LIMIT = 131023;  // sizes up to this are medium blocks
constexpr int BIB_NUM_LISTS = 20;

constexpr int BIB_MAGIC_SMALL = 0x55AA5A01;
constexpr int BIB_MAGIC_MEDIUM = 0x55AA5A02;
constexpr int BIB_MAGIC_LARGE = 0x55AA5A03;

// Null when the heap cannot grow.  Results are 8-byte aligned; small slots
// whose size is a multiple of 16, and all medium and large blocks, are
// 16-byte aligned (every object that fits the request is suitably aligned).
void *bib_malloc(size_t size);
// Null, and anything before the first bib_malloc, is ignored; an address
// the allocator does not own prints the bad-magic warning.
void bib_free(void *ptr);
void *bib_realloc(void *old, size_t size);
void *bib_calloc(size_t n, size_t size);
// An address aligned to `align` (a power of two up to 64 KiB), or null.
void *bib_memalign(size_t align, size_t size);
// Bytes usable at `ptr` (0 for null or a foreign address).
size_t bib_usable_size(const void *ptr);

// The allocator report (a static buffer that the next call overwrites).
const char *dump_malloc_data();

// For the tests: which strategy owns the address (one of the magics, or 0)
// and the number of pages in the free pool.
int bib_owner(const void *ptr);
int64_t bib_free_pool_pages();

#endif
