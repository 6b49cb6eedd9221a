// The page allocator.  The heap is a run of 128 KiB pages, aligned to
// their size, so the descriptor at the start of an address's page is found
// by clearing its low 17 bits; its magic number says which strategy owns
// the address:
//
//  - small objects (rounded size below 128) live in pages of one slot size
//    with a bitmap of free slots, and cost no header;
//  - medium blocks (up to 131,023 bytes) live in pages carved into a chain
//    of blocks, free ones on 20 size-classed lists, merged with free
//    neighbours as soon as they are freed;
//  - large requests get runs of whole pages from a pool of free runs kept
//    in address order, best fit, merged with adjacent runs.
//
// Alignment: medium and large blocks are 16-byte aligned (what the x86-64
// ABI promises for malloc and what the C++ runtime relies on for its
// exception objects).  A medium block's 8-byte header sits 8 bytes past a
// 16-byte boundary, so its data sizes are 8 more than a multiple of 16
// and a block with its header takes a multiple of 16 bytes.  Slot pages
// start their slots on a 16-byte boundary, so a slot is aligned for any
// object that fits it.
//
// The process is single-threaded: no locks.  Nothing here may allocate
// through malloc, so messages are formatted on the stack and written with
// write(2).
#include "bibopmalloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uintptr_t PAGE = BIB_PAGE_SIZE;
constexpr int MAGIC_FREE_RUN = 0x55AA5A00;  // a run in the free pool (owns nothing)

struct descr;

// The header of a block in the chain of a medium page, 8 bytes in front
// of its data: the offsets in the page (pages are 128 KiB, so offsets fit
// easily) of the next block and of the previous one, so that a freed
// block finds both neighbours in constant time, and whether it is busy.
// Usable size = next - data.  The chain ends at END_OFFSET, 8 bytes before
// the end of the page, where no header is ever written: the end of the
// chain is known from the offset alone.
struct mblock {
    uint32_t next_offset;
    uint32_t busy : 1;
    uint32_t prev_offset : 31;
    char *base() const { return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(this) & ~(PAGE - 1)); }
    uint32_t offset() const { return static_cast<uint32_t>(reinterpret_cast<const char *>(this) - base()); }
    mblock *next() const { return reinterpret_cast<mblock *>(base() + next_offset); }
    // A free block keeps its list links in its data.
    mblock *&fwd() { return reinterpret_cast<mblock **>(this + 1)[0]; }
    mblock *&bwd() { return reinterpret_cast<mblock **>(this + 1)[1]; }
    char *data() { return reinterpret_cast<char *>(this + 1); }
    size_t usable() const { return next_offset - offset() - sizeof(mblock); }
};
static_assert(sizeof(mblock) == 8);

struct bibop {
    uint32_t objsize;
    int32_t objfree;
    int32_t maxobjfree;
    int32_t nextfree;
    int32_t maxfree;
    descr *dprev;  // the class lists are doubly linked: a page moves on every fill and first free
    char *objs;
    uint32_t freemap[];
};

// The page descriptor.  `small` holds a large run's page count or a free
// run's; medium pages need nothing more, so their first block starts
// right after the 16 bytes.
struct descr {
    int32_t magic;
    int32_t npages;
    descr *dnext;
    bibop u;  // small-object pages only
};
static_assert(offsetof(descr, u) == 16);

// A medium page: the descriptor's magic, npages and dnext (16 bytes), 8
// bytes unused, then the first block's header, so that its data is
// 16-byte aligned.
constexpr uint32_t FIRST_OFFSET = 24;
static_assert(offsetof(descr, u) <= FIRST_OFFSET && (FIRST_OFFSET + 8) % 16 == 0);
constexpr uint32_t END_OFFSET = PAGE - sizeof(mblock);
constexpr size_t LARGE_HEADER = 16;
constexpr size_t FRESH_MEDIUM = END_OFFSET - FIRST_OFFSET - sizeof(mblock);  // 131,032 usable bytes
// A medium request's data size: 8 more than a multiple of 16.
constexpr size_t medium_size(size_t size) { return ((size + sizeof(mblock) + 15) & ~size_t{15}) - sizeof(mblock); }
static_assert(medium_size(BIB_MEDIUM_LIMIT & ~size_t{7}) <= FRESH_MEDIUM);

constexpr int NUM_SMALL = static_cast<int>(BIB_SMALL_LIMIT / 8);

