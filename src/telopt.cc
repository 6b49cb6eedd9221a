// Offered telnet options: the driver's side of TTYPE (the MTTS cycle),
// NAWS, CHARSET (UTF-8 only), MSSP and GMCP above the negotiation that
// telnet.cc does.
//
// Everything here runs from the connection task, never from a descriptor
// callback, because the applies run LPC code.  What a client sends is
// untrusted: a report is checked whole before any of it reaches LPC, and
// a name that is too long or holds control bytes is dropped rather than
// cut or cleaned, so LPC never sees a value that the client did not send.
#include "telopt.h"

#include <cstring>
#include <strings.h>

#include "array.h"
#include "comm.h"
#include "interpret.h"
#include "interpret_call.h"
#include "lint.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"
#include "telnet.h"

namespace {

enum : int { TTYPE_IS = 0, TTYPE_SEND = 1 };
enum : int { CHARSET_REQUEST = 1, CHARSET_ACCEPTED = 2, CHARSET_REJECTED = 3 };
enum : int { MSSP_VAR = 1, MSSP_VAL = 2 };

// The object of the connection, or null once it has none.  Asked again
// after every call into LPC, which may have removed the user.
object *user_of(telnet_t *tp) {
    if (!(tp->t_flags & TF_ATTACH) || !tp->t_ip) return nullptr;
    object *ob = static_cast<interactive *>(tp->t_ip)->ob;
    return ob && !object_destructed(ob) ? ob : nullptr;
}

// Calls `fun` in the user with the arguments `push` puts on the stack;
// an error is reported and the machine reset, as for an input line.
template <class Push>
void user_apply(telnet_t *tp, const char *fun, int nargs, Push &&push) {
    object *ob = user_of(tp);
    if (!ob) return;
    command_giver = current_interactive = ob;
    eval_cost = 0;
    if (!with_error_context([&] {
            push();
            apply(fun, ob, nargs, 1);
        }))
        reset_machine();
    current_interactive = nullptr;
}

// Bytes a name may hold: printable ASCII without space.
bool name_bytes(const unsigned char *p, int len) {
    if (len <= 0) return false;
    for (int i = 0; i < len; i++)
        if (p[i] <= ' ' || p[i] >= 127) return false;
    return true;
}

void send_ttype_request(telnet_t *tp) {
    static const char send[1] = {TTYPE_SEND};
    telnet_subneg(tp, TELOPT_TTYPE, send, 1);
}

// ---------------------------------------------------------------------------
// MSSP

// A variable name: not empty, and none of the bytes that frame records.
bool mssp_text_ok(const char *s) {
    if (!*s) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++)
        if (*p == MSSP_VAR || *p == MSSP_VAL || *p == 255) return false;
    return true;
}

// The text of one MSSP value (a string or a number), or null.
const char *mssp_value_text(const svalue *v, char *num, size_t size) {
    if (v->type == T_STRING) return v->u.string;
    if (v->type == T_NUMBER) {
        snprintf(num, size, "%lld", static_cast<long long>(v->u.number));
        return num;
    }
    return nullptr;
}

// Appends one VAR/VAL record when all its text is plain and it fits.
void mssp_pair(char *buf, int *len, const char *name, const svalue *val) {
    char rec[TELOPT_MSSP_MAX];
    int n = 0;
    if (!mssp_text_ok(name)) return;
    int name_len = static_cast<int>(strlen(name));
    if (name_len + 1 > TELOPT_MSSP_MAX) return;
    rec[n++] = MSSP_VAR;
    memcpy(rec + n, name, name_len);
    n += name_len;
    int count = val->type == T_POINTER ? val->u.vec->size : 1;
    for (int i = 0; i < count; i++) {
        const svalue *item = val->type == T_POINTER ? &val->u.vec->item[i] : val;
        char num[24];
        const char *text = mssp_value_text(item, num, sizeof num);
        if (!text) return;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
            if (*p == MSSP_VAR || *p == MSSP_VAL || *p == 255) return;
        int text_len = static_cast<int>(strlen(text));
        if (n + 1 + text_len > TELOPT_MSSP_MAX) return;
        rec[n++] = MSSP_VAL;
        memcpy(rec + n, text, text_len);
        n += text_len;
    }
    if (count == 0 || *len + n > TELOPT_MSSP_MAX) return;
    memcpy(buf + *len, rec, n);
    *len += n;
}

// The master's variables, sent once MSSP is on.  A master without
// mssp_variables, or with a result that is no mapping, sends an empty
// table.
void send_mssp(telnet_t *tp) {
    static char buf[TELOPT_MSSP_MAX];
    int len = 0;
    if (master_ob && !object_destructed(master_ob)) {
        eval_cost = 0;
        if (!with_error_context([&] {
                svalue *r = apply("mssp_variables", master_ob, 0, 0);
                if (!r || r->type != T_MAPPING) return;
                mapping *m = r->u.map;
                vector *keys = map_domain(m);
                for (int i = 0; i < keys->size; i++) {
                    if (keys->item[i].type != T_STRING) continue;
                    const svalue *v = get_map_value(m, &keys->item[i]);
                    if (v) mssp_pair(buf, &len, keys->item[i].u.string, v);
                }
                free_vector(keys);
            }))
            reset_machine();
    }
    telnet_subneg(tp, TELOPT_MSSP, buf, len);
}

