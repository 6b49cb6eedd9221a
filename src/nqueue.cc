// Byte ring queues.
//
// The content is the nq_len bytes from nq_rptr onwards, wrapping at
// nq_size; a full queue has nq_rptr == nq_wptr like an empty one, which
// nq_len tells apart.  Transfers with the kernel work on the one contiguous
// stretch that starts at the relevant offset, so no call copies bytes
// around the wrap.
#include "nqueue.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "main.h"

nqueue_t *nq_alloc(int size) {
    nqueue_t *nq = static_cast<nqueue_t *>(xalloc(sizeof(nqueue_t) + size));
    nq->nq_size = static_cast<uint16_t>(size);
    nq_init(nq);
    return nq;
}

void nq_free(nqueue_t *nq) { free(nq); }

void nq_putn(nqueue_t *nq, const char *bytes, int len) {
    while (len > 0) {
        int stretch = nq->nq_size - nq->nq_wptr;
        if (stretch > len) stretch = len;
        memcpy(nq_wptr(nq), bytes, stretch);
        nq->nq_wptr = static_cast<uint16_t>((nq->nq_wptr + stretch) % nq->nq_size);
        nq->nq_len = static_cast<uint16_t>(nq->nq_len + stretch);
        bytes += stretch;
        len -= stretch;
    }
}

void nq_puts(nqueue_t *nq, const char *text) { nq_putn(nq, text, static_cast<int>(strlen(text))); }

long nq_recv(nqueue_t *nq, int fd, uint32_t *counter) {
    int stretch = nq->nq_wptr < nq->nq_rptr ? nq->nq_rptr - nq->nq_wptr : nq->nq_size - nq->nq_wptr;
    long n = recv(fd, nq_wptr(nq), stretch, 0);
    if (n > 0) {
        nq->nq_wptr = static_cast<uint16_t>((nq->nq_wptr + n) % nq->nq_size);
        nq->nq_len = static_cast<uint16_t>(nq->nq_len + n);
        if (counter) *counter += static_cast<uint32_t>(n);
    }
    return n;
}

long nq_send(nqueue_t *nq, int fd, uint32_t *counter) {
    long n = 0;
    while (!nq_empty(nq)) {
        int stretch = nq->nq_rptr < nq->nq_wptr ? nq->nq_wptr - nq->nq_rptr : nq->nq_size - nq->nq_rptr;
        if (stretch > nq->nq_len) stretch = nq->nq_len;
        n = send(fd, nq_rptr(nq), stretch, MSG_NOSIGNAL);
        if (n > 0) {
            nq->nq_rptr = static_cast<uint16_t>((nq->nq_rptr + n) % nq->nq_size);
            nq->nq_len = static_cast<uint16_t>(nq->nq_len - n);
            if (counter) *counter += static_cast<uint32_t>(n);
        }
        if (n < stretch) break;
    }
    return n;
}
