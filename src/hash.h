// Pearson string hashes shared by the shared-string table, mappings, the
// object and living-name tables and the preprocessor.
#ifndef HASH_H
#define HASH_H

#include <cstdint>

// 16-bit hash of at most the first `maxn` characters of `s`.
uint16_t hashstr16(const char *s, int maxn);
// hashstr16 in two steps, for many texts that begin alike (the names of
// the clones of one blueprint): the lanes after the characters of a
// prefix, then the hash of a text that begins with that prefix.
struct hash16_prefix {
    uint8_t first;   // the first character (0: an empty prefix)
    uint8_t h1, h2;  // the lanes after the pairs within the prefix
    int next;        // the first pair not yet taken
};
hash16_prefix hashstr16_prefix(const char *prefix, int len, int maxn);
// Equal to hashstr16(s, maxn) for an `s` that begins with the prefix.
uint16_t hashstr16_from(const hash16_prefix &p, const char *s, int maxn);
// Hash of at most the first `maxn` characters of `s`, reduced modulo `hashs`.
int hashstr(const char *s, int maxn, int hashs);

#endif
