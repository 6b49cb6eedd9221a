// Counted malloced strings and the shared-string table.
//
// Both kinds are one xalloc block: the header, the text and its NUL.  A
// value holds the text pointer, so driver code reads the text as an
// ordinary C string and steps back to the header only to count.
//
// Shared strings are kept once per text in 32768 doubly linked chains
// indexed by the low 15 bits of hashstr16 over the first 64 characters.
// The links are text pointers, like every other reference to a string.  A
// hit is moved to the head of its chain: names are looked up in bursts (a
// verb, a function name called repeatedly), and after the first hit they
// are found with a single comparison.
//
// The statistics count a 16-byte shared header and an 8-byte malloced
// header, each plus the NUL, although the shared header is 24 bytes on a
// 64-bit build.  The figures are bookkeeping for the status report, which
// reads the same on every build; they do not measure this process's memory.
#include "mstring.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hash.h"
#include "main.h"
#include "simulate.h"

static_assert(sizeof(mstring_hdr) == 8, "the malloced header is 8 bytes");

// Accounting figures per reference and per distinct string.
constexpr long MSTRING_REF_EXTRA = 9;       // header + NUL, per reference
constexpr long MSTRING_OVERHEAD = 8;        // header, per distinct string
constexpr long SSTRING_OVERHEAD = 16;
constexpr int SSTRING_HASH_CHARS = 64;      // characters that select a chain

char *sstring_table[SSTRING_TABLE_SIZE];

int allocd_strings_shared;
long allocd_bytes_shared;
int num_distinct_strings_shared;
long bytes_distinct_strings_shared;
long overhead_bytes_shared;
int allocd_strings_malloced;
long allocd_bytes_malloced;
int num_distinct_strings_malloced;
long bytes_distinct_strings_malloced;
long overhead_bytes_malloced;
int64_t num_str_searches;
int64_t search_len;

// `dir` is +1 for a reference taken and -1 for one dropped.
static void count_mstring_ref(uint32_t length, int dir) {
    allocd_strings_malloced += dir;
    allocd_bytes_malloced += dir * (static_cast<long>(length) + MSTRING_REF_EXTRA);
}

static void count_mstring_record(uint32_t length, int dir) {
    num_distinct_strings_malloced += dir;
    bytes_distinct_strings_malloced += dir * (static_cast<long>(length) + 1);
    overhead_bytes_malloced += dir * MSTRING_OVERHEAD;
}

static void count_sstring_ref(uint32_t length, int dir) {
    allocd_strings_shared += dir;
    allocd_bytes_shared += dir * (static_cast<long>(length) + SSTRING_REF_EXTRA);
}

static void count_sstring_record(uint32_t length, int dir) {
    num_distinct_strings_shared += dir;
    bytes_distinct_strings_shared += dir * (static_cast<long>(length) + 1);
    overhead_bytes_shared += dir * SSTRING_OVERHEAD;
}

// Raises the size error before anything is allocated or counted.  A
// negative length can only come from an overflowed computation and is
// refused the same way.
static void check_string_size(int64_t len) {
    if (len < 0 || len > MAX_STRING_LENGTH) error("Illegal string size.\n");
}

/* ---------------------------------------------------------------------------
 * Counted malloced strings
 * ------------------------------------------------------------------------- */

char *allocate_mstring(int64_t len) {
    check_string_size(len);
    auto *hdr = static_cast<mstring_hdr *>(xalloc(sizeof(mstring_hdr) + len + 1));
    hdr->length = static_cast<uint32_t>(len);
    hdr->count = 1;
    char *text = reinterpret_cast<char *>(hdr + 1);
    text[len] = '\0';
    count_mstring_ref(hdr->length, 1);
    count_mstring_record(hdr->length, 1);
    return text;
}

char *make_mstring_len(const char *s, int64_t len) {
    char *text = allocate_mstring(len);
    memcpy(text, s, len);
    return text;
}

char *make_mstring(const char *s) {
    return make_mstring_len(s, static_cast<int64_t>(strlen(s)));
}

void reference_mstring(char *s) {
    mstring_hdr *hdr = mstring_header(s);
    if (hdr->count == 0) return;
    count_mstring_ref(hdr->length, 1);
    add_count16(hdr->count);
}

void free_mstring(char *s) {
    mstring_hdr *hdr = mstring_header(s);
    if (hdr->count == 0) return;
    count_mstring_ref(hdr->length, -1);
    if (drop_count16(hdr->count)) {
        count_mstring_record(hdr->length, -1);
        free(hdr);
    }
}

