// Tests of the page allocator through its bib_ entry points: the size
// classes and their boundaries, reuse of small slots and of returned
// medium pages, large-run coalescing, the bad-magic checks, realloc and
// the report.  In a build where the allocator also serves malloc, the
// test framework shares the heap, so the expectations only rely on what
// the test itself holds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bibopmalloc.h"

namespace {

constexpr size_t PAGE = BIB_PAGE_SIZE;

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Captures what the allocator writes on standard error.  It allocates
// nothing while capturing, so a freed block cannot be handed to the test
// framework in between.
class stderr_capture {
  public:
    stderr_capture() : fd_(memfd_create("stderr", 0)), saved_(dup(2)) { dup2(fd_, 2); }
    std::string finish() {
        dup2(saved_, 2);
        close(saved_);
        char buf[1000];
        ssize_t n = pread(fd_, buf, sizeof buf, 0);
        close(fd_);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }

  private:
    int fd_, saved_;
};

struct size_case {
    size_t request;
    int owner;
    size_t usable;  // slot size, or the bytes to the end of the run
};

TEST(BibopMalloc, SizeClassBoundaries) {
    const size_case cases[] = {
        {0, BIB_MAGIC_SMALL, 8},
        {1, BIB_MAGIC_SMALL, 8},
        {8, BIB_MAGIC_SMALL, 8},
        {9, BIB_MAGIC_SMALL, 16},
        {120, BIB_MAGIC_SMALL, 120},
        {121, BIB_MAGIC_MEDIUM, 0},
        {128, BIB_MAGIC_MEDIUM, 0},
        {131016, BIB_MAGIC_MEDIUM, 0},
        {131017, BIB_MAGIC_LARGE, PAGE - 16},
        {131024, BIB_MAGIC_LARGE, PAGE - 16},
        {131040, BIB_MAGIC_LARGE, 2 * PAGE - 16},
        {3 * PAGE, BIB_MAGIC_LARGE, 4 * PAGE - 16},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.request);
        void *p = bib_malloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bib_owner(p), c.owner);
        EXPECT_EQ(addr(p) % 8, 0u);
        if (c.owner != BIB_MAGIC_SMALL) {
            EXPECT_EQ(addr(p) % 16, 0u);
        }
        if (c.usable) {
            EXPECT_EQ(bib_usable_size(p), c.usable);
        } else {
            EXPECT_GE(bib_usable_size(p), c.request);
        }
        memset(p, 0xA5, c.request);  // the whole request is writable
        bib_free(p);
    }
}

// Slots of a size that is a multiple of 16 are 16-byte aligned.
TEST(BibopMalloc, SmallSlotsOfSixteenMultiplesAreAligned) {
    for (size_t size : {16, 32, 48, 64, 112}) {
        std::vector<void *> held;
        for (int i = 0; i < 50; i++) held.push_back(bib_malloc(size));
        for (void *p : held) EXPECT_EQ(addr(p) % 16, 0u) << size;
        for (void *p : held) bib_free(p);
    }
}

