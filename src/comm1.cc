// Interactive users.
//
// An interactive user is an object with a connection: `object.interactive`
// points at its record, which holds one reference to the object, and the
// record is listed in `all_players`.  The telnet layer owns the socket and
// its queues (telnet.cc) and calls in here with complete lines; LPC code
// only ever runs from tasks.
//
// During login the master owns the new connection while its `connect`
// runs; the connection then moves to the object `connect` returned and
// that object's `logon` is called.  Input lines go to the editor, a
// pending input_to or the command parser; the prompt follows through the
// object's `catch_tell`.
//
// Output for an object goes through its `catch_tell`, which the mudlib
// writes (usually calling the write_socket built-in); write_socket copies
// the text to a snoop log and a snooper, word-wraps it to the screen width
// and queues it on the connection.
#include "comm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array.h"
#include "backend.h"
#include "ed.h"
#include "hname.h"
#include "interpret.h"
#include "interpret_call.h"
#include "listeners.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "ndesc.h"
#include "net.h"
#include "object.h"
#include "actions.h"
#include "signals.h"
#include "simulate.h"
#include "sprintf.h"
#include "super_snoop.h"
#include "tcpsvc.h"
#include "telnet.h"

interactive *all_players[MAX_PLAYERS];
int num_player;

static const char default_prompt[] = "> ";

// ---------------------------------------------------------------------------
// Output

// Hands the formatted text to `ob`'s catch_tell, or to standard output
// when there is no live object to receive it.
static void deliver_message(object *ob, const char *fmt, va_list ap) {
    char buf[10000];
    vsnprintf(buf, sizeof buf, fmt, ap);
    if (!ob || object_destructed(ob)) {
        write_socket(buf, nullptr);
        return;
    }
    push_mstring(make_mstring(buf));
    apply("catch_tell", ob, 1, 1);
}

void add_message(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    deliver_message(command_giver, fmt, ap);
    va_end(ap);
}

void add_message2(object *ob, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    deliver_message(ob, fmt, ap);
    va_end(ap);
}

static void log_write(int fd, const char *text, size_t len) {
    ssize_t ignored = write(fd, text, len);
    (void)ignored;
}

// Word wrap into a fixed buffer.  A unit is one character and the
// characters above space after it, ending after a hyphen, so a space
// travels with the word behind it; a unit that would reach the width moves
// to a new line only when the column is past four fifths of the width.
static void wrap_output(interactive *ip, const char *text) {
    static char buf[8192];
    const uint32_t width = ip->screen_width;
    uint32_t col = ip->current_column;
    size_t len = 0;
    bool dropped = false;
    telnet_t *tp = ip->tp;
    auto fits = [&](size_t n) {
        if (len + n < sizeof buf) return true;
        dropped = true;
        return false;
    };
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p && !dropped) {
        if (*p == '\n') {
            if (!fits(1)) break;
            buf[len++] = '\n';
            buf[len] = 0;
            p++;
            col = 0;
            int blocked = telnet_output(tp, buf);
            len = 0;
            if (blocked) {
                ip->current_column = 0;
                return;
            }
            continue;
        }
        if (*p == '\t') {
            uint32_t next = (col / 8 + 1) * 8;
            p++;
            if (next >= width) {
                if (!fits(1)) break;
                buf[len++] = '\n';
                col = 0;
                while (*p == ' ' || *p == '\t') p++;
            } else {
                if (!fits(1)) break;
                buf[len++] = '\t';
                col = next;
            }
            continue;
        }
        const unsigned char *q = p + 1;
        while (*q > ' ' && q[-1] != '-') q++;
        uint32_t unit = static_cast<uint32_t>(q - p);
        if (col + unit >= width && col > width * 4 / 5) {
            if (!fits(1)) break;
            buf[len++] = '\n';
            col = 0;
            while (p < q && (*p == ' ' || *p == '\t')) p++;
            unit = static_cast<uint32_t>(q - p);
        }
        if (!fits(unit)) break;
        memcpy(buf + len, p, unit);
        len += unit;
        col += unit;
        p = q;
    }
    ip->current_column = col;
    buf[len] = 0;
    int blocked = len ? telnet_output(tp, buf) : 0;
    if (dropped && !blocked) telnet_output(tp, "*** Truncated! ***\n");
}

