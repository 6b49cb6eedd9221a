// Descriptor multiplexer.
//
// The list keeps descriptors in attach order; the three fd_sets mirror the
// read, write and exception bits of every mask so that a pass only copies
// them.  Callbacks never detach a descriptor while the pass walks the
// list: one that wants a descriptor gone sets its close bit, and the pass
// runs the close callback of the first such descriptor after the walk,
// having rotated it to the tail so that the next one asking gets the next
// turn.  After a detach the registrations are compacted down to the lowest
// free numbers so that every descriptor fits in the 64-bit sets.
#include "ndesc.h"

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "main.h"

static ndesc_t *nd_head, *nd_tail;
static int nd_max_fd = -1;
static fd_set nd_rfds, nd_wfds, nd_xfds;
static ndesc_t *nd_ndesc[ND_MAX_FD];
static bool nd_do_gc;
// Descriptors whose close bit is set: a pass looks for one only when this
// is non-zero, and the walk over the callbacks ends once every descriptor
// that select reported has been seen, so a pass with few events does not
// walk the whole list three times.
static int nd_closing;

void nd_init() {
    nd_head = nd_tail = nullptr;
    nd_max_fd = -1;
    FD_ZERO(&nd_rfds);
    FD_ZERO(&nd_wfds);
    FD_ZERO(&nd_xfds);
    for (ndesc_t *&slot : nd_ndesc) slot = nullptr;
    nd_do_gc = false;
    nd_closing = 0;
}

int nd_count() {
    int n = 0;
    for (ndesc_t *nd = nd_head; nd; nd = nd->nd_next) n++;
    return n;
}

ndesc_t *nd_attach(int fd, nd_callback rfunc, nd_callback wfunc, nd_callback xfunc,
                   nd_callback cfunc, nd_callback sfunc, void *vp) {
    ndesc_t *nd = static_cast<ndesc_t *>(xalloc(sizeof(ndesc_t)));
    *nd = ndesc_t{fd, 0, rfunc, wfunc, xfunc, cfunc, sfunc, vp, nullptr, nd_tail};
    if (nd_tail)
        nd_tail->nd_next = nd;
    else
        nd_head = nd;
    nd_tail = nd;
    if (fd > nd_max_fd) nd_max_fd = fd;
    nd_ndesc[fd] = nd;
    return nd;
}

static void unlink_nd(ndesc_t *nd) {
    if (nd->nd_prev)
        nd->nd_prev->nd_next = nd->nd_next;
    else
        nd_head = nd->nd_next;
    if (nd->nd_next)
        nd->nd_next->nd_prev = nd->nd_prev;
    else
        nd_tail = nd->nd_prev;
    nd->nd_next = nd->nd_prev = nullptr;
}

static void clear_fd_bits(int fd) {
    FD_CLR(fd, &nd_rfds);
    FD_CLR(fd, &nd_wfds);
    FD_CLR(fd, &nd_xfds);
}

void nd_detach(ndesc_t *nd) {
    if (nd->nd_mask & ND_C) nd_closing--;
    unlink_nd(nd);
    nd_ndesc[nd->nd_fd] = nullptr;
    clear_fd_bits(nd->nd_fd);
    free(nd);
    nd_do_gc = true;
}

void nd_enable(ndesc_t *nd, int mask) {
    if ((mask & ND_C) && !(nd->nd_mask & ND_C)) nd_closing++;
    nd->nd_mask |= mask & 0xf;
    if (mask & ND_R) FD_SET(nd->nd_fd, &nd_rfds);
    if (mask & ND_W) FD_SET(nd->nd_fd, &nd_wfds);
    if (mask & ND_X) FD_SET(nd->nd_fd, &nd_xfds);
}

void nd_disable(ndesc_t *nd, int mask) {
    if ((mask & ND_C) && (nd->nd_mask & ND_C)) nd_closing--;
    nd->nd_mask &= ~mask;
    if (mask & ND_R) FD_CLR(nd->nd_fd, &nd_rfds);
    if (mask & ND_W) FD_CLR(nd->nd_fd, &nd_wfds);
    if (mask & ND_X) FD_CLR(nd->nd_fd, &nd_xfds);
}