struct free_list {
    mblock head;  // circular sentinel; its data holds fwd and bwd
    mblock *links[2];
    size_t maxsize;
    // No block in the list is larger than this (it is exact after a
    // search that found nothing, and only grows on insertion), so a
    // request above it skips the list without walking blocks that cannot
    // fit: otherwise the one too-small tail that every page of one object
    // size leaves behind makes each allocation walk them all.
    size_t largest;
    int64_t nalloc, nreal, nsplit, nfree, njoin, njoin1, njoin2, ndrop, nwhy, nskip;
};

struct stats {
    int64_t pages, mallocs, frees, requested;
};

descr *bibops[NUM_SMALL + 1];       // small pages with a free slot, by size / 8
descr *bibops_full[NUM_SMALL + 1];  // small pages without one
descr *firstpage;                   // medium pages
descr *freepage;                    // free runs in address order
free_list freehead[BIB_NUM_LISTS];
char *nextpage;  // top of the heap
char *firstsbrk;
bool initdone;
stats st_small, st_medium, st_large;
int64_t p_free;
int64_t sbrk_requests, sbrk_bytes;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) {
        ssize_t ignored = write(2, buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
        (void)ignored;
    }
}

descr *page_of(const void *p) { return reinterpret_cast<descr *>(reinterpret_cast<uintptr_t>(p) & ~(PAGE - 1)); }

bool in_heap(const void *p);


// ---------------------------------------------------------------------------
// Heap growth
//
// The platform layer in place of sbrk: the heap lives in regions of
// address space reserved without access and committed page by page from
// the bottom up, so it grows contiguously at its top as a data segment
// would, without competing for the program break with anyone.  A region is
// as large as the address-space limit allows (up to 64 GiB); when it is
// used up, a new one continues the heap elsewhere.

struct region {
    char *start, *committed, *end;
};
constexpr int MAX_REGIONS = 64;
constexpr size_t LARGEST_REGION = size_t{64} << 30;
region regions[MAX_REGIONS];
int num_regions;

// Reserves a page-aligned region of at least `min` bytes, the largest the
// system grants.
region *reserve_region(size_t min) {
    if (num_regions == MAX_REGIONS) return nullptr;
    for (size_t size = LARGEST_REGION; size >= min && size >= PAGE; size /= 2) {
        void *got = mmap(nullptr, size + PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (got == MAP_FAILED) continue;
        char *raw = static_cast<char *>(got);
        char *start = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + PAGE - 1) & ~(PAGE - 1));
        if (start > raw) munmap(raw, static_cast<size_t>(start - raw));
        if (start + size < raw + size + PAGE)
            munmap(start + size, static_cast<size_t>(raw + size + PAGE - (start + size)));
        region &r = regions[num_regions++];
        r = {start, start, start + size};
        return &r;
    }
    return nullptr;
}

// Whether the address lies in the heap at all: a foreign address must not
// be dereferenced to read a magic number.
bool in_heap(const void *p) {
    const char *c = static_cast<const char *>(p);
    for (int i = num_regions - 1; i >= 0; i--)
        if (c >= regions[i].start && c < regions[i].committed) return true;
    return false;
}

// round(128 * sqrt(2)^(j+1)) for list j, written out: computing them
// would pull the math library's pages into every process.
constexpr size_t list_limits[BIB_NUM_LISTS] = {181, 256, 362, 512, 724, 1024, 1448, 2048, 2896, 4096, 5793, 8192, 11585, 16384, 23170, 32768, 46341, 65536, 92682, 131072};

void init() {
    initdone = true;
    for (int j = 0; j < BIB_NUM_LISTS; j++) {
        free_list &l = freehead[j];
        l.maxsize = list_limits[j];
        l.head.fwd() = l.head.bwd() = &l.head;
    }
}

bool top_has_room(size_t bytes) {
    return num_regions && static_cast<size_t>(regions[num_regions - 1].end - regions[num_regions - 1].committed) >= bytes;
}

