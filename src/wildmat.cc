// Wildcard matching.
//
// Every pattern token other than '*' matches exactly one character, so a
// mismatch only ever needs to go back to the most recent '*' and let it
// take one more character: earlier stars can gain nothing a later one
// could not.  That gives a loop with a single resume point, at most
// (text length x pattern length) steps and no recursion.
#include "wildmat.h"

namespace {

enum class token_result { match, mismatch, invalid };

// Matches the set starting at `p` (just after '[') against `c`; on
// success or mismatch *end is the position after the closing ']'.
token_result match_set(const char *p, unsigned char c, const char **end) {
    bool negate = *p == '^';
    if (negate) p++;
    bool matched = false;
    // ']' or '-' first in the set is a member.
    if (*p == ']' || *p == '-') {
        if (static_cast<unsigned char>(*p) == c) matched = true;
        p++;
    }
    unsigned char last = static_cast<unsigned char>(p[-1]);
    for (; *p && *p != ']'; last = static_cast<unsigned char>(*p), p++) {
        if (*p == '-' && p[1] != ']' && p[1] != '\0') {
            p++;
            if (c >= last && c <= static_cast<unsigned char>(*p)) matched = true;
        } else if (static_cast<unsigned char>(*p) == c) {
            matched = true;
        }
    }
    if (*p != ']') return token_result::invalid;
    *end = p + 1;
    return matched != negate ? token_result::match : token_result::mismatch;
}

// Matches the one pattern token at `p` (not '*') against `c`.
token_result match_token(const char *p, unsigned char c, bool with_sets, const char **end) {
    switch (*p) {
    case '\0': return token_result::mismatch;
    case '?': *end = p + 1; return token_result::match;
    case '\\':
        if (p[1] == '\0') return token_result::invalid;
        *end = p + 2;
        return static_cast<unsigned char>(p[1]) == c ? token_result::match : token_result::mismatch;
    case '[':
        if (with_sets) return match_set(p + 1, c, end);
        [[fallthrough]];
    default:
        *end = p + 1;
        return static_cast<unsigned char>(*p) == c ? token_result::match : token_result::mismatch;
    }
}

int match(const char *pattern, const char *text, bool with_sets) {
    const char *p = pattern, *t = text;
    const char *star_p = nullptr, *star_t = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') p++;
            if (*p == '\0') return 1;
            star_p = p;
            star_t = t;
            continue;
        }
        if (*t == '\0') return *p == '\0';
        const char *after = nullptr;
        switch (match_token(p, static_cast<unsigned char>(*t), with_sets, &after)) {
        case token_result::match:
            p = after;
            t++;
            continue;
        case token_result::invalid: return 0;
        case token_result::mismatch: break;
        }
        if (star_p == nullptr) return 0;
        p = star_p;
        t = ++star_t;
    }
}

}  // namespace

int wildmat(const char *text, const char *pattern) {
    if (pattern[0] == '*' && pattern[1] == '\0') return 1;
    return match(pattern, text, true);
}

int match_string(const char *pattern, const char *text) { return match(pattern, text, false); }