void write_socket(const char *text, object *ob) {
    interactive *ip = ob && !object_destructed(ob) ? ob->interactive : nullptr;
    if (!ip || ip->do_close || !ip->tp) {
        fputs(text, stdout);
        fflush(stdout);
        return;
    }
    if (ip->snoop_fd >= 0) log_write(ip->snoop_fd, text, strlen(text));
    if (ip->snoop_by) add_message2(ip->snoop_by->ob, "%%%s", text);
    // The snooper's catch_tell may have removed this user (and freed the
    // record) or moved the connection.
    if (ob->interactive != ip || !ip->tp) return;
    if (ip->screen_width == 0)
        telnet_output(ip->tp, text);
    else
        wrap_output(ip, text);
}

// ---------------------------------------------------------------------------
// Login

static int free_slot() {
    for (int i = 0; i < MAX_PLAYERS; i++)
        if (!all_players[i]) return i;
    return -1;
}

static int slot_of(const interactive *ip) {
    for (int i = 0; i < MAX_PLAYERS; i++)
        if (all_players[i] == ip) return i;
    return -1;
}

// Moves the connection record from `from` to `to` with its reference.
static void move_connection(interactive *ip, object *from, object *to, const char *add_reason,
                            const char *drop_reason) {
    to->flags |= O_ONCE_INTERACTIVE;
    from->flags &= ~O_ONCE_INTERACTIVE;
    to->interactive = ip;
    from->interactive = nullptr;
    ip->ob = to;
    add_ref(to, add_reason);
    free_object(from, drop_reason);
}

// The local port of the connection, which differs from the telnet port for
// one accepted on another listener; the telnet port when the socket
// cannot tell (no IP socket).
static int local_port(telnet_t *tp) {
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    memset(&local, 0, sizeof local);
    if (getsockname(telnet_fd(tp), reinterpret_cast<struct sockaddr *>(&local), &len) != 0) return port_number;
    int port = net_address_port(&local);
    return port ? port : port_number;
}

