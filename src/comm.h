// Interactive users: the per-connection user record, login through the
// master, input lines, output to users and to the command giver, snooping,
// exec, disconnection, and the network set-up and removal.
//
// Editor sessions (ed.h) hang off the record; while one is open the
// user's input lines go to the editor.
#ifndef COMM_H
#define COMM_H

#include <sys/socket.h>

#include <cstdint>

struct object;
struct sentence;
struct telnet_t;
struct ed_buffer;
struct vector;

constexpr int MAX_PLAYERS = 500;

struct interactive {
    telnet_t *tp;           // the connection
    object *ob;             // the object owning the connection (a reference)
    sentence *input_to;     // pending input_to request, or null
    struct sockaddr_storage addr;  // the peer: IPv4, or IPv6 when listening there
    char *prompt;           // owned copy; "> " initially
    int closing;            // set while the record is being removed
    int do_close;           // output goes to standard output instead
    interactive *snoop_on;  // the user this one snoops
    interactive *snoop_by;  // the user snooping this one
    int noecho;             // the pending input_to asked for hidden input
    int last_time;          // clock of the last input line
    char *default_err_message;  // notify_fail text (shared string), or null
    int trace_level;
    char *trace_prefix;
    ::ed_buffer *ed_buffer;  // editor session, or null
    char *rname;           // ident user name (owned copy), or null
    int lport;
    int rport;
    int snoop_fd;  // snoop log descriptor, -1 when none
    uint32_t screen_width;  // 0: no wrapping
    uint32_t current_column;
};

extern interactive *all_players[MAX_PLAYERS];
extern int num_player;

// Output.  write_socket sends `text` to the connection of `ob`; with no
// object, a destructed one, one without a connection or one marked
// do_close, the text goes to standard output.
void write_socket(const char *text, object *ob);
// Formats a message (at most 10000 bytes, longer text is cut) for the
// command giver: its catch_tell receives it, or, without a command giver,
// standard output.  add_message2 does the same for `ob`.
void add_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void add_message2(object *ob, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Called by the telnet layer: a new connection (null when it is refused),
// one input line, and the loss of the peer (remove_interactive with 1).
interactive *new_player(telnet_t *tp, const struct sockaddr_storage *addr);
void interactive_input(interactive *ip, char *line);
// Milliseconds the i-th of the last 20 commands took (0 while unused), or
// -1 outside 0..19.
int get_msecs_response(int i);
void remove_interactive(interactive *ip, int link_dead);

// Moves the connection of `obfrom` to `ob` (null: closes it); `name` is
// the program that asked.  1 on success, 0 when the master refused.
int replace_interactive(object *ob, object *obfrom, const char *name);
int set_snoop(object *me, object *you);
object *query_snoop(object *ob);

// Stores a pending input_to on `ob`, taking over `s`: 0 (and `s` freed)
// when `ob` is not interactive or already has one.
int set_call(object *ob, sentence *s, int noecho);
// Hands `line` to the pending input_to; 0 when there is none to call.
int call_function_interactive(interactive *ip, char *line);

// The failure message of unknown commands.
void set_notify_fail_message(const char *text, int pri);
void clear_notify();
void notify_no_command();

void set_prompt(const char *text);
int query_idle(object *ob);
const char *query_ip_number(object *ob);
const char *query_ip_name(object *ob);
const char *query_host_name();
object *get_interactive_object(int i);

// The resolver's answers (hname.cc calls these).
void receive_hname(const char *addr, int lport, int rport, const char *ip_name, const char *rname);
void shutdown_hname();

// Start-up of the network: descriptor multiplexer, resolver, listeners;
// SIGPIPE is ignored from then on.
void prepare_ipc();
// Prints "Shutting down ipc..." and closes every descriptor.
void ipc_remove();

#endif
