// Counted strings: malloced strings with an 8-byte header, and shared
// strings kept once each in a hash table so that names compare by pointer.
// A string value always points at its NUL-terminated text; the header lies
// just before it.
#ifndef MSTRING_H
#define MSTRING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lint.h"

constexpr int64_t MAX_STRING_LENGTH = int64_t(1) << 30;
constexpr int SSTRING_TABLE_SIZE = 32768;

struct mstring_hdr {
    uint32_t length;
    uint16_t count;
};

struct sstring_hdr {
    char *prev;  // previous text in the chain, null at the head
    char *next;  // next text in the chain
    uint32_t length;
    uint16_t count;
    uint16_t hash;  // index of the chain in sstring_table
};

inline mstring_hdr *mstring_header(const char *s) {
    return reinterpret_cast<mstring_hdr *>(const_cast<char *>(s) - sizeof(mstring_hdr));
}
inline sstring_hdr *sstring_header(const char *s) {
    return reinterpret_cast<sstring_hdr *>(const_cast<char *>(s) - sizeof(sstring_hdr));
}

extern char *sstring_table[SSTRING_TABLE_SIZE];

extern int allocd_strings_shared;
extern long allocd_bytes_shared;
extern int num_distinct_strings_shared;
extern long bytes_distinct_strings_shared;
extern long overhead_bytes_shared;
extern int allocd_strings_malloced;
extern long allocd_bytes_malloced;
extern int num_distinct_strings_malloced;
extern long bytes_distinct_strings_malloced;
extern long overhead_bytes_malloced;
extern int64_t num_str_searches;
extern int64_t search_len;

// Counted malloced strings.  Each result carries one reference owned by
// the caller.  Lengths over MAX_STRING_LENGTH raise "Illegal string size.\n".
char *allocate_mstring(int64_t len);  // caller fills len bytes; NUL is written
char *make_mstring(const char *s);
char *make_mstring_len(const char *s, int64_t len);
void reference_mstring(char *s);
void free_mstring(char *s);
char *multiply_string(const char *s, int64_t factor);
// Appends `len` bytes at `add` to the counted string `s`, which the caller
// holds by its only reference (which the result carries on); the text may
// move.  A full block grows to twice its length, so a run of appends takes
// amortised linear time.  Raises "Illegal string size.\n" past the limit,
// leaving `s` as it was.  `add` must not point into `s`.
char *append_mstring(char *s, const char *add, int64_t len);

// Shared strings.  make_sstring returns the entry with one more reference;
// find_sstring returns it without one (or null).
char *make_sstring(const char *s);
char *find_sstring(const char *s);
// The last reference: unlinks and frees the record.
void free_sstring_record(char *s);

// Bytes a reference to a shared string of length n adds to
// allocd_bytes_shared: n plus this.
constexpr long SSTRING_REF_EXTRA = 17;

// Both inline: the dispatch loop takes and drops one for every string
// constant it pushes.
inline void free_sstring(char *s) {
    sstring_hdr *hdr = sstring_header(s);
    if (hdr->count == 0) return;
    allocd_strings_shared--;
    allocd_bytes_shared -= static_cast<long>(hdr->length) + SSTRING_REF_EXTRA;
    if (drop_count16(hdr->count)) free_sstring_record(s);
}

inline void reference_sstring(char *s) {
    sstring_hdr *hdr = sstring_header(s);
    if (hdr->count == 0) return;
    allocd_strings_shared++;
    allocd_bytes_shared += static_cast<long>(hdr->length) + SSTRING_REF_EXTRA;
    add_count16(hdr->count);
}

// Appends the shared and malloced string report to `buf`.
void add_string_status(std::string &buf);

[[noreturn]] void bad_string_type(const svalue *v);

// Length of the text of a T_STRING value, from its header when counted.
// Inline: the string operators take it for every operand.
inline size_t svalue_strlen(const svalue *v) {
    switch (v->string_type) {
    case STRING_MSTRING:
        return mstring_header(v->u.string)->length;
    case STRING_SSTRING:
        return sstring_header(v->u.string)->length;
    case STRING_CSTRING:
        return strlen(v->u.string);
    }
    bad_string_type(v);
}

// Room that format_decimal needs: 19 digits, a sign and the NUL.
constexpr int DECIMAL_BUFFER_SIZE = 24;
// Writes `n` in decimal with a leading '-' when negative, as "%lld" does,
// NUL-terminated into `buf` (DECIMAL_BUFFER_SIZE bytes); returns the length.
// The operators that join strings and numbers call it for every number.
int format_decimal(char *buf, int64_t n);

#endif