interactive *new_player(telnet_t *tp, const struct sockaddr_storage *addr) {
    int slot = free_slot();
    if (slot < 0 || !master_ob || object_destructed(master_ob)) {
        telnet_output(tp, "Kestrel is full. Come back later.\n");
        return nullptr;
    }
    command_giver = current_interactive = master_ob;
    interactive *ip = static_cast<interactive *>(xalloc(sizeof(interactive)));
    memset(ip, 0, sizeof *ip);
    ip->tp = tp;
    ip->ob = master_ob;
    ip->prompt = string_copy(default_prompt);
    ip->last_time = static_cast<int>(current_time);
    ip->snoop_fd = -1;
    ip->addr = *addr;
    ip->rport = net_address_port(addr);
    ip->lport = local_port(tp);
    master_ob->interactive = ip;
    master_ob->flags |= O_ONCE_INTERACTIVE;
    all_players[slot] = ip;
    num_player++;
    if (!no_ip_demon && hname) {
        char text[NET_ADDRESS_TEXT_MAX];
        hname_sendreq(hname, net_address_text(addr, text), static_cast<uint16_t>(ip->lport),
                      static_cast<uint16_t>(ip->rport));
    }
    add_ref(master_ob, "new_player");
    // An error in connect or logon must not leave a half-made user
    // behind: it is reported, and a connection that no object took over is
    // closed like a refused one.
    object *ob = nullptr;
    if (!with_error_context([&] {
            svalue *ret = apply_master_ob(M_CONNECT, 0);
            if (ret && ret->type == T_OBJECT && !object_destructed(ret->u.ob)) ob = ret->u.ob;
        })) {
        reset_machine();
        ob = nullptr;
    }
    // LPC code may have removed the connection meanwhile (the record is
    // then freed): only the slot table tells.  No other connection can be
    // accepted during this task, so the slot cannot hold a new record.
    if (all_players[slot] != ip) {
        current_interactive = nullptr;
        return nullptr;
    }
    if (ip->ob != master_ob) {
        // connect handed the connection on itself (exec).
        current_interactive = nullptr;
        return ip;
    }
    if (ob) {
        if (ob != master_ob) {
            if (ob->interactive) {
                // The object already has a connection: refuse this one.
                remove_interactive(ip, 0);
                return nullptr;
            }
            move_connection(ip, master_ob, ob, "new_player", "reconnect");
        }
        command_giver = current_interactive = ob;
        check_supersnoop(ob);
        if (!with_error_context([&] { logon(ob); })) reset_machine();
        current_interactive = nullptr;
        return all_players[slot] == ip ? ip : nullptr;
    }
    remove_interactive(ip, 0);
    current_interactive = nullptr;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Input

int set_call(object *ob, sentence *s, int noecho) {
    interactive *ip = ob && !object_destructed(ob) ? ob->interactive : nullptr;
    if (!ip || ip->input_to) {
        free_sentence(s);
        return 0;
    }
    ip->input_to = s;
    ip->noecho = noecho;
    if (noecho) telnet_enable_echo(ip->tp);
    return 1;
}

static void free_input_to(interactive *ip) {
    if (!ip->input_to) return;
    sentence *s = ip->input_to;
    ip->input_to = nullptr;
    free_sentence(s);
}

int call_function_interactive(interactive *ip, char *line) {
    if (!ip->input_to) return 0;
    closure *f = ip->input_to->funct;
    if (!legal_closure(f)) {
        free_input_to(ip);
        return 0;
    }
    // The value stack keeps the reference across the call, so an error in
    // the function releases it when the stack is unwound.
    add_count16(f->ref);
    free_input_to(ip);
    svalue fv;
    fv.type = T_FUNCTION;
    fv.string_type = 0;
    fv.u.func = f;
    if (value_stack_full()) {
        free_closure(f);
        stack_overflow_error();
    }
    *++sp = fv;
    push_mstring(make_mstring(line));
    current_object = f->funobj;
    call_var(1, f);
    pop_n_elems(2);
    return 1;
}

// Restores the registers that input processing runs with.
static void input_registers(object *ob) {
    current_object = nullptr;
    command_giver = current_interactive = previous_ob = ob;
}

// The copy of an input line for the snoop log and the snooper.
static void copy_input(interactive *ip, const char *line) {
    if (ip->snoop_fd >= 0) {
        log_write(ip->snoop_fd, line, strlen(line));
        log_write(ip->snoop_fd, "\n", 1);
    }
    if (ip->snoop_by) {
        object *snooper = ip->snoop_by->ob;
        if (!with_error_context([&] { add_message2(snooper, "%% %s\n", line); })) reset_machine();
    }
}

// The editor takes the line while the user has a session open.
static bool editor_input(interactive *ip, char *line) {
    if (!ip->ed_buffer) return false;
    ed_cmd(line);
    return true;
}

static void dispatch_line(interactive *ip, object *ob, char *line) {
    if (line[0] == '!' && ob->super) {
        parse_command(line + 1, ob);
    } else if (editor_input(ip, line)) {
    } else if (call_function_interactive(ip, line)) {
    } else {
        parse_command(line, ob);
    }
}

static void send_prompt(object *ob) {
    interactive *ip = ob->interactive;
    if (!ip || ip->input_to || object_destructed(ob) || !ip->prompt) return;
    // A copy: catch_tell may change the prompt while it runs.
    char *prompt = make_mstring(ip->prompt);
    if (!with_error_context([&] {
            push_mstring(prompt);
            apply("catch_tell", ob, 1, 1);
        }))
        reset_machine();
}

// Response times of the last commands, in milliseconds, filled round.
constexpr int NUM_RESPONSE_SLOTS = 20;
static int msecs_response[NUM_RESPONSE_SLOTS];
static int next_response_slot;

int get_msecs_response(int i) { return i >= 0 && i < NUM_RESPONSE_SLOTS ? msecs_response[i] : -1; }

static double wall_ms() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static void record_response(double started_ms) {
    double ms = wall_ms() - started_ms;
    msecs_response[next_response_slot] = ms < 1 ? 1 : ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    next_response_slot = (next_response_slot + 1) % NUM_RESPONSE_SLOTS;
}

void interactive_input(interactive *ip, char *line) {
    object *ob = ip->ob;
    double started_ms = wall_ms();
    ip->last_time = static_cast<int>(current_time);
    ip->current_column = 0;
    update_load_av();
    input_registers(ob);
    if (ip->noecho) {
        // Hidden input is neither logged nor shown to a snooper.
        ip->noecho = 0;
        telnet_disable_echo(ip->tp);
    } else {
        copy_input(ip, line);
    }
    if (!current_interactive || ob->interactive != ip) return;
    eval_cost = 0;
    input_registers(ob);
    if (s_flag) reset_mudstatus();
    int slot = slot_of(ip);
    if (!with_error_context([&] { dispatch_line(ip, ob, line); })) reset_machine();
    record_response(started_ms);
    if (s_flag) print_mudstatus(line, eval_cost, get_millitime(), get_processtime());
    // The prompt goes to whoever holds the connection now: an exec may have
    // handed it to another object, and a closed one has left its slot (no
    // record is made while the line runs, so the slot tells).
    object *owner = slot >= 0 && all_players[slot] == ip ? ip->ob : nullptr;
    if (!owner || object_destructed(owner) || owner->interactive != ip) {
        current_interactive = nullptr;
        return;
    }
    input_registers(owner);
    send_prompt(owner);
    current_interactive = nullptr;
}

// ---------------------------------------------------------------------------
// Unknown commands

void set_notify_fail_message(const char *text, int pri) {
    if (!command_giver || object_destructed(command_giver) || !command_giver->interactive) return;
    interactive *ip = command_giver->interactive;
    if (ip->default_err_message && pri == 0) return;
    if (ip->default_err_message) free_sstring(ip->default_err_message);
    ip->default_err_message = make_sstring(text);
}

void clear_notify() {
    if (!command_giver || object_destructed(command_giver) || !command_giver->interactive) return;
    interactive *ip = command_giver->interactive;
    if (ip->default_err_message) free_sstring(ip->default_err_message);
    ip->default_err_message = nullptr;
}

// Expands "@@call@@" pieces of a failure message; an error inside an
// expansion is caught here and the raw message is sent instead.  Returns a
// counted string owned by the caller, or null for the raw message.
static char *expand_fail_message(const char *msg) {
    char *expanded = nullptr;
    push_pop_error_context(1);
    catch_level++;
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        expanded = process_string(msg, 0);
    } catch (const error_unwind &) {
        expanded = nullptr;
        free_svalue(&catch_value);
        catch_value = const1;
    }
    catch_level--;
    push_pop_error_context(-1);
    return expanded;
}

