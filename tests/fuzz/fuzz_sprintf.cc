// libFuzzer target for sprintf: the input is a format string, a NUL byte,
// and a description of the arguments, which are built as LPC values and
// formatted with string_print_formatted (objects are printed without the
// master).  Errors are caught as LPC code would catch them.  Nothing may
// crash, hang, leak or invoke undefined behaviour; the sanitizers check
// that, and the result must respect the buffer limit.
//
// Argument description, one record after another while bytes remain (at
// most MAX_ARGS arguments):
//   k = byte % 8, then by k:
//   0  an integer from the next 8 bytes        4  a mapping of the arguments so far
//   1  a string: a length byte, then the bytes 5  an array that contains itself
//   2  a float from the next 8 bytes           6  the small integer (byte / 8) - 8
//   3  an array of the last (next byte % 5) arguments
//   7  a text of words and newlines for columns and tables
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "interpret.h"
#include "mapping.h"
#include "mstring.h"
#include "simulate.h"
#include "sprintf.h"

namespace {

constexpr size_t MAX_ARGS = 32;

struct reader {
    const uint8_t *p, *end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    uint64_t word() {
        uint64_t w = 0;
        for (int i = 0; i < 8; i++) w = w << 8 | byte();
        return w;
    }
};

svalue string_value(const std::string &s) {
    return make_string_value(make_mstring_len(s.data(), static_cast<int64_t>(s.size())), STRING_MSTRING);
}

svalue make_argument(reader &in, const std::vector<svalue> &before) {
    uint8_t kind = in.byte();
    switch (kind % 8) {
    case 0:
        return make_int(static_cast<int64_t>(in.word()));
    case 1: {
        std::string s;
        for (int n = in.byte(); n > 0 && in.more(); n--) {
            char c = static_cast<char>(in.byte());
            s.push_back(c ? c : ' ');
        }
        return string_value(s);
    }
    case 2: {
        uint64_t bits = in.word();
        double d;
        memcpy(&d, &bits, sizeof d);
        return make_real(d);
    }
    case 3: {
        size_t n = std::min<size_t>(in.byte() % 5, before.size());
        vector *v = allocate_array(static_cast<int64_t>(n));
        for (size_t i = 0; i < n; i++) assign_svalue_no_free(&v->item[i], &before[before.size() - n + i]);
        return make_vector_value(v);
    }
    case 4: {
        mapping *m = allocate_map(static_cast<int>(before.size()));
        for (size_t i = 0; i + 1 < before.size(); i += 2)
            assign_svalue(get_map_lvalue(m, &before[i], 1), &before[i + 1]);
        return make_mapping_value(m);
    }
    case 5: {
        vector *v = allocate_array(2);
        v->item[0] = make_int(1);
        v->item[1] = make_vector_value(v);
        add_count16(v->ref);
        return make_vector_value(v);
    }
    case 6:
        return make_int(kind / 8 - 8);
    default:
        return string_value("one two three\nfour five\nsix\nseven eight nine ten\n");
    }
}

// Breaks the cycle of a self-containing array before its release.
void release_argument(svalue *v) {
    if (v->type == T_ARRAY && v->u.vec->size == 2 && v->u.vec->item[1].type == T_ARRAY &&
        v->u.vec->item[1].u.vec == v->u.vec)
        free_svalue(&v->u.vec->item[1]);
    free_svalue(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    std::string format(reinterpret_cast<const char *>(data), nul ? static_cast<size_t>(nul - data) : size);
    reader in{nul ? nul + 1 : data + size, data + size};
    std::vector<svalue> args;
    while (in.more() && args.size() < MAX_ARGS) args.push_back(make_argument(in, args));

    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        char *r = string_print_formatted(0, format.c_str(), static_cast<int>(args.size()), args.data());
        if (strlen(r) >= static_cast<size_t>(SPRINTF_BUFF_SIZE)) abort();
        free_mstring(r);
    } catch (const error_unwind &) {
        free_svalue(&catch_value);
    }
    exception = ctx.e_exception;
    for (svalue &v : args) release_argument(&v);
    return 0;
}