// Grows the heap by `bytes` at its top (moving the top to a new region
// when the current one is full); false (reported) when it cannot.
bool grow(size_t bytes, bool extending_run) {
    region *r = num_regions ? &regions[num_regions - 1] : nullptr;
    bool ok = r && static_cast<size_t>(r->end - r->committed) >= bytes;
    if (!ok && !extending_run && (r = reserve_region(bytes))) ok = true;
    if (ok && mprotect(r->committed, bytes, PROT_READ | PROT_WRITE) != 0) ok = false;
    if (!ok) {
        long heap = static_cast<long>(sbrk_bytes);
        void *result = reinterpret_cast<void *>(-1);
        if (extending_run)
            say("sbrk(%ld) failed %ld(0x%lx) with return value %p\n", static_cast<long>(bytes), heap,
                static_cast<unsigned long>(heap), result);
        else
            say("sbrk failed %ld with return value %p\n", heap, result);
        return false;
    }
    if (!firstsbrk) firstsbrk = r->start;
    nextpage = r->committed + bytes;
    r->committed = nextpage;
    sbrk_requests++;
    sbrk_bytes += static_cast<int64_t>(bytes);
    return true;
}

// ---------------------------------------------------------------------------
// Page pool

descr *make_run(char *at, int32_t n) {
    descr *d = reinterpret_cast<descr *>(at);
    d->magic = MAGIC_FREE_RUN;
    d->npages = n;
    d->dnext = nullptr;
    return d;
}

char *run_end(descr *d) { return reinterpret_cast<char *>(d) + static_cast<size_t>(d->npages) * PAGE; }

// A run of n pages, or null when the heap cannot grow.
descr *pages(int32_t n) {
    descr **best = nullptr;
    descr **last = nullptr;
    for (descr **link = &freepage; *link; link = &(*link)->dnext) {
        last = link;
        if ((*link)->npages == n) {
            best = link;
            break;
        }
        if ((*link)->npages > n && (!best || (*link)->npages < (*best)->npages)) best = link;
    }
    if (best) {
        descr *run = *best;
        if (run->npages > n) {
            descr *rest = make_run(run_end(run) - static_cast<size_t>(run->npages - n) * PAGE, run->npages - n);
            rest->dnext = run->dnext;
            *best = rest;
            // `rest` starts n pages into `run`, so the first n pages are the result.
        } else {
            *best = run->dnext;
        }
        p_free -= n;
        run->npages = n;
        return run;
    }
    if (last && run_end(*last) == nextpage && top_has_room(static_cast<size_t>(n - (*last)->npages) * PAGE)) {
        descr *run = *last;
        int32_t missing = n - run->npages;
        if (!grow(static_cast<size_t>(missing) * PAGE, true)) return nullptr;
        *last = nullptr;
        p_free -= run->npages;
        run->npages = n;
        return run;
    }
    if (!grow(static_cast<size_t>(n) * PAGE, false)) return nullptr;
    return make_run(nextpage - static_cast<size_t>(n) * PAGE, n);
}

// Returns a run to the pool, merging it with its neighbours.
void release_run(descr *run) {
    int32_t n = run->npages;
    // The pages stay committed but their contents go back to the system
    // (they read as zeros when touched again), so that a pool of free
    // pages does not keep the process's resident size at its peak.  The
    // first system page holds the run's header.
    constexpr size_t OS_PAGE = 4096;
    madvise(reinterpret_cast<char *>(run) + OS_PAGE, static_cast<size_t>(n) * PAGE - OS_PAGE, MADV_DONTNEED);
    make_run(reinterpret_cast<char *>(run), n);
    p_free += n;
    descr *prev = nullptr;
    descr **link = &freepage;
    while (*link && *link < run) {
        prev = *link;
        link = &(*link)->dnext;
    }
    run->dnext = *link;
    *link = run;
    if (run->dnext && run_end(run) == reinterpret_cast<char *>(run->dnext)) {
        run->npages += run->dnext->npages;
        run->dnext->magic = 0;
        run->dnext = run->dnext->dnext;
    }
    if (prev && run_end(prev) == reinterpret_cast<char *>(run)) {
        prev->npages += run->npages;
        prev->dnext = run->dnext;
        run->magic = 0;
    }
}

// ---------------------------------------------------------------------------
// Small objects

void link_front(descr **list, descr *d) {
    d->u.dprev = nullptr;
    d->dnext = *list;
    if (*list) (*list)->u.dprev = d;
    *list = d;
}

void unlink_page(descr **list, descr *d) {
    if (d->u.dprev)
        d->u.dprev->dnext = d->dnext;
    else
        *list = d->dnext;
    if (d->dnext) d->dnext->u.dprev = d->u.dprev;
}

uintptr_t align_up(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }

