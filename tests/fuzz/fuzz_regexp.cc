// libFuzzer target for the pattern matchers: the first byte chooses the
// mode (bit 0: ex-compatible), the pattern runs to the first zero byte and
// the subject is the rest (up to its own first zero byte).  The pattern is
// tried as a wildcard pattern on the subject (wildmat, match_string), and
// as a regular expression: compiled, matched against the subject and the
// match substituted into a small buffer.  Nothing may crash, overrun,
// recurse without bound or take longer than the evaluation cost allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interpret.h"
#include "main.h"
#include "regexp.h"
#include "simulate.h"
#include "wildmat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    int excompat = data[0] & 1;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t cut = rest.find('\0');
    std::string pattern = rest.substr(0, cut);
    std::string subject = cut == std::string::npos ? "" : rest.substr(cut + 1);
    wildmat(subject.c_str(), pattern.c_str());
    match_string(pattern.c_str(), subject.c_str());
    command_giver = nullptr;
    eval_cost = 0;
    regexp *r = regcomp(pattern.c_str(), excompat);
    if (r == nullptr) return 0;
    // A match that runs out of evaluation cost raises the cost error.
    with_error_context([&] {
        if (regexec(r, subject.c_str())) {
            char buf[64];
            regsub(r, "<&\\1\\2\\9\\\\&>", buf, sizeof buf - 1);
        }
    });
    free(r);
    eval_cost = 0;
    return 0;
}