void notify_no_command() {
    if (!command_giver || object_destructed(command_giver) || !command_giver->interactive) return;
    interactive *ip = command_giver->interactive;
    char *msg = ip->default_err_message;
    if (!msg) {
        add_message("What?\n");
        return;
    }
    ip->default_err_message = nullptr;
    object *user = command_giver;
    add_ref(user, "notify_no_command");
    char *expanded = expand_fail_message(msg);
    command_giver = user;
    if (!object_destructed(user)) add_message("%s", expanded ? expanded : msg);
    free_object(user, "notify_no_command");
    if (expanded) free_mstring(expanded);
    free_sstring(msg);
}

// ---------------------------------------------------------------------------
// Snooping

static void end_snoop(interactive *snooper) {
    if (!snooper || !snooper->snoop_on) return;
    snooper->snoop_on->snoop_by = nullptr;
    snooper->snoop_on = nullptr;
}

int set_snoop(object *me, object *you) {
    if (!me || object_destructed(me) || (you && object_destructed(you))) return 0;
    if (current_object != master_ob) {
        push_object(current_object);
        push_object(me);
        push_object(you);
        svalue *ret = apply_master_ob(M_VALID_SNOOP, 3);
        if (ret && !(ret->type == T_INTEGER && ret->u.number != 0)) return 0;
        if (object_destructed(me) || (you && object_destructed(you))) return 0;
    }
    interactive *mine = me->interactive;
    if (!you) {
        if (!mine) error("Could not find snooper to stop snoop on.\n");
        end_snoop(mine);
        return 1;
    }
    interactive *theirs = you->interactive;
    if (!mine || !theirs) return 0;
    for (interactive *i = theirs; i; i = i->snoop_on)
        if (i == mine) return 0;
    end_snoop(mine);
    end_snoop(theirs->snoop_by);
    mine->snoop_on = theirs;
    theirs->snoop_by = mine;
    return 1;
}