descr *new_small_page(uint32_t size, int cls) {
    descr *d = pages(1);
    if (!d) return nullptr;
    char *base = reinterpret_cast<char *>(d);
    uintptr_t header = offsetof(descr, u) + offsetof(bibop, freemap);
    // Slots and bitmap words depend on each other (more slots, more words,
    // less room for slots).  The count can settle into a cycle of two, so
    // the header is sized for the most words seen, and the bitmap then
    // has exactly the words the slots need: a word past the last slot
    // would hand out addresses beyond the page.
    uint32_t w = 0, header_words = 0;
    for (int round = 0; round < 8; round++) {
        uint32_t c = static_cast<uint32_t>((PAGE - align_up(header + 4 * w, 16)) / size);
        uint32_t nw = (c + 31) / 32;
        if (nw > header_words) header_words = nw;
        if (nw == w) break;
        w = nw;
    }
    uintptr_t first_slot = align_up(header + 4 * header_words, 16);
    uint32_t c = static_cast<uint32_t>((PAGE - first_slot) / size);
    w = (c + 31) / 32;
    d->magic = BIB_MAGIC_SMALL;
    d->npages = 1;
    bibop &b = d->u;
    b.objsize = size;
    b.objfree = b.maxobjfree = static_cast<int32_t>(c);
    b.nextfree = 0;
    b.maxfree = static_cast<int32_t>(w);
    b.objs = base + first_slot;
    for (uint32_t i = 0; i < w; i++) {
        uint32_t bits = c - 32 * i >= 32 ? 32 : c - 32 * i;  // i < w, so c > 32 * i
        b.freemap[i] = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    }
    link_front(&bibops[cls], d);
    st_small.pages++;
    return d;
}

void *small_malloc(size_t size) {
    int cls = static_cast<int>(size / 8);
    descr *d = bibops[cls];
    if (!d && !(d = new_small_page(static_cast<uint32_t>(size), cls))) return nullptr;
    bibop &b = d->u;
    int word = b.nextfree;
    if (!b.freemap[word]) {
        for (word = b.nextfree + 1; word < b.maxfree && !b.freemap[word]; word++) {}
        if (word == b.maxfree)
            for (word = 0; !b.freemap[word]; word++) {}
        b.nextfree = word;
    }
    int bit = __builtin_ctz(b.freemap[word]);
    b.freemap[word] &= ~(1u << bit);
    if (--b.objfree == 0) {
        unlink_page(&bibops[cls], d);
        link_front(&bibops_full[cls], d);
    }
    st_small.mallocs++;
    st_small.requested += static_cast<int64_t>(size);
    return b.objs + static_cast<size_t>(32 * word + bit) * b.objsize;
}

bool small_free(descr *d, void *ptr) {
    bibop &b = d->u;
    uintptr_t off = reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(b.objs);
    if (reinterpret_cast<char *>(ptr) < b.objs || off % b.objsize) return false;
    uint32_t slot = static_cast<uint32_t>(off / b.objsize);
    if (slot >= static_cast<uint32_t>(b.maxobjfree)) return false;
    uint32_t mask = 1u << (slot % 32);
    if (b.freemap[slot / 32] & mask) return false;  // already free
    b.freemap[slot / 32] |= mask;
    int cls = static_cast<int>(b.objsize / 8);
    if (b.objfree++ == 0) {
        unlink_page(&bibops_full[cls], d);
        link_front(&bibops[cls], d);
    }
    b.nextfree = static_cast<int32_t>(slot / 32);
    st_small.frees++;
    return true;
}

// ---------------------------------------------------------------------------
// Medium blocks

// The list of a usable size.  List j ends at 128 * sqrt(2)^(j+1): for
// 2^b <= usable < 2^(b+1), list 2b - 15 ends at 2^b and list 2b - 13 at
// 2^(b+1), so the list is 2b - 14 or the one after it.
int list_index(size_t usable) {
    int b = 63 - __builtin_clzll(usable | 1);
    if (b < 7) return 0;
    int j = 2 * b - 14;
    if (j >= BIB_NUM_LISTS - 1) return BIB_NUM_LISTS - 1;
    return j + (usable >= list_limits[j]);
}

// Bit j is set while list j has blocks, so a search passes empty lists by.
uint32_t nonempty_lists;

int head_index(const mblock *head) {
    return static_cast<int>((reinterpret_cast<const char *>(head) - reinterpret_cast<const char *>(&freehead[0].head)) /
                            static_cast<ptrdiff_t>(sizeof(free_list)));
}

