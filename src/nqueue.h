// Byte ring queues of fixed capacity: one allocation holds the header and
// the data bytes.  None of the operations allocate or check for an empty
// or full queue; callers test with nq_empty, nq_full or nq_avail first.
#ifndef NQUEUE_H
#define NQUEUE_H

#include <cstdint>

struct nqueue_t {
    uint16_t nq_size;  // capacity in bytes (1 to 65535)
    uint16_t nq_len;   // bytes stored
    uint16_t nq_rptr;  // offset of the next byte to read
    uint16_t nq_wptr;  // offset of the next byte to write
    // The data bytes follow the header in the same allocation.
};

inline unsigned char *nq_data(nqueue_t *nq) { return reinterpret_cast<unsigned char *>(nq + 1); }

nqueue_t *nq_alloc(int size);
void nq_free(nqueue_t *nq);
inline void nq_init(nqueue_t *nq) { nq->nq_len = nq->nq_rptr = nq->nq_wptr = 0; }

inline int nq_size(const nqueue_t *nq) { return nq->nq_size; }
inline int nq_len(const nqueue_t *nq) { return nq->nq_len; }
inline int nq_avail(const nqueue_t *nq) { return nq->nq_size - nq->nq_len; }
inline bool nq_empty(const nqueue_t *nq) { return nq->nq_len == 0; }
inline bool nq_full(const nqueue_t *nq) { return nq->nq_len == nq->nq_size; }
inline unsigned char *nq_rptr(nqueue_t *nq) { return nq_data(nq) + nq->nq_rptr; }
inline unsigned char *nq_wptr(nqueue_t *nq) { return nq_data(nq) + nq->nq_wptr; }

inline int nq_getc(nqueue_t *nq) {
    int c = nq_data(nq)[nq->nq_rptr];
    if (++nq->nq_rptr == nq->nq_size) nq->nq_rptr = 0;
    nq->nq_len--;
    return c;
}
inline void nq_ungetc(nqueue_t *nq, int c) {
    nq->nq_rptr = nq->nq_rptr == 0 ? nq->nq_size - 1 : nq->nq_rptr - 1;
    nq_data(nq)[nq->nq_rptr] = static_cast<unsigned char>(c);
    nq->nq_len++;
}
inline void nq_putc(nqueue_t *nq, int c) {
    nq_data(nq)[nq->nq_wptr] = static_cast<unsigned char>(c);
    if (++nq->nq_wptr == nq->nq_size) nq->nq_wptr = 0;
    nq->nq_len++;
}
inline void nq_unputc(nqueue_t *nq) {
    nq->nq_wptr = nq->nq_wptr == 0 ? nq->nq_size - 1 : nq->nq_wptr - 1;
    nq->nq_len--;
}

// The contiguous stretch of stored bytes at the read offset, and of free
// bytes at the write offset, for moving bytes in place; nq_consume and
// nq_produce then account for the bytes moved.
inline int nq_rstretch(const nqueue_t *nq) {
    int s = nq->nq_rptr < nq->nq_wptr ? nq->nq_wptr - nq->nq_rptr : nq->nq_size - nq->nq_rptr;
    return s > nq->nq_len ? nq->nq_len : s;
}
inline int nq_wstretch(const nqueue_t *nq) {
    if (nq->nq_len == nq->nq_size) return 0;
    return nq->nq_wptr < nq->nq_rptr ? nq->nq_rptr - nq->nq_wptr : nq->nq_size - nq->nq_wptr;
}
inline void nq_consume(nqueue_t *nq, int n) {
    nq->nq_rptr = static_cast<uint16_t>((nq->nq_rptr + n) % nq->nq_size);
    nq->nq_len = static_cast<uint16_t>(nq->nq_len - n);
}
inline void nq_produce(nqueue_t *nq, int n) {
    nq->nq_wptr = static_cast<uint16_t>((nq->nq_wptr + n) % nq->nq_size);
    nq->nq_len = static_cast<uint16_t>(nq->nq_len + n);
}

// Appends the characters of `text` (without its terminator), in as many
// contiguous pieces as the wrap needs; the caller makes sure they fit.
void nq_puts(nqueue_t *nq, const char *text);
// Appends `len` bytes; the caller makes sure they fit.
void nq_putn(nqueue_t *nq, const char *bytes, int len);
// One recv into the contiguous free stretch at the write offset; a positive
// count is added to the queue and to *counter.  The queue must not be full.
long nq_recv(nqueue_t *nq, int fd, uint32_t *counter);
// Sends from the read offset until the queue is empty or a send sends less
// than asked; returns the last send's result.
long nq_send(nqueue_t *nq, int fd, uint32_t *counter);

#endif