// Every slot a class hands out lies inside a page of that class, whole,
// apart from every other and on the page's grid: the bitmap of a slot page
// has no bits past its last slot.  Two pages' worth of each class fills
// the page of the middle request completely.  Freeing its lowest and then
// its highest slot leaves the search start at the last bitmap word, so the
// second of two new requests has to wrap round to the lowest slot.
TEST(BibopMalloc, SlotsStayInsideTheirPage) {
    for (size_t size = 8; size < BIB_SMALL_LIMIT; size += 8) {
        SCOPED_TRACE(size);
        std::vector<void *> held;
        held.reserve(2 * PAGE / size);  // the vector must not take slots itself
        for (size_t i = 0; i < 2 * PAGE / size; i++) held.push_back(bib_malloc(size));
        std::vector<uintptr_t> sorted;
        sorted.reserve(held.size());
        for (void *p : held) {
            ASSERT_EQ(bib_owner(p), BIB_MAGIC_SMALL) << p;
            ASSERT_EQ(bib_usable_size(p), size) << p;
            ASSERT_LE(addr(p) % PAGE + size, PAGE) << p;
            sorted.push_back(addr(p));
        }
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); i++) ASSERT_GE(sorted[i] - sorted[i - 1], size);

        uintptr_t page = addr(held[held.size() / 2]) & ~(PAGE - 1);
        auto first = std::lower_bound(sorted.begin(), sorted.end(), page);
        uintptr_t low = *first, high = *(std::lower_bound(first, sorted.end(), page + PAGE) - 1);
        stderr_capture capture;  // a slot off its page's grid is refused by free
        bib_free(reinterpret_cast<void *>(low));
        bib_free(reinterpret_cast<void *>(high));
        void *again1 = bib_malloc(size);
        void *again2 = bib_malloc(size);
        EXPECT_EQ(addr(again1), high);
        EXPECT_EQ(addr(again2), low);
        for (void *p : held) bib_free(p);
        EXPECT_EQ(capture.finish(), "");
    }
}

TEST(BibopMalloc, FreedSlotIsReusedFirst) {
    void *a = bib_malloc(40);
    void *b = bib_malloc(40);
    bib_free(a);
    EXPECT_EQ(bib_malloc(40), a);
    // A full page of slots is followed by a new page, and a slot freed in
    // the full page is found again.
    std::vector<void *> held;
    for (int i = 0; i < 5000; i++) held.push_back(bib_malloc(40));
    void *from_full = held[10];
    bib_free(from_full);
    EXPECT_EQ(bib_malloc(40), from_full);
    for (void *p : held) bib_free(p);
    bib_free(a);
    bib_free(b);
}

// A medium page whose blocks are all freed goes back to the pool, and a
// large request takes a page from the pool without growing the heap.
TEST(BibopMalloc, EmptyMediumPageReturnsToThePool) {
    // Only a fresh page has room for the largest medium block.
    void *whole = bib_malloc(131016);
    ASSERT_EQ(bib_owner(whole), BIB_MAGIC_MEDIUM);
    int64_t pool = bib_free_pool_pages();
    bib_free(whole);
    EXPECT_EQ(bib_free_pool_pages(), pool + 1);
    void *run = bib_malloc(131024);  // one page
    EXPECT_EQ(bib_owner(run), BIB_MAGIC_LARGE);
    EXPECT_EQ(bib_free_pool_pages(), pool);
    bib_free(run);

    // Split blocks merge back: three blocks of one page, freed middle,
    // first, last, leave the page whole again.
    // Blocks are taken until one opens a fresh page (it is then the page's
    // first block), so the next two come from the rest of that page.
    std::vector<void *> soaked;
    void *a;
    while (addr(a = bib_malloc(40000)) % PAGE != 32) soaked.push_back(a);
    void *b = bib_malloc(40000);
    void *c = bib_malloc(40000);
    ASSERT_EQ(addr(a) & ~(PAGE - 1), addr(c) & ~(PAGE - 1));
    // Owners use all of their blocks: nothing left of a free block's links
    // may be relied on.
    for (void *p : {a, b, c}) memset(p, 0xA5, 40000);
    pool = bib_free_pool_pages();
    bib_free(b);
    bib_free(a);
    EXPECT_EQ(bib_free_pool_pages(), pool);
    bib_free(c);
    EXPECT_EQ(bib_free_pool_pages(), pool + 1);
    for (void *p : soaked) bib_free(p);
}

// Runs returned in any order merge with both neighbours.
TEST(BibopMalloc, LargeRunsCoalesce) {
    const size_t big = 40 * PAGE - 100, part = 12 * PAGE - 100;  // 40 and 12 pages
    void *x = bib_malloc(big);
    ASSERT_NE(x, nullptr);
    bib_free(x);
    void *a = bib_malloc(part);
    void *b = bib_malloc(part);
    void *c = bib_malloc(part);
    EXPECT_EQ(a, x);  // best fit splits the run and hands out its start
    EXPECT_EQ(addr(b), addr(a) + 12 * PAGE);
    EXPECT_EQ(addr(c), addr(b) + 12 * PAGE);
    int64_t pool = bib_free_pool_pages();
    bib_free(b);
    bib_free(a);
    bib_free(c);
    EXPECT_EQ(bib_free_pool_pages(), pool + 36);
    EXPECT_EQ(bib_malloc(big), x);  // one run again
    bib_free(x);
}