void list_insert(mblock *b) {
    size_t usable = b->usable();
    int j = list_index(usable);
    free_list &l = freehead[j];
    if (usable > l.largest) l.largest = usable;
    nonempty_lists |= 1u << j;
    b->fwd() = l.head.fwd();
    b->bwd() = &l.head;
    l.head.fwd()->bwd() = b;
    l.head.fwd() = b;
}

void list_remove(mblock *b) {
    mblock *f = b->fwd(), *k = b->bwd();
    f->bwd() = k;
    k->fwd() = f;
    if (f == k) nonempty_lists &= ~(1u << head_index(f));  // only the head is left
}

mblock *first_block(descr *d) { return reinterpret_cast<mblock *>(reinterpret_cast<char *>(d) + FIRST_OFFSET); }
mblock *block_at(char *base, uint32_t off) { return reinterpret_cast<mblock *>(base + off); }
// Whether the block after `b` is busy; the end of the chain counts as busy.
bool next_busy(const mblock *b) { return b->next_offset == END_OFFSET || b->next()->busy; }

mblock *new_medium_page() {
    descr *d = pages(1);
    if (!d) return nullptr;
    d->magic = BIB_MAGIC_MEDIUM;
    d->npages = 1;
    d->dnext = firstpage;
    firstpage = d;
    mblock *b = first_block(d);
    b->busy = 0;
    b->prev_offset = 0;
    b->next_offset = END_OFFSET;
    st_medium.pages++;
    list_insert(b);
    return b;
}

// The first block of list `l` with room for `size`, or null.
mblock *first_fit(free_list &l, size_t size) {
    if (l.largest < size) {
        l.nskip++;
        return nullptr;
    }
    size_t largest = 0;
    for (mblock *b = l.head.fwd(); b != &l.head; b = b->fwd()) {
        // A header overwritten by a write past the block before it is
        // never used again.
        if (b->busy || b->next_offset <= b->offset() || b->next_offset > END_OFFSET) continue;
        size_t usable = b->usable();
        if (usable >= size) {
            l.nalloc++;
            return b;
        }
        if (usable > largest) largest = usable;
    }
    l.largest = largest;
    l.nskip++;
    return nullptr;
}

void *medium_malloc(size_t size) {
    size = medium_size(size);
    // The lists from the one of `size` up, first fit in each; above the
    // first, every block has room, so the first one is taken.
    mblock *found = nullptr;
    int from = list_index(size);
    for (uint32_t lists = nonempty_lists >> from << from; lists && !found; lists &= lists - 1)
        found = first_fit(freehead[__builtin_ctz(lists)], size);
    if (!found && !(found = new_medium_page())) return nullptr;
    size_t usable = found->usable();
    if (usable > size + 128) {
        mblock *rest = reinterpret_cast<mblock *>(found->data() + size);
        rest->busy = 0;
        rest->next_offset = found->next_offset;
        rest->prev_offset = found->offset();
        if (found->next_offset != END_OFFSET) found->next()->prev_offset = rest->offset();
        int j = list_index(usable - size - sizeof(mblock));
        freehead[j].nsplit++;
        if (j == list_index(usable)) {
            // The rest stays in the same list: it takes the block's place.
            rest->fwd() = found->fwd();
            rest->bwd() = found->bwd();
            rest->fwd()->bwd() = rest;
            rest->bwd()->fwd() = rest;
            found->next_offset = rest->offset();
        } else {
            list_remove(found);
            found->next_offset = rest->offset();
            list_insert(rest);
        }
    } else {
        list_remove(found);
    }
    found->busy = 1;
    st_medium.mallocs++;
    st_medium.requested += static_cast<int64_t>(size);
    return found->data();
}

// The checks below stand between a wild, doubled or overrunning caller
// and the lists: a free that does not find a sound chain around the block
// is refused (and reported by the caller) before anything is changed.  A
// write past a block lands in the header of the block after it, which no
// longer points back; the list links of a free neighbour must point at it.

// Whether `at` may be a block header of page `base` (between the first
// block and the end of the chain, inclusive, 8 past a 16-byte boundary).
bool header_place(const char *base, const void *at) {
    const char *c = static_cast<const char *>(at);
    return c >= base + FIRST_OFFSET && c <= base + END_OFFSET && (c - base) % 16 == 8;
}