object *query_snoop(object *ob) {
    if (!ob || object_destructed(ob) || !ob->interactive || !ob->interactive->snoop_by) return nullptr;
    object *snooper = ob->interactive->snoop_by->ob;
    return object_destructed(snooper) ? nullptr : snooper;
}

// ---------------------------------------------------------------------------
// exec and disconnection

int replace_interactive(object *ob, object *obfrom, const char *name) {
    push_constant_string(name);
    push_object(ob);
    push_object(obfrom);
    svalue *ret = apply_master_ob(M_VALID_EXEC, 3);
    if (ret && !(ret->type == T_INTEGER && ret->u.number != 0)) return 0;
    if (ob && ob->interactive) error("Bad argument1 to exec(), was an interactive\n");
    if (!obfrom->interactive) error("Bad argument2 to exec(), was not an interactive\n");
    interactive *ip = obfrom->interactive;
    if (ob) {
        close_supersnoop(ip);
        move_connection(ip, obfrom, ob, "exec", "exec");
        if (current_interactive == obfrom) current_interactive = ob;
        check_supersnoop(ob);
    } else {
        remove_interactive(ip, 0);
    }
    if (command_giver == obfrom) command_giver = ob;
    return 1;
}

// Releases everything the record holds except the object's reference.
static void release_record(interactive *ip) {
    free_input_to(ip);
    if (ip->default_err_message) free_sstring(ip->default_err_message);
    free(ip->rname);
    free(ip->prompt);
    free(ip->trace_prefix);
    free(ip);
}

void remove_interactive(interactive *ip, int link_dead) {
    object *ob = ip ? ip->ob : nullptr;
    if (!ob || !ob->interactive) return;
    int slot = slot_of(ip);
    if (slot < 0) fatal("Could not find and remove player %s\n", ob->name);
    if (ip->closing) fatal("Double call to remove_interactive()\n");
    object *save = command_giver;
    command_giver = ob;
    if (ip->ed_buffer) {
        save_ed_buffer(true);
        // The master's applies of the save may have removed the connection.
        if (ob->interactive != ip || all_players[slot] != ip) {
            command_giver = save && !object_destructed(save) ? save : nullptr;
            return;
        }
    }
    ip->closing = 1;
    end_snoop(ip);
    end_snoop(ip->snoop_by);
    write_socket("Closing down.\n", ob);
    telnet_detach(ip->tp);
    ip->tp = nullptr;
    close_supersnoop(ip);
    num_player--;
    if (current_interactive == ob) current_interactive = nullptr;
    ob->interactive = nullptr;
    all_players[slot] = nullptr;
    release_record(ip);
    // The master's apply gets its own reference: ours may be the last.
    push_object(ob);
    push_number(link_dead);
    free_object(ob, "remove_interactive");
    apply_master_ob(M_REMOVE_INTERACTIVE, 2);
    command_giver = save && !object_destructed(save) ? save : nullptr;
}

// ---------------------------------------------------------------------------
// Queries

void set_prompt(const char *text) {
    if (!command_giver || object_destructed(command_giver) || !command_giver->interactive) return;
    interactive *ip = command_giver->interactive;
    free(ip->prompt);
    ip->prompt = string_copy(text ? text : default_prompt);
}

int query_idle(object *ob) {
    if (!ob->interactive) error("query_idle() of non-interactive object.\n");
    return static_cast<int>(current_time) - ob->interactive->last_time;
}

const char *query_ip_number(object *ob) {
    if (!ob || object_destructed(ob) || !ob->interactive) return nullptr;
    static char text[NET_ADDRESS_TEXT_MAX];
    return net_address_text(&ob->interactive->addr, text);
}

// The address-name cache, filled round-robin from the resolver's answers.
// Entries are keyed by family and address bytes, so that an IPv4 peer is
// found exactly as by its 32-bit address.
struct ipkey {
    int family;  // AF_INET or AF_INET6; 0 for none
    unsigned char bytes[16];
};