// ---------------------------------------------------------------------------
// Reports of the client

void on_naws(telnet_t *tp, const unsigned char *data, int len) {
    if (len != 4) return;
    int width = data[0] << 8 | data[1];
    int height = data[2] << 8 | data[3];
    tp->t_width = static_cast<uint16_t>(width);
    tp->t_height = static_cast<uint16_t>(height);
    // 0 means the client does not know; 1 is no width to wrap at.
    if (width >= 2) static_cast<interactive *>(tp->t_ip)->screen_width = static_cast<uint32_t>(width);
    user_apply(tp, "window_size", 2, [&] {
        push_number(width);
        push_number(height);
    });
}

// The MTTS cycle: up to three SEND requests, ended early when the client
// repeats its previous answer.  Answers past the third are ignored.
void on_ttype(telnet_t *tp, const unsigned char *data, int len) {
    if (len < 2 || data[0] != TTYPE_IS || tp->t_ttype_round >= 3) return;
    const unsigned char *name = data + 1;
    int name_len = len - 1;
    for (int i = 0; i < name_len; i++)
        if (name[i] < ' ' || name[i] >= 127) return;
    if (name_len > TELNET_TTYPE_MAX) return;
    if (static_cast<int>(strlen(tp->t_ttype_last)) == name_len && memcmp(tp->t_ttype_last, name, name_len) == 0) {
        tp->t_ttype_round = 3;
        return;
    }
    memcpy(tp->t_ttype_last, name, name_len);
    tp->t_ttype_last[name_len] = 0;
    int round = ++tp->t_ttype_round;
    if (round < 3) send_ttype_request(tp);
    user_apply(tp, "terminal_type", 2, [&] {
        push_mstring(make_mstring(tp->t_ttype_last));
        push_number(round);
    });
}

// A client's own CHARSET request: UTF-8 is accepted when listed.
bool lists_utf8(const unsigned char *data, int len) {
    if (len < 2) return false;
    unsigned char sep = data[0];
    int start = 1;
    for (int i = 1; i <= len; i++) {
        if (i == len || data[i] == sep) {
            if (i - start == 5 && strncasecmp(reinterpret_cast<const char *>(data + start), "UTF-8", 5) == 0)
                return true;
            start = i + 1;
        }
    }
    return false;
}

void on_charset(telnet_t *tp, const unsigned char *data, int len) {
    if (len < 1) return;
    const char *name = nullptr;
    switch (data[0]) {
    case CHARSET_ACCEPTED:
        if (len == 6 && strncasecmp(reinterpret_cast<const char *>(data + 1), "UTF-8", 5) == 0) name = "UTF-8";
        break;
    case CHARSET_REJECTED: name = ""; break;
    case CHARSET_REQUEST:
        if (lists_utf8(data + 1, len - 1)) {
            static const char ok[] = "\002UTF-8";
            telnet_subneg(tp, TELOPT_CHARSET, ok, sizeof ok - 1);
            name = "UTF-8";
        } else {
            static const char no[] = "\003";
            telnet_subneg(tp, TELOPT_CHARSET, no, 1);
            name = "";
        }
        break;
    }
    if (!name) return;
    user_apply(tp, "charset", 1, [&] { push_constant_string(name); });
}

void on_gmcp(telnet_t *tp, const unsigned char *data, int len) {
    int pkg, rest;
    if (!telopt_gmcp_split(data, len, &pkg, &rest)) return;
    user_apply(tp, "gmcp", 2, [&] {
        push_mstring(make_mstring_len(reinterpret_cast<const char *>(data), pkg));
        push_mstring(make_mstring_len(reinterpret_cast<const char *>(data + rest), len - rest));
    });
}

}  // namespace

// "Package.Name" or "Package.Name data": the package is a name, the data
// any bytes but NUL (LPC strings end at one).
bool telopt_gmcp_split(const unsigned char *data, int len, int *pkg_len, int *data_at) {
    int pkg = 0;
    while (pkg < len && data[pkg] != ' ') pkg++;
    if (!name_bytes(data, pkg) || memchr(data, 0, len)) return false;
    *pkg_len = pkg;
    *data_at = pkg < len ? pkg + 1 : len;
    return true;
}

void telopt_event(telnet_t *tp, interactive *ip, int kind, int option, const unsigned char *data, int len) {
    if (!ip) return;
    if (kind == TE_ENABLED) {
        switch (option) {
        case TELOPT_TTYPE:
            tp->t_ttype_round = 0;
            tp->t_ttype_last[0] = 0;
            send_ttype_request(tp);
            break;
        case TELOPT_CHARSET: {
            static const char request[] = "\001;UTF-8";
            telnet_subneg(tp, TELOPT_CHARSET, request, sizeof request - 1);
            break;
        }
        case TELOPT_MSSP: send_mssp(tp); break;
        }
        user_apply(tp, "telnet_option_enabled", 1, [&] { push_number(option); });
        return;
    }
    switch (option) {
    case TELOPT_NAWS: on_naws(tp, data, len); break;
    case TELOPT_TTYPE: on_ttype(tp, data, len); break;
    case TELOPT_CHARSET: on_charset(tp, data, len); break;
    case TELOPT_GMCP: on_gmcp(tp, data, len); break;
    }
}
