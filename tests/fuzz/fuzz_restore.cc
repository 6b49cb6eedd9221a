// libFuzzer target for the saved-value reader: every input is parsed once
// as a str2val text (restore_one) and once as the lines of a saved
// mapping (restore_map_text, the line splitter and value parser that
// restore_map and restore_object share), and everything is released
// again.  A format error is an LPC error and is caught here.  Nothing may
// crash, read outside the input, leak or invoke undefined behaviour; the
// sanitizers check that.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "interpret.h"
#include "lint.h"
#include "mapping.h"
#include "savefile.h"
#include "simulate.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    catch_value = const0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string copy = text;
    svalue v = const0;
    char *p = copy.data();
    restore_one(&v, &p);
    if (p < copy.data() || p > copy.data() + copy.size()) abort();
    free_svalue(&v);

    mapping *m = allocate_map(0);
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        restore_map_text(m, text, "fuzz.o");
    } catch (const error_unwind &) {
        free_svalue(&catch_value);
        catch_value = const0;
    }
    exception = ctx.e_exception;
    free_mapping(m);
    return 0;
}