// Freeing what the allocator does not hold warns and changes nothing.
TEST(BibopMalloc, BadFreesAreReported) {
    int on_stack = 0;
    void *small = bib_malloc(24);
    void *medium = bib_malloc(1000);
    void *large = bib_malloc(PAGE);
    char *held = static_cast<char *>(bib_malloc(1000));
    bib_free(small);
    bib_free(medium);
    bib_free(large);
    struct bad_case {
        const char *what;
        void *ptr;
    } cases[] = {
        {"foreign", &on_stack},
        {"small twice", small},
        {"medium twice", medium},
        {"large twice", large},
        {"inside a medium block", held + 16},
    };
    for (const bad_case &c : cases) {
        stderr_capture capture;
        bib_free(c.ptr);
        std::string err = capture.finish();
        EXPECT_EQ(err.rfind("Warning, bad magic number in free ", 0), 0u) << c.what << ": " << err;
    }
    // The doubly freed slot is handed out once only.
    void *p = bib_malloc(24);
    void *q = bib_malloc(24);
    EXPECT_NE(p, q);
    bib_free(p);
    bib_free(q);
    bib_free(held);
}

// A write past a medium block overwrites the header of the block after
// it.  Freeing either block is then refused with the warning, and the
// damaged page hands out nothing more, so the damage does not spread.
TEST(BibopMalloc, WritesPastMediumBlocksAreCaught) {
    std::vector<void *> soaked;
    char *a;
    while (addr(a = static_cast<char *>(bib_malloc(40000))) % PAGE != 32) soaked.push_back(a);
    // Only the rest of a's fresh page has room for these two.
    char *b = static_cast<char *>(bib_malloc(40000));
    char *c = static_cast<char *>(bib_malloc(40000));  // a free remainder follows it
    ASSERT_EQ(addr(b), addr(a) + 40000 + 16);
    ASSERT_EQ(addr(c), addr(b) + 40000 + 16);
    memset(a, 0x5A, 40000 + 16);  // into b's header
    memset(c, 0x5A, 40000 + 16);  // into the free remainder's header
    stderr_capture capture;
    bib_free(b);
    bib_free(a);
    bib_free(c);
    std::string err = capture.finish();
    const std::string warning = "Warning, bad magic number in free ";
    size_t at = 0;
    for (int i = 0; i < 3; i++, at++) {
        at = err.find(warning, at);
        ASSERT_NE(at, std::string::npos) << i << ": " << err;
    }
    std::vector<void *> later;
    for (int i = 0; i < 40; i++) {
        later.push_back(bib_malloc(1000));
        later.push_back(bib_malloc(i % 4 ? 3000 : 40000));
    }
    for (void *p : later) EXPECT_NE(addr(p) & ~(PAGE - 1), addr(a) & ~(PAGE - 1)) << p;
    for (void *p : later) bib_free(p);
    for (void *p : soaked) bib_free(p);
}

