// Pearson string hashes.
//
// Both hashes walk the text through one fixed permutation of the byte
// values.  The permutation is part of the driver's observable behaviour:
// chain indexes of the shared-string table, mapping bucket order and the
// order in which other hashed tables report their entries all follow from
// it, so the table must never be changed or "improved".
#include "hash.h"

static const uint8_t T[256] = {
    1, 87, 49, 12, 176, 178, 102, 166, 121, 193, 6, 84, 249, 230, 44, 163,
    14, 197, 213, 181, 161, 85, 218, 80, 64, 239, 24, 226, 236, 142, 38, 200,
    110, 177, 104, 103, 141, 253, 255, 50, 77, 101, 81, 18, 45, 96, 31, 222,
    25, 107, 190, 70, 86, 237, 240, 34, 72, 242, 20, 214, 244, 227, 149, 235,
    97, 234, 57, 22, 60, 250, 82, 175, 208, 5, 127, 199, 111, 62, 135, 248,
    174, 169, 211, 58, 66, 154, 106, 195, 245, 171, 17, 187, 182, 179, 0, 243,
    132, 56, 148, 75, 128, 133, 158, 100, 130, 126, 91, 13, 153, 246, 216, 219,
    119, 68, 223, 78, 83, 88, 201, 99, 122, 11, 92, 32, 136, 114, 52, 10,
    138, 30, 48, 183, 156, 35, 61, 26, 143, 74, 251, 94, 129, 162, 63, 152,
    170, 7, 115, 167, 241, 206, 3, 150, 55, 59, 151, 220, 90, 53, 23, 131,
    125, 173, 15, 238, 79, 95, 89, 16, 105, 137, 225, 224, 217, 160, 37, 123,
    118, 73, 2, 157, 46, 116, 9, 145, 134, 228, 207, 212, 202, 215, 69, 229,
    27, 188, 67, 124, 168, 252, 42, 4, 29, 108, 21, 247, 19, 205, 39, 203,
    233, 40, 186, 147, 198, 192, 155, 33, 164, 191, 98, 204, 165, 180, 117, 76,
    140, 36, 210, 172, 41, 54, 159, 8, 185, 232, 113, 196, 231, 47, 146, 120,
    51, 65, 28, 144, 254, 221, 93, 189, 194, 139, 112, 43, 71, 109, 184, 209,
};

static inline unsigned byte_at(const char *s, int k) {
    return static_cast<unsigned char>(s[k]);
}

// Two Pearson lanes run over the text, the second one character ahead of
// the first and seeded with the first character, so that their
// concatenation spreads over all 65536 values.
//
// The pair (c(k), c(k+1)) is taken from k on while c(k+1) is within the
// text and the first `limit` characters; returns the first pair not taken.
// Each character is read once: the second lane's character of one step is
// the first lane's of the next.
static int run_lanes(const char *s, int k, int limit, unsigned &h1, unsigned &h2) {
    unsigned a = h1, b = h2, current = byte_at(s, k);
    for (; k + 1 < limit; k++) {
        unsigned next = byte_at(s, k + 1);
        if (next == 0) break;
        a = T[current ^ a];
        b = T[next ^ b];
        current = next;
    }
    h1 = a;
    h2 = b;
    return k;
}

uint16_t hashstr16(const char *s, int maxn) {
    unsigned c0 = byte_at(s, 0);
    if (c0 == 0) return 0;
    if (s[1] == '\0' || maxn == 1) return static_cast<uint16_t>(c0);
    unsigned h1 = 0, h2 = c0;
    run_lanes(s, 0, maxn, h1, h2);
    return static_cast<uint16_t>(h1 * 256 + h2);
}

hash16_prefix hashstr16_prefix(const char *prefix, int len, int maxn) {
    hash16_prefix p = {0, 0, 0, 0};
    if (len == 0 || prefix[0] == '\0') return p;
    p.first = static_cast<uint8_t>(byte_at(prefix, 0));
    unsigned h1 = 0, h2 = p.first;
    p.next = run_lanes(prefix, 0, len < maxn ? len : maxn, h1, h2);
    p.h1 = static_cast<uint8_t>(h1);
    p.h2 = static_cast<uint8_t>(h2);
    return p;
}

uint16_t hashstr16_from(const hash16_prefix &p, const char *s, int maxn) {
    if (p.first == 0) return hashstr16(s, maxn);
    if (s[1] == '\0' || maxn == 1) return p.first;
    unsigned h1 = p.h1, h2 = p.h2;
    run_lanes(s, p.next, maxn, h1, h2);
    return static_cast<uint16_t>(h1 * 256 + h2);
}

// `hashs` is a table size and must be positive.  Tables of at most 256
// chains need only one lane; larger ones reduce the 16-bit hash.
int hashstr(const char *s, int maxn, int hashs) {
    if (hashs > 256) return hashstr16(s, maxn) % hashs;
    unsigned h = 0;
    for (int k = 0; k < maxn && s[k] != '\0'; k++) h = T[byte_at(s, k) ^ h];
    return static_cast<int>(h % static_cast<unsigned>(hashs));
}