char *append_mstring(char *s, const char *add, int64_t len) {
    mstring_hdr *hdr = mstring_header(s);
    int64_t old_len = hdr->length, new_len = old_len + len;
    check_string_size(new_len);
    size_t room = malloc_usable_size(hdr) - sizeof(mstring_hdr) - 1;
    if (static_cast<size_t>(new_len) > room) {
        int64_t grown = std::min(std::max(new_len, 2 * old_len), MAX_STRING_LENGTH);
        hdr = static_cast<mstring_hdr *>(xrealloc(hdr, sizeof(mstring_hdr) + grown + 1));
    }
    count_mstring_ref(hdr->length, -1);
    count_mstring_record(hdr->length, -1);
    char *text = reinterpret_cast<char *>(hdr + 1);
    memcpy(text + old_len, add, len);
    text[new_len] = '\0';
    hdr->length = static_cast<uint32_t>(new_len);
    count_mstring_ref(hdr->length, 1);
    count_mstring_record(hdr->length, 1);
    return text;
}

// The factor is checked on its own before the product so that the product
// of two values of at most 2^30 cannot overflow.
char *multiply_string(const char *s, int64_t factor) {
    int64_t len = static_cast<int64_t>(strlen(s));
    if (factor <= 0 || len == 0) return allocate_mstring(0);
    if (factor > MAX_STRING_LENGTH || factor * len > MAX_STRING_LENGTH)
        error("Illegal string size.\n");
    int64_t total = factor * len;
    char *text = allocate_mstring(total);
    memcpy(text, s, len);
    // Each copy doubles the filled prefix: log2(factor) calls of memcpy.
    for (int64_t done = len; done < total;) {
        int64_t chunk = done < total - done ? done : total - done;
        memcpy(text + done, text, chunk);
        done += chunk;
    }
    return text;
}

/* ---------------------------------------------------------------------------
 * Shared strings
 * ------------------------------------------------------------------------- */

static int sstring_chain(const char *s) {
    return hashstr16(s, SSTRING_HASH_CHARS) & (SSTRING_TABLE_SIZE - 1);
}

// Relinks `s`, an entry of chain `chain` that is not its head, at the head.
static void move_to_front(char *s, int chain) {
    sstring_hdr *hdr = sstring_header(s);
    sstring_header(hdr->prev)->next = hdr->next;
    if (hdr->next) sstring_header(hdr->next)->prev = hdr->prev;
    hdr->prev = nullptr;
    hdr->next = sstring_table[chain];
    sstring_header(sstring_table[chain])->prev = s;
    sstring_table[chain] = s;
}

// The one lookup behind find_sstring and make_sstring.  Comparing the
// first characters before the whole texts rejects most chain neighbours
// without a call.
static char *lookup_sstring(const char *s, int chain) {
    num_str_searches++;
    for (char *p = sstring_table[chain]; p; p = sstring_header(p)->next) {
        search_len++;
        if (p == s || (p[0] == s[0] && strcmp(p, s) == 0)) {
            if (p != sstring_table[chain]) move_to_front(p, chain);
            return p;
        }
    }
    return nullptr;
}

char *find_sstring(const char *s) {
    return lookup_sstring(s, sstring_chain(s));
}

// A new entry starts with the caller's one reference, at the chain head.
static char *create_sstring(const char *s, int chain) {
    int64_t len = static_cast<int64_t>(strlen(s));
    check_string_size(len);
    auto *hdr = static_cast<sstring_hdr *>(xalloc(sizeof(sstring_hdr) + len + 1));
    char *text = reinterpret_cast<char *>(hdr + 1);
    memcpy(text, s, len + 1);
    hdr->prev = nullptr;
    hdr->next = sstring_table[chain];
    hdr->length = static_cast<uint32_t>(len);
    hdr->count = 1;
    hdr->hash = static_cast<uint16_t>(chain);
    if (hdr->next) sstring_header(hdr->next)->prev = text;
    sstring_table[chain] = text;
    count_sstring_ref(hdr->length, 1);
    count_sstring_record(hdr->length, 1);
    return text;
}

char *make_sstring(const char *s) {
    int chain = sstring_chain(s);
    char *found = lookup_sstring(s, chain);
    if (!found) return create_sstring(s, chain);
    reference_sstring(found);
    return found;
}

void free_sstring_record(char *s) {
    sstring_hdr *hdr = sstring_header(s);
    if (hdr->prev) {
        sstring_header(hdr->prev)->next = hdr->next;
    } else {
        DRIVER_CHECK(sstring_table[hdr->hash] == s);
        sstring_table[hdr->hash] = hdr->next;
    }
    if (hdr->next) sstring_header(hdr->next)->prev = hdr->prev;
    count_sstring_record(hdr->length, -1);
    free(hdr);
}