// Moves registrations from the highest numbers down to the lowest free
// ones: dup gives the lowest free number.
static void nd_gc() {
    nd_do_gc = false;
    while (nd_max_fd >= 0) {
        if (!nd_ndesc[nd_max_fd]) {
            nd_max_fd--;
            continue;
        }
        int old_fd = nd_max_fd;
        int new_fd = dup(old_fd);
        if (new_fd < 0) return;
        if (new_fd >= old_fd) {
            close(new_fd);
            return;
        }
        ndesc_t *nd = nd_ndesc[old_fd];
        nd_ndesc[new_fd] = nd;
        nd_ndesc[old_fd] = nullptr;
        nd->nd_fd = new_fd;
        if (FD_ISSET(old_fd, &nd_rfds)) FD_SET(new_fd, &nd_rfds);
        if (FD_ISSET(old_fd, &nd_wfds)) FD_SET(new_fd, &nd_wfds);
        if (FD_ISSET(old_fd, &nd_xfds)) FD_SET(new_fd, &nd_xfds);
        clear_fd_bits(old_fd);
        close(old_fd);
    }
}

static ndesc_t *first_closing() {
    if (nd_closing == 0) return nullptr;
    for (ndesc_t *nd = nd_head; nd; nd = nd->nd_next)
        if (nd->nd_mask & ND_C) return nd;
    return nullptr;
}

// Makes `nd` the tail (the descriptors after it move to the front, in
// order) and runs its close callback.
static void rotate_and_close(ndesc_t *nd) {
    if (nd != nd_tail) {
        ndesc_t *after = nd->nd_next;
        // Cut after nd and put the part after it in front.
        nd->nd_next = nullptr;
        after->nd_prev = nullptr;
        nd_tail->nd_next = nd_head;
        nd_head->nd_prev = nd_tail;
        nd_head = after;
        nd_tail = nd;
    }
    if (nd->nd_cfunc)
        nd->nd_cfunc(nd, nd->nd_vp);
    else
        nd_disable(nd, ND_C);
}

void nd_select(struct timeval *tvp) {
    fd_set rfds = nd_rfds, wfds = nd_wfds, xfds = nd_xfds;
    struct timeval zero = {0, 0}, wait;
    struct timeval *timeout = nullptr;
    if (tvp) {
        wait = *tvp;
        timeout = &wait;
    }
    if (first_closing()) timeout = &zero;
    int ready = select(nd_max_fd + 1, &rfds, &wfds, &xfds, timeout);
    if (ready == -1) return;
    // `ready` counts the bits set in the three result sets.
    for (ndesc_t *nd = nd_head; nd && ready > 0; nd = nd->nd_next) {
        int fd = nd->nd_fd;
        bool x = FD_ISSET(fd, &xfds), w = FD_ISSET(fd, &wfds), r = FD_ISSET(fd, &rfds);
        ready -= x + w + r;
        if (x && (nd->nd_mask & ND_X)) nd->nd_xfunc(nd, nd->nd_vp);
        if (w && (nd->nd_mask & ND_W)) nd->nd_wfunc(nd, nd->nd_vp);
        if (r && (nd->nd_mask & ND_R)) nd->nd_rfunc(nd, nd->nd_vp);
    }
    if (ndesc_t *nd = first_closing()) rotate_and_close(nd);
    if (nd_do_gc) nd_gc();
}

static void close_loop() {
    while (ndesc_t *nd = first_closing()) {
        rotate_and_close(nd);
        if (nd_do_gc) nd_gc();
    }
}

void nd_shutdown() {
    close_loop();
    struct timeval zero = {0, 0};
    nd_select(&zero);
    close_loop();
    // A shutdown callback detaches its own descriptor: take the next one
    // before calling it.
    for (ndesc_t *nd = nd_head, *next; nd; nd = next) {
        next = nd->nd_next;
        if (nd->nd_sfunc) nd->nd_sfunc(nd, nd->nd_vp);
    }
    close_loop();
}
