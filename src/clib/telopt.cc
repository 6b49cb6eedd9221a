// The telnet-option routines of the simul_efun module
// ("secure/simul_efun.c"), bound only by a mudlib that declares them:
//   int telnet_offer(object user, int option)
//   int query_telnet_option(object user, int option)
//   int send_gmcp(object user, string package, string data)
//   int *query_window_size(object user)
// Each answers 0 for an object without a connection.
#include <cstring>

#include "array.h"
#include "clib/clib.h"
#include "comm.h"
#include "mstring.h"
#include "object.h"
#include "telnet.h"

namespace {

telnet_t *connection_of(const svalue *v) {
    if (v->type != T_OBJECT || object_destructed(v->u.ob) || !v->u.ob->interactive) return nullptr;
    interactive *ip = v->u.ob->interactive;
    return ip->do_close ? nullptr : ip->tp;
}

void telopt_offer(svalue *fp) {
    telnet_t *tp = connection_of(&fp[0]);
    int ok = tp && fp[1].type == T_NUMBER && fp[1].u.number >= 0 && fp[1].u.number < 256 &&
             telnet_offer(tp, static_cast<int>(fp[1].u.number));
    push_cfun_result(make_int(ok));
}

void telopt_query(svalue *fp) {
    telnet_t *tp = connection_of(&fp[0]);
    int on = tp && fp[1].type == T_NUMBER && fp[1].u.number >= 0 && fp[1].u.number < 256 &&
             telnet_option_on(tp, static_cast<int>(fp[1].u.number));
    push_cfun_result(make_int(on));
}

// The package must be a name (printable, no space); the data is sent as
// given after one space, or left out when empty.
void telopt_send_gmcp(svalue *fp) {
    telnet_t *tp = connection_of(&fp[0]);
    if (!tp || !telnet_option_on(tp, TELOPT_GMCP) || fp[1].type != T_STRING || !*fp[1].u.string ||
        (fp[2].type != T_STRING && fp[2].type != T_NUMBER)) {
        push_cfun_result(make_int(0));
        return;
    }
    const char *package = fp[1].u.string;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(package); *p; p++)
        if (*p <= ' ' || *p >= 127) {
            push_cfun_result(make_int(0));
            return;
        }
    const char *data = fp[2].type == T_STRING ? fp[2].u.string : "";
    size_t plen = strlen(package), dlen = strlen(data);
    if (plen + 1 + dlen > static_cast<size_t>(TELNET_OUTQ_SIZE)) {
        push_cfun_result(make_int(0));
        return;
    }
    static char msg[TELNET_OUTQ_SIZE + 1];
    memcpy(msg, package, plen);
    size_t len = plen;
    if (dlen) {
        msg[len++] = ' ';
        memcpy(msg + len, data, dlen);
        len += dlen;
    }
    push_cfun_result(make_int(telnet_subneg(tp, TELOPT_GMCP, msg, static_cast<int>(len))));
}

void telopt_window_size(svalue *fp) {
    telnet_t *tp = connection_of(&fp[0]);
    if (!tp || !telnet_option_on(tp, TELOPT_NAWS)) {
        push_cfun_result(make_int(0));
        return;
    }
    vector *v = allocate_array(2);
    v->item[0] = make_int(tp->t_width);
    v->item[1] = make_int(tp->t_height);
    push_cfun_result(make_vector_value(v));
}

func_info offer_info{"telnet_offer", telopt_offer};
func_info query_info{"query_telnet_option", telopt_query};
func_info send_gmcp_info{"send_gmcp", telopt_send_gmcp};
func_info window_size_info{"query_window_size", telopt_window_size};
func_info *funcs[] = {&offer_info, &query_info, &send_gmcp_info, &window_size_info, nullptr};
var_info *vars[] = {nullptr};

}  // namespace

interface telopt_interface{"secure/simul_efun.c", vars, funcs};