/* ---------------------------------------------------------------------------
 * Lengths and the report
 * ------------------------------------------------------------------------- */

void bad_string_type(const svalue *v) { fatal("Bad string type %d\n", v->string_type); }

// "00" to "99": two digits per division halve the divisions.
static const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int format_decimal(char *buf, int64_t n) {
    // The magnitude as unsigned, so that INT64_MIN has one too.  Digits are
    // written backwards from the end of `digits`.
    uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    char digits[20];
    char *end = digits + sizeof digits, *p = end;
    while (m > UINT32_MAX) {
        uint64_t r = m % 100;
        m /= 100;
        p -= 2;
        memcpy(p, digit_pairs + 2 * r, 2);
    }
    // The rest fits 32 bits, whose divisions are cheaper.
    auto w = static_cast<uint32_t>(m);
    while (w >= 100) {
        uint32_t r = w % 100;
        w /= 100;
        p -= 2;
        memcpy(p, digit_pairs + 2 * r, 2);
    }
    if (w >= 10) {
        p -= 2;
        memcpy(p, digit_pairs + 2 * w, 2);
    } else {
        *--p = static_cast<char>('0' + w);
    }
    int len = 0;
    if (n < 0) buf[len++] = '-';
    memcpy(buf + len, p, static_cast<size_t>(end - p));
    len += static_cast<int>(end - p);
    buf[len] = '\0';
    return len;
}

static void appendf(std::string &buf, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

static void appendf(std::string &buf, const char *fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // No line of the report comes near the buffer size; vsnprintf would
    // truncate one that did.
    if (n > 0) buf.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

struct chain_depths {
    long sum;       // S1: entries in all chains
    double sum_sq;  // S2: squares of the chain lengths
    long min;       // 0 when the table is empty
    long max;
};

static chain_depths measure_sstring_table() {
    chain_depths d{0, 0.0, 0, 0};
    long min = -1;
    for (char *head : sstring_table) {
        long n = 0;
        for (char *p = head; p; p = sstring_header(p)->next) n++;
        d.sum += n;
        d.sum_sq += static_cast<double>(n) * n;
        if (min < 0 || n < min) min = n;
        if (n > d.max) d.max = n;
    }
    d.min = d.sum == 0 ? 0 : min;
    return d;
}

static void add_shared_status(std::string &buf) {
    chain_depths d = measure_sstring_table();
    const double size = SSTRING_TABLE_SIZE;
    long used = bytes_distinct_strings_shared + overhead_bytes_shared;
    // Rounding can push the variance of equal chains a hair below zero.
    double variance = (d.sum_sq - static_cast<double>(d.sum) * d.sum / size) / size;
    appendf(buf, "\nShared string hash table:\n");
    appendf(buf, "-------------------------     Strings        Bytes\n");
    appendf(buf, "Total asked for\t\t%12d %12ld\n", allocd_strings_shared, allocd_bytes_shared);
    appendf(buf, "Actually used\t\t%12d %12ld\n", num_distinct_strings_shared, used);
    appendf(buf, "Space actually required/total string bytes %6.2f%%\n",
            used * 100.0 / allocd_bytes_shared);
    appendf(buf, "Searches     : %12lld  Average search: %7.3f\n",
            static_cast<long long>(num_str_searches),
            static_cast<double>(search_len) / static_cast<double>(num_str_searches));
    appendf(buf, "Hash size    : %12d\n", SSTRING_TABLE_SIZE);
    appendf(buf, "Minimum depth: %12ld  Average depth : %7.3f\n", d.min, d.sum / size);
    appendf(buf, "Maximum depth: %12ld  Std. deviation: %7.3f\n", d.max,
            std::sqrt(variance < 0 ? 0.0 : variance));
}

static void add_malloced_status(std::string &buf) {
    long used = bytes_distinct_strings_malloced + overhead_bytes_malloced;
    appendf(buf, "\nMalloced string table:\n");
    appendf(buf, "----------------------\t     Strings        Bytes\n");
    appendf(buf, "Total asked for\t\t%12d %12ld\n", allocd_strings_malloced,
            allocd_bytes_malloced);
    appendf(buf, "Actually used\t\t%12d %12ld\n", num_distinct_strings_malloced, used);
    appendf(buf, "Space actually required/total string bytes %6.2f%%\n",
            used * 100.0 / allocd_bytes_malloced);
}

void add_string_status(std::string &buf) {
    add_shared_status(buf);
    add_malloced_status(buf);
}