TEST(BibopMalloc, Realloc) {
    char *p = static_cast<char *>(bib_malloc(200));
    for (int i = 0; i < 200; i++) p[i] = static_cast<char>(i);
    size_t usable = bib_usable_size(p);
    EXPECT_EQ(bib_realloc(p, usable), p);
    char *q = static_cast<char *>(bib_realloc(p, 100));
    EXPECT_NE(q, p);
    for (int i = 0; i < 100; i++) ASSERT_EQ(q[i], static_cast<char>(i));
    char *r = static_cast<char *>(bib_realloc(q, 3 * PAGE));
    for (int i = 0; i < 100; i++) ASSERT_EQ(r[i], static_cast<char>(i));
    bib_free(r);

    void *fresh = bib_realloc(nullptr, 10);
    EXPECT_EQ(bib_owner(fresh), BIB_MAGIC_SMALL);
    bib_free(fresh);

    int on_stack = 0;
    stderr_capture capture;
    void *same = bib_realloc(&on_stack, 0);
    void *instead = bib_realloc(&on_stack, 10);
    std::string err = capture.finish();
    EXPECT_EQ(same, &on_stack);
    EXPECT_EQ(err, "Bad magic number in realloc 0\nBad magic number in realloc 0\n");
    EXPECT_EQ(on_stack, 0);
    bib_free(instead);
}

TEST(BibopMalloc, CallocAndAlignedRequests) {
    unsigned char *p = static_cast<unsigned char *>(bib_calloc(300, 7));
    for (int i = 0; i < 2100; i++) ASSERT_EQ(p[i], 0);
    bib_free(p);
    EXPECT_EQ(bib_calloc(SIZE_MAX / 2, 3), nullptr);
    for (size_t align : {16, 64, 4096, 65536}) {
        void *a = bib_memalign(align, 100);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(addr(a) % align, 0u);
        EXPECT_GE(bib_usable_size(a), 100u);
        bib_free(a);
    }
    EXPECT_EQ(bib_memalign(PAGE, 10), nullptr);
}

TEST(BibopMalloc, ReportShape) {
    void *held = bib_malloc(5000);
    std::string report = dump_malloc_data();
    bib_free(held);
    EXPECT_EQ(report.substr(0, report.find('\n') + 1),
              "                          small        medium         large         total\n");
    for (const char *label : {"\nused memory       ", "\nfree memory       ", "\n                  (",
                              "\nused blocks       ", "\nfree blocks       ", "\nallocated pages   ",
                              "\n# of malloc()     ", "\n# of free()       ", "\ntotal allocation  ",
                              "\n\nsbrk requests: "})
        EXPECT_NE(report.find(label), std::string::npos) << label;
    EXPECT_NE(report.find("(page=131072)\n"), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 6), " (a) \n");
}

}  // namespace

namespace {

// Random requests of every kind, each block filled with its own byte and
// checked before it is freed or resized: blocks never overlap.
TEST(BibopMalloc, RandomTrafficKeepsBlocksApart) {
    struct held {
        unsigned char *p;
        size_t size;
        unsigned char mark;
    };
    std::vector<held> live;
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    auto check = [](const held &h) {
        for (size_t i = 0; i < h.size; i++)
            if (h.p[i] != h.mark) return false;
        return true;
    };
    for (int step = 0; step < 20000; step++) {
        uint64_t r = next();
        if (live.empty() || r % 3 != 0) {
            size_t kind = next() % 10;
            size_t size = kind < 6 ? next() % 128 : kind < 9 ? next() % 20000 : next() % (3 * PAGE);
            held h{static_cast<unsigned char *>(bib_malloc(size)), size, static_cast<unsigned char>(step)};
            ASSERT_NE(h.p, nullptr);
            memset(h.p, h.mark, size);
            live.push_back(h);
        } else {
            size_t i = next() % live.size();
            ASSERT_TRUE(check(live[i])) << "step " << step;
            if (r % 2) {
                size_t size = next() % 40000;
                auto *p = static_cast<unsigned char *>(bib_realloc(live[i].p, size));
                size_t keep = size < live[i].size ? size : live[i].size;
                for (size_t k = 0; k < keep; k++) ASSERT_EQ(p[k], live[i].mark);
                memset(p, live[i].mark, size);
                live[i].p = p;
                live[i].size = size;
            } else {
                bib_free(live[i].p);
                live[i] = live.back();
                live.pop_back();
            }
        }
    }
    for (const held &h : live) {
        ASSERT_TRUE(check(h));
        bib_free(h.p);
    }
}

}  // namespace