// Whether the block after `b` is a sound successor: further on in the
// page, and its header points back at `b` and on to a sound place.
bool sound_successor(const char *base, const mblock *b) {
    uint32_t n_off = b->next_offset;
    if (n_off <= b->offset() || !header_place(base, base + n_off)) return false;
    if (n_off == END_OFFSET) return true;
    const mblock *n = b->next();
    return n->prev_offset == b->offset() && n->next_offset > n_off && header_place(base, base + n->next_offset);
}

bool is_list_head(const mblock *m) {
    const char *c = reinterpret_cast<const char *>(m), *first = reinterpret_cast<const char *>(&freehead[0].head);
    return c >= first && c < first + sizeof freehead && (c - first) % sizeof(free_list) == 0;
}

// Whether the free block `b` can be unlinked: its links are heads or
// blocks of the heap, and they point back at it.
bool sound_links(mblock *b) {
    mblock *f = b->fwd(), *k = b->bwd();
    auto plausible = [](mblock *m) { return is_list_head(m) || (in_heap(m) && in_heap(m->data() + 15)); };
    if (!plausible(f) || !plausible(k)) return false;
    return f->bwd() == b && k->fwd() == b;
}

// Whether `b` is a busy block of the page's chain, with sound neighbours
// for what freeing it will touch.
bool is_busy_block(descr *d, mblock *b) {
    char *base = reinterpret_cast<char *>(d);
    if (!header_place(base, b) || b->offset() == END_OFFSET) return false;
    if (!b->busy || !sound_successor(base, b)) return false;
    if (b != first_block(d)) {
        uint32_t off = b->prev_offset;
        mblock *prev = block_at(base, off);
        if (off >= b->offset() || !header_place(base, prev) || prev->next_offset != b->offset()) return false;
        if (!prev->busy && !sound_links(prev)) return false;
    }
    if (next_busy(b)) return true;
    mblock *n = b->next();
    return sound_successor(base, n) && sound_links(n);
}

void medium_free(descr *d, mblock *b) {
    char *base = reinterpret_cast<char *>(d);
    b->busy = 0;
    st_medium.frees++;
    freehead[list_index(b->usable())].nfree++;
    mblock *start = b;
    if (b != first_block(d)) {
        mblock *prev = block_at(base, b->prev_offset);
        if (!prev->busy) {
            // The freed block is in no list yet: absorb it directly.
            list_remove(prev);
            prev->next_offset = b->next_offset;
            if (b->next_offset != END_OFFSET) b->next()->prev_offset = prev->offset();
            start = prev;
            freehead[list_index(prev->usable())].njoin1++;
        }
    }
    // Free blocks never lie side by side, so this merges one block at
    // most; a neighbour that is not sound is left alone.
    while (!next_busy(start) && sound_successor(base, start->next()) && sound_links(start->next())) {
        mblock *next = start->next();
        list_remove(next);
        start->next_offset = next->next_offset;
        if (next->next_offset != END_OFFSET) next->next()->prev_offset = start->offset();
        freehead[list_index(start->usable())].njoin2++;
    }
    if (start == first_block(d) && start->next_offset == END_OFFSET) {
        // The whole page is free: back to the pool.
        for (descr **link = &firstpage; *link; link = &(*link)->dnext)
            if (*link == d) {
                *link = d->dnext;
                break;
            }
        freehead[list_index(start->usable())].ndrop++;
        st_medium.pages--;
        d->npages = 1;
        release_run(d);
        return;
    }
    list_insert(start);
}

// ---------------------------------------------------------------------------
// Large runs

void *large_malloc(size_t size) {
    size_t n = (size + 131111) / PAGE;
    if (n > INT32_MAX / 2) return nullptr;
    descr *d = pages(static_cast<int32_t>(n));
    if (!d) return nullptr;
    d->magic = BIB_MAGIC_LARGE;
    // A busy run is on no list: its link records the address handed out,
    // so that free accepts exactly that address.
    d->dnext = reinterpret_cast<descr *>(reinterpret_cast<char *>(d) + LARGE_HEADER);
    st_large.pages += d->npages;
    st_large.mallocs++;
    st_large.requested += static_cast<int64_t>(size);
    return reinterpret_cast<char *>(d) + LARGE_HEADER;
}

void large_free(descr *d) {
    st_large.pages -= d->npages;
    st_large.frees++;
    release_run(d);
}

