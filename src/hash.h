// Pearson string hashes shared by the shared-string table, mappings, the
// object and living-name tables and the preprocessor.
#ifndef HASH_H
#define HASH_H

#include <cstdint>

// 16-bit hash of at most the first `maxn` characters of `s`.
uint16_t hashstr16(const char *s, int maxn);
// Hash of at most the first `maxn` characters of `s`, reduced modulo `hashs`.
int hashstr(const char *s, int maxn, int hashs);

#endif
