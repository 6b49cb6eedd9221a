// Shared records of the driver: the tagged value, arrays, mappings and the
// task record, plus forward declarations of the records other modules own.
// Every module may include this header; it includes only standard headers.
#ifndef LINT_H
#define LINT_H

#include <cstddef>
#include <cstdint>

struct object;
struct program;
struct closure;
struct interactive;
struct sentence;
struct vector;
struct mapping;

// Runtime type codes.  They are single bits so that argument masks can be
// or-ed together; T_LVALUE is the only odd code, and release routines skip
// every value whose code has bit 0 set.  The enumeration is unscoped so
// that the codes read as plain names; as the type of svalue::type it lets
// -Wswitch flag a switch over the codes that leaves one out.
enum svalue_type : int16_t {
    T_INVALID = 0,
    T_LVALUE = 1,
    T_INTEGER = 2,
    T_NUMBER = 2,
    T_STRING = 4,
    T_ARRAY = 8,
    T_POINTER = 8,
    T_OBJECT = 16,
    T_MAPPING = 32,
    T_FLOAT = 64,
    T_FUNCTION = 128,
};

// Storage kinds of a T_STRING value.
enum : int16_t {
    STRING_MSTRING = 0,  // counted malloced string (mstring_hdr before the text)
    STRING_SSTRING = 1,  // shared string (sstring_hdr before the text)
    STRING_CSTRING = 2,  // constant text owned elsewhere, never counted
};

// One value slot.  Kept trivially copyable: copying the bits copies no
// reference; the routines of interpret.h take and drop references.
struct svalue {
    svalue_type type;
    int16_t string_type;
    union {
        char *string;
        int64_t number;
        double real;
        object *ob;
        vector *vec;
        svalue *lvalue;
        mapping *map;
        closure *func;
    } u;
};

// A fixed-size, counted array.  One allocation: the header and `size`
// elements.  `ref` is a 16-bit count where 0 means permanent.
struct vector {
    int16_t size;
    uint16_t ref;
    svalue item[];
};

// One key/value pair of a mapping, chained per bucket.
struct apair {
    apair *next;
    svalue arg;
    svalue val;
    int16_t hashval;
};

// A counted hash table from values to values; `size` buckets, a power of
// two, doubling when `card` exceeds `mcard`.
struct mapping {
    int16_t size;
    uint16_t ref;
    int16_t card;
    int16_t mcard;
    apair **pairs;
};

// A unit of deferred work in the run queue.  While a task runs its links
// are null; links pointing at the task itself mark it for re-queueing.
struct task {
    void (*fkn)(void *);
    void *arg;
    task *next;
    task *prev;
};

// The 16-bit counting rule shared by strings, arrays, mappings and
// function values: 0 is permanent, and a count that would pass 65535 wraps
// to 0, making the record permanent from then on.
inline void add_count16(uint16_t &count) {
    if (count != 0) count = static_cast<uint16_t>(count + 1);
}
// Drops one reference; true when the record must now be freed.
inline bool drop_count16(uint16_t &count) {
    return count != 0 && --count == 0;
}

#endif