static bool same_key(const ipkey &a, const ipkey &b) {
    return a.family == b.family && memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// The key of a resolver's address text: dotted IPv4 as inet_addr reads
// it, else IPv6.
static ipkey key_of_text(const char *text) {
    ipkey k;
    memset(&k, 0, sizeof k);
    struct in6_addr six;
    if (strchr(text, ':') && inet_pton(AF_INET6, text, &six) == 1) {
        k.family = AF_INET6;
        memcpy(k.bytes, &six, 16);
        struct sockaddr_storage sa;
        memset(&sa, 0, sizeof sa);
        sa.ss_family = AF_INET6;
        memcpy(&reinterpret_cast<struct sockaddr_in6 *>(&sa)->sin6_addr, &six, 16);
        net_unmap_address(&sa);
        if (sa.ss_family == AF_INET) {
            k.family = AF_INET;
            memset(k.bytes, 0, sizeof k.bytes);
            memcpy(k.bytes, &reinterpret_cast<struct sockaddr_in *>(&sa)->sin_addr, 4);
        }
        return k;
    }
    in_addr_t a = inet_addr(text);
    k.family = AF_INET;
    memcpy(k.bytes, &a, 4);
    return k;
}

static ipkey key_of_peer(const struct sockaddr_storage *sa) {
    ipkey k;
    memset(&k, 0, sizeof k);
    if (sa->ss_family == AF_INET6) {
        k.family = AF_INET6;
        memcpy(k.bytes, &reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_addr, 16);
    } else {
        k.family = AF_INET;
        memcpy(k.bytes, &reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr, 4);
    }
    return k;
}

struct ipentry {
    ipkey addr;
    char *name;  // shared string
};
constexpr int IPSIZE = 200;
static ipentry iptable[IPSIZE];
static int ipcur;

void receive_hname(const char *addr, int lport, int rport, const char *ip_name, const char *rname) {
    ipkey a = key_of_text(addr);
    bool cached = false;
    for (const ipentry &e : iptable)
        if (e.name && same_key(e.addr, a)) cached = true;
    if (!cached) {
        if (iptable[ipcur].name) free_sstring(iptable[ipcur].name);
        iptable[ipcur].addr = a;
        iptable[ipcur].name = make_sstring(ip_name);
        ipcur = (ipcur + 1) % IPSIZE;
    }
    if (!rname) return;
    for (interactive *ip : all_players) {
        if (!ip || !same_key(key_of_peer(&ip->addr), a) || ip->lport != lport || ip->rport != rport) continue;
        free(ip->rname);
        ip->rname = string_copy(rname);
    }
}

void shutdown_hname() { hname = nullptr; }

const char *query_ip_name(object *ob) {
    if (!ob || object_destructed(ob) || !ob->interactive) return nullptr;
    ipkey a = key_of_peer(&ob->interactive->addr);
    for (const ipentry &e : iptable)
        if (e.name && same_key(e.addr, a)) return e.name;
    return query_ip_number(ob);
}

const char *query_host_name() {
    static char name[20];
    gethostname(name, sizeof name);
    name[sizeof name - 1] = 0;
    return name;
}

object *get_interactive_object(int i) {
    if (i >= num_player) fatal("Get interactive (%d) with only %d players!\n", i, num_player);
    int left = i;
    for (int slot = 0; slot < MAX_PLAYERS; slot++)
        if (all_players[slot] && left-- == 0) return all_players[slot]->ob;
    fatal("Get interactive: player %d not found! (num_players = %d)\n", i, num_player);
}


// ---------------------------------------------------------------------------
// Start-up and shutdown

void prepare_ipc() {
    nd_init();
    if (!no_ip_demon) hname_init(receive_hname, shutdown_hname);
    telnet_init(port_number);
    listeners_init();
    tcpsvc_init();
    // A peer that closes its socket must not end the process; send
    // reports EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
}

// Connections still attached at exit lose their records quietly (the
// shutdown sequence has run): nd_shutdown then sends what is queued and
// closes the sockets.
static void drop_all_players() {
    for (int slot = 0; slot < MAX_PLAYERS; slot++) {
        interactive *ip = all_players[slot];
        if (!ip) continue;
        all_players[slot] = nullptr;
        end_snoop(ip);
        end_snoop(ip->snoop_by);
        close_supersnoop(ip);
        telnet_detach(ip->tp);
        object *ob = ip->ob;
        ob->interactive = nullptr;
        num_player--;
        release_record(ip);
        free_object(ob, "remove_interactive");
    }
}

void ipc_remove() {
    printf("Shutting down ipc...\n");
    drop_all_players();
    hname_exit();
    nd_shutdown();
}