// The magic of the descriptor owning `ptr`, 0 outside the heap.
int magic_of(const void *ptr) { return in_heap(ptr) ? page_of(ptr)->magic : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

void *bib_malloc(size_t size) {
    if (!initdone) init();
    if (size > SIZE_MAX - 2 * PAGE) return nullptr;
    size = (size + 7) & ~static_cast<size_t>(7);
    if (size == 0) size = 8;
    if (size < BIB_SMALL_LIMIT) return small_malloc(size);
    if (size <= BIB_MEDIUM_LIMIT) return medium_malloc(size);
    return large_malloc(size);
}

void bib_free(void *ptr) {
    if (!ptr || !initdone) return;
    int magic = magic_of(ptr);
    descr *d = page_of(ptr);
    bool done = false;
    if (magic == BIB_MAGIC_SMALL) {
        done = small_free(d, ptr);
    } else if (magic == BIB_MAGIC_MEDIUM) {
        mblock *b = reinterpret_cast<mblock *>(ptr) - 1;
        if ((done = is_busy_block(d, b))) medium_free(d, b);
    } else if (magic == BIB_MAGIC_LARGE) {
        if ((done = ptr == static_cast<void *>(d->dnext))) large_free(d);
    }
    if (!done) say("Warning, bad magic number in free %x (%p)\n", static_cast<unsigned>(magic), ptr);
}

size_t bib_usable_size(const void *ptr) {
    if (!ptr) return 0;
    descr *d = page_of(ptr);
    switch (magic_of(ptr)) {
    case BIB_MAGIC_SMALL: return d->u.objsize;
    case BIB_MAGIC_MEDIUM: return (reinterpret_cast<mblock *>(const_cast<void *>(ptr)) - 1)->usable();
    case BIB_MAGIC_LARGE: return static_cast<size_t>(run_end(d) - static_cast<const char *>(ptr));
    default: return 0;
    }
}

void *bib_realloc(void *old, size_t size) {
    if (!old) return bib_malloc(size);
    int magic = magic_of(old);
    if (magic != BIB_MAGIC_SMALL && magic != BIB_MAGIC_MEDIUM && magic != BIB_MAGIC_LARGE) {
        say("Bad magic number in realloc %x\n", static_cast<unsigned>(magic));
        return size == 0 ? old : bib_malloc(size);
    }
    size_t old_size = bib_usable_size(old);
    if (size == old_size) return old;
    void *p = bib_malloc(size);
    if (!p) return nullptr;  // the old block stays valid, as realloc promises
    memcpy(p, old, old_size < size ? old_size : size);
    bib_free(old);
    return p;
}

void *bib_calloc(size_t n, size_t size) {
    if (size && n > SIZE_MAX / size) return nullptr;
    void *p = bib_malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

void *bib_memalign(size_t align, size_t size) {
    if (align <= 8) return bib_malloc(size);
    if (align == 16) return bib_malloc((size + 15) & ~static_cast<size_t>(15));
    if (align > PAGE / 2 || (align & (align - 1))) return nullptr;
    // A large run's first page starts on a page boundary, so `align` bytes
    // into it is aligned; free finds the run from any address in that page.
    if (size > SIZE_MAX - 2 * PAGE) return nullptr;
    char *p = static_cast<char *>(large_malloc(size + align));
    if (!p) return nullptr;
    descr *d = page_of(p);
    d->dnext = reinterpret_cast<descr *>(p - LARGE_HEADER + align);
    return reinterpret_cast<char *>(d->dnext);
}

int bib_owner(const void *ptr) {
    int magic = magic_of(ptr);
    return magic == BIB_MAGIC_SMALL || magic == BIB_MAGIC_MEDIUM || magic == BIB_MAGIC_LARGE ? magic : 0;
}

int64_t bib_free_pool_pages() { return p_free; }

// ---------------------------------------------------------------------------
// Report

const char *dump_malloc_data() {
    static char buf[3000];
    int64_t small_free_bytes = 0, small_free_slots = 0;
    for (int cls = 1; cls <= NUM_SMALL; cls++)
        for (descr *d = bibops[cls]; d; d = d->dnext) {
            small_free_slots += d->u.objfree;
            small_free_bytes += static_cast<int64_t>(d->u.objfree) * d->u.objsize;
        }
    int64_t medium_free_bytes = 0, medium_free_blocks = 0, medium_used_bytes = 0;
    for (descr *d = firstpage; d; d = d->dnext)
        // A chain damaged by a write past a block is counted up to the damage.
        for (mblock *b = first_block(d);; b = b->next()) {
            if (b->busy) {
                medium_used_bytes += static_cast<int64_t>(b->usable());
            } else {
                medium_free_bytes += static_cast<int64_t>(b->usable());
                medium_free_blocks++;
            }
            if (b->next_offset == END_OFFSET || !sound_successor(reinterpret_cast<char *>(d), b)) break;
        }
    int64_t small_used = st_small.pages * static_cast<int64_t>(PAGE) - small_free_bytes;
    int64_t large_used = st_large.pages * static_cast<int64_t>(PAGE);
    int64_t pool_bytes = p_free * static_cast<int64_t>(PAGE);
    int64_t all_pages = st_small.pages + st_medium.pages + st_large.pages;
    auto ll = [](int64_t v) { return static_cast<long long>(v); };
    snprintf(buf, sizeof buf,
             "%-17s %13s %13s %13s %13s\n%-17s %13lld %13lld %13lld %13lld\n%-17s %13lld %13lld %13lld %13lld\n"
             "%-17s (%lld in free pages)\n%-17s %13lld %13lld %13lld %13lld\n%-17s %13lld %13lld %13lld %13lld\n"
             "%-17s %13lld %13lld %13lld %13lld\n%-17s (%lld free) = %lld bytes (page=%lld)\n\n"
             "%-17s %13lld %13lld %13lld %13lld\n%-17s %13lld %13lld %13lld %13lld\n"
             "%-17s %13lld %13lld %13lld %13lld\n\nsbrk requests: %lld %lld (a) \n",
             "", "small", "medium", "large", "total",
             "used memory", ll(small_used), ll(medium_used_bytes), ll(large_used),
             ll(small_used + medium_used_bytes + large_used),
             "free memory", ll(small_free_bytes), ll(medium_free_bytes), 0LL,
             ll(small_free_bytes + medium_free_bytes + pool_bytes),
             " ", ll(pool_bytes),
             "used blocks", ll(st_small.mallocs - st_small.frees), ll(st_medium.mallocs - st_medium.frees),
             ll(st_large.mallocs - st_large.frees),
             ll(st_small.mallocs - st_small.frees + st_medium.mallocs - st_medium.frees + st_large.mallocs -
                st_large.frees),
             "free blocks", ll(small_free_slots), ll(medium_free_blocks), 0LL,
             ll(small_free_slots + medium_free_blocks),
             "allocated pages", ll(st_small.pages), ll(st_medium.pages), ll(st_large.pages), ll(all_pages),
             " ", ll(p_free), ll(sbrk_bytes), ll(static_cast<int64_t>(PAGE)),
             "# of malloc()", ll(st_small.mallocs), ll(st_medium.mallocs), ll(st_large.mallocs),
             ll(st_small.mallocs + st_medium.mallocs + st_large.mallocs),
             "# of free()", ll(st_small.frees), ll(st_medium.frees), ll(st_large.frees),
             ll(st_small.frees + st_medium.frees + st_large.frees),
             "total allocation", ll(st_small.requested), ll(st_medium.requested), ll(st_large.requested),
             ll(st_small.requested + st_medium.requested + st_large.requested),
             ll(sbrk_requests), ll(sbrk_bytes));
    return buf;
}

// ---------------------------------------------------------------------------
// The process's allocator

#ifdef DRIVER_OWN_MALLOC
#include <malloc.h>
#include <stdlib.h>

extern "C" {
void *malloc(size_t size) noexcept { return bib_malloc(size); }
void free(void *ptr) noexcept { bib_free(ptr); }
void cfree(void *ptr) noexcept { bib_free(ptr); }
void *realloc(void *old, size_t size) noexcept { return bib_realloc(old, size); }
void *calloc(size_t n, size_t size) noexcept { return bib_calloc(n, size); }
void *reallocarray(void *old, size_t n, size_t size) noexcept {
    if (size && n > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return bib_realloc(old, n * size);
}
void *memalign(size_t align, size_t size) noexcept { return bib_memalign(align, size); }
void *aligned_alloc(size_t align, size_t size) noexcept { return bib_memalign(align, size); }
int posix_memalign(void **out, size_t align, size_t size) noexcept {
    if (align < sizeof(void *) || (align & (align - 1))) return EINVAL;
    void *p = bib_memalign(align, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void *valloc(size_t size) noexcept { return bib_memalign(4096, size); }
void *pvalloc(size_t size) noexcept { return bib_memalign(4096, (size + 4095) & ~static_cast<size_t>(4095)); }
size_t malloc_usable_size(void *ptr) noexcept { return bib_usable_size(ptr); }
}
#endif
