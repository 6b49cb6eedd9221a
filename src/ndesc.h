// The descriptor multiplexer: every socket and pipe of the driver is
// registered as an ndesc with callbacks, and the main loop runs one select
// pass per loop pass.
#ifndef NDESC_H
#define NDESC_H

#include <sys/select.h>

struct timeval;
struct ndesc_t;

using nd_callback = void (*)(ndesc_t *nd, void *vp);

// Interest bits of nd_mask.
enum : int { ND_R = 1, ND_W = 2, ND_X = 4, ND_C = 8 };

// Descriptor numbers must stay below this: the size of the descriptor
// sets and of the slot table.  It is the system's select limit rather than
// 64 so that the 500-slot user table can really fill; callers refuse a
// descriptor that does not fit (nd_fd_fits) before attaching it.
constexpr int ND_MAX_FD = FD_SETSIZE;
inline bool nd_fd_fits(int fd) { return fd >= 0 && fd < ND_MAX_FD; }

struct ndesc_t {
    int nd_fd;
    int nd_mask;  // ND_R | ND_W | ND_X | ND_C
    nd_callback nd_rfunc;
    nd_callback nd_wfunc;
    nd_callback nd_xfunc;
    nd_callback nd_cfunc;  // called once the close bit is set
    nd_callback nd_sfunc;  // called by nd_shutdown; may be null
    void *nd_vp;           // the owner's record, passed to every callback
    ndesc_t *nd_next;
    ndesc_t *nd_prev;
};

void nd_init();
// Registers `fd` with an empty mask, at the tail of the list.
ndesc_t *nd_attach(int fd, nd_callback rfunc, nd_callback wfunc, nd_callback xfunc,
                   nd_callback cfunc, nd_callback sfunc, void *vp);
// Unregisters and frees the record; the owner closes the descriptor.
void nd_detach(ndesc_t *nd);
void nd_enable(ndesc_t *nd, int mask);
void nd_disable(ndesc_t *nd, int mask);
inline int nd_fd(const ndesc_t *nd) { return nd->nd_fd; }
inline void *nd_vp(const ndesc_t *nd) { return nd->nd_vp; }
// One multiplexing pass: waits at most *tvp (null: no limit) and runs the
// callbacks of the descriptors that became ready, then at most one close.
void nd_select(struct timeval *tvp);
// Closes everything in an orderly way at process exit.
void nd_shutdown();
// Number of registered descriptors (the status report and tests).
int nd_count();

#endif
