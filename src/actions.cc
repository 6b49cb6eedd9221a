// Environments, actions and commands.
//
// Objects sit in one another through `super`, `contains` and `next_inv`.
// A living object (O_ENABLE_COMMANDS) carries on `sent` the actions that
// objects near it registered with add_action from their `init`, newest
// first.  Every move takes back the actions that no longer apply and lets
// the mover and the objects of its new environment meet, which is where
// new actions are handed out.  A command line is matched against the
// acting object's actions; the first whose function returns non-zero
// takes it.
//
// Action functions run LPC code that may move, destruct or re-register
// anything, the list being walked included.  The parser therefore never
// keeps a pointer to a sentence across a call unless the sentence's
// release would tell it: every running parse registers the sentence it is
// calling in `running_parses`, and free_sentence clears that mark.
#include "actions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "array.h"
#include "comm.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "simulate.h"

int tot_alloc_sentence;
int tot_current_alloc_sentence;
char *last_verb;
char *trig_verb;

static char last_verb_buf[MAX_VERB_LENGTH + 1];

// A parse in progress: the sentence whose function it is calling, cleared
// when that sentence is released meanwhile.
struct running_parse {
    sentence *calling;
    running_parse *prev;
};
static running_parse *running_parses;

// ---------------------------------------------------------------------------
// Sentences

sentence *alloc_sentence(closure *funct, const char *verb, int kind) {
    sentence *s = static_cast<sentence *>(xalloc(sizeof(sentence)));
    add_count16(funct->ref);
    s->funct = funct;
    s->verb = verb ? make_sstring(verb) : nullptr;
    s->next = nullptr;
    s->short_verb = static_cast<uint16_t>(kind);
    tot_alloc_sentence++;
    tot_current_alloc_sentence++;
    return s;
}

void free_sentence(sentence *s) {
    for (running_parse *p = running_parses; p; p = p->prev)
        if (p->calling == s) p->calling = nullptr;
    free_closure(s->funct);
    if (s->verb) free_sstring(s->verb);
    free(s);
    tot_alloc_sentence--;
    tot_current_alloc_sentence--;
}

void free_all_sentences(object *ob) {
    while (sentence *s = ob->sent) {
        ob->sent = s->next;
        free_sentence(s);
    }
}

void remove_sent(object *ob, object *living) {
    for (sentence **link = &living->sent; *link;) {
        sentence *s = *link;
        if (s->funct->funobj != ob) {
            link = &s->next;
            continue;
        }
        if (d_flag & 0x8000) debug_message("--Unlinking sentence %s\n", s->verb ? s->verb : "");
        *link = s->next;
        free_sentence(s);
    }
}

static bool is_living(const object *ob) { return (ob->flags & O_ENABLE_COMMANDS) != 0; }

void remove_sent_from_environment(object *ob) {
    object *env = ob->super;
    if (!env) return;
    if (is_living(env)) remove_sent(ob, env);
    for (object *o = env->contains; o; o = o->next_inv)
        if (is_living(o)) remove_sent(ob, o);
}

// ---------------------------------------------------------------------------
// Living objects and actions

void enable_commands(int num) {
    object *ob = current_object;
    if (!ob || object_destructed(ob)) return;
    if (d_flag & 0x1000) debug_message("Enable commands %s (ref %u)\n", ob->name, ob->ref);
    if (num) {
        ob->flags |= O_ENABLE_COMMANDS;
        command_giver = ob;
    } else {
        ob->flags &= static_cast<uint16_t>(~O_ENABLE_COMMANDS);
        if (command_giver == ob) command_giver = nullptr;
    }
}

void add_action(closure *funct, const char *verb, int kind) {
    object *ob = current_object, *giver = command_giver;
    if (!ob || object_destructed(ob) || !giver || object_destructed(giver)) return;
    bool near = ob == giver || ob->super == giver || (ob->super && ob->super == giver->super) ||
                ob == giver->super;
    if (!near) error("add_action from object that was not present.\n");
    if (!legal_closure(funct)) error("add_action to function in destructed object.\n");
    sentence *s = alloc_sentence(funct, verb, kind);
    s->next = giver->sent;
    giver->sent = s;
}

// `a` meets `b`: a's encounter(b), or without one b's init with `a` as the
// command giver, so that b can hand its actions to a.
static void meet(object *a, object *b) {
    command_giver = a;
    push_object(b);
    if (!apply("encounter", a, 1, 1)) apply("init", b, 0, 1);
}

// Takes back the actions exchanged between `ob` and the objects of the
// environment it leaves, and unlinks it there.
static void leave_environment(object *ob, object *env) {
    if (is_living(ob)) remove_sent(env, ob);
    if (is_living(env)) remove_sent(ob, env);
    object **link = nullptr;
    for (object **l = &env->contains; *l; l = &(*l)->next_inv) {
        object *o = *l;
        if (o == ob) {
            link = l;
            continue;
        }
        if (is_living(o)) remove_sent(ob, o);
        if (is_living(ob)) remove_sent(o, ob);
    }
    if (!link) fatal("Failed to find object in super list\n");
    *link = ob->next_inv;
    ob->next_inv = nullptr;
    ob->super = nullptr;
}

// The meetings after `ob` entered `dest`.  Returns when `ob` leaves
// `dest` during them; errors for objects destructed at the wrong moment.
static void meet_new_neighbours(object *ob, object *dest) {
    if (is_living(ob)) {
        meet(ob, dest);
        if (object_destructed(dest) || ob->super != dest) return;
    }
    object *next;
    for (object *item = dest->contains; item; item = next) {
        next = item->next_inv;
        if (item == ob) continue;
        if (object_destructed(item)) error("An object was destructed at call of init()\n");
        if (is_living(item)) {
            meet(item, ob);
            if (ob->super != dest) return;
        }
        if (object_destructed(ob)) error("The object to be moved was destructed at call of init()\n");
        if (is_living(ob)) {
            meet(ob, item);
            if (ob->super != dest) return;
        }
    }
    if (object_destructed(dest)) error("The destination to move to was destructed at call of init()\n");
    if (is_living(dest)) meet(dest, ob);
}

void move_object(object *dest) {
    object *ob = current_object;
    if (!ob || object_destructed(ob)) return;
    for (object *p = dest; p; p = p->super)
        if (p == ob) error("Can't move object inside itself.\n");
    if (ob->shadowing) error("Can't move an object that is shadowing.\n");
    if (s_flag) num_move++;
    if (ob->super) leave_environment(ob, ob->super);
    ob->next_inv = dest->contains;
    dest->contains = ob;
    ob->super = dest;
    // An error in an init or encounter leaves the move done and skips the
    // remaining meetings; command_giver is then restored by the context
    // that catches it.
    object *save_command_giver = command_giver;
    meet_new_neighbours(ob, dest);
    command_giver = save_command_giver;
}

// Whether update_actions must stop after a meeting.
static bool update_interrupted(object *ob, object *env, object *next) {
    return object_destructed(ob) || ob->super != env || (env && object_destructed(env)) ||
           (next && object_destructed(next));
}

// Lets each living object of the list from `first` (except `ob`) meet
// `ob`; false when a meeting interrupted the procedure.
static bool living_meet(object *first, object *ob, object *env) {
    object *next;
    for (object *o = first; o; o = next) {
        next = o->next_inv;
        if (o == ob || !is_living(o)) continue;
        meet(o, ob);
        if (update_interrupted(ob, env, next)) return false;
    }
    return true;
}

void update_actions(object *ob) {
    if (!ob || object_destructed(ob)) return;
    object *env = ob->super;
    if (d_flag & 0xffff) debug_message("update_actions %s\n", ob->name);
    if (env) {
        if (is_living(env)) remove_sent(ob, env);
        for (object *o = env->contains; o; o = o->next_inv)
            if (o != ob && is_living(o)) remove_sent(ob, o);
    }
    for (object *o = ob->contains; o; o = o->next_inv)
        if (is_living(o)) remove_sent(ob, o);

    object *save_command_giver = command_giver;
    bool go_on = true;
    if (env && is_living(env)) {
        meet(env, ob);
        go_on = !update_interrupted(ob, env, nullptr);
    }
    if (go_on && env) go_on = living_meet(env->contains, ob, env);
    if (go_on) living_meet(ob->contains, ob, env);
    command_giver = save_command_giver;
}

// ---------------------------------------------------------------------------
// The command parser

static bool is_word_end(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// One parse's registration in running_parses, and the verb registers of
// an enclosing action call, given back when the parse ends in any way.
struct parse_scope {
    running_parse entry{nullptr, running_parses};
    char saved_verb[MAX_VERB_LENGTH + 1];
    bool had_verb = last_verb != nullptr;
    char *saved_trig = trig_verb;  // the enclosing call holds its reference
    char *held_trig = nullptr;     // this parse's reference to trig_verb
    parse_scope() {
        running_parses = &entry;
        if (had_verb) memcpy(saved_verb, last_verb_buf, sizeof saved_verb);
    }
    ~parse_scope() {
        running_parses = entry.prev;
        if (held_trig) free_sstring(held_trig);
        if (had_verb) {
            memcpy(last_verb_buf, saved_verb, sizeof saved_verb);
            last_verb = last_verb_buf;
        } else {
            last_verb = nullptr;
        }
        trig_verb = saved_trig;
    }
    parse_scope(const parse_scope &) = delete;
    parse_scope &operator=(const parse_scope &) = delete;
};

// Whether `s` takes `cmd`, whose first word is `word_len` long; the typed
// verb's length goes to *typed.
static bool verb_matches(const sentence *s, const char *cmd, size_t word_len, size_t *typed) {
    size_t len = strlen(s->verb);
    switch (s->short_verb) {
    case SENT_PLAIN:
        *typed = word_len;
        return len == word_len && memcmp(s->verb, cmd, len) == 0;
    case SENT_SHORT_VERB:
        *typed = word_len;
        return strncmp(cmd, s->verb, len) == 0;
    case SENT_NO_SPACE:
        *typed = len;
        return strncmp(cmd, s->verb, len) == 0;
    default:
        return false;
    }
}

// Calls the action `s` for the command `cmd` whose typed verb is `typed`
// characters long.  Returns true when the action took the command.
static bool call_action(parse_scope &scope, sentence *s, object *giver, const char *cmd, size_t typed) {
    size_t kept = typed < MAX_VERB_LENGTH ? typed : MAX_VERB_LENGTH;
    memcpy(last_verb_buf, cmd, kept);
    last_verb_buf[kept] = '\0';
    last_verb = last_verb_buf;
    // The verb stays referenced while the call runs: the sentence may be
    // released meanwhile.
    reference_sstring(s->verb);
    scope.held_trig = trig_verb = s->verb;
    command_giver = giver;
    object *save_current = current_object;
    if (!current_object) current_object = s->funct->funobj;

    const char *rest = cmd + typed;
    while (*rest && is_word_end(*rest)) rest++;
    int num_arg = 0;
    if (*rest) {
        push_mstring(make_mstring(rest));
        num_arg = 1;
    }
    scope.entry.calling = s;
    bool called = call_var(num_arg, s->funct) != 0;

    free_sstring(scope.held_trig);
    scope.held_trig = trig_verb = nullptr;
    last_verb = nullptr;
    current_object = save_current;
    if (!called) error("Call of function failed\n");
    bool took = !(sp->type == T_INTEGER && sp->u.number == 0);
    pop_stack();
    return took;
}

// The command after the master's modify_command; false when the master
// declared it done.
static bool modified_command(std::string &cmd) {
    if (master_apply_missing(M_MODIFY_COMMAND)) return true;
    push_mstring(make_mstring(cmd.c_str()));
    push_object(command_giver);
    svalue *r = apply_master_ob(M_MODIFY_COMMAND, 2);
    if (!r) return true;
    if (r->type != T_STRING) return false;
    cmd = r->u.string;
    return true;
}

int player_parser(const char *line) {
    const char *start = line;
    while (*start == ' ') start++;
    size_t len = strlen(start);
    while (len > 0 && start[len - 1] == ' ') len--;
    if (len == 0) return 0;
    std::string cmd(start, len);
    if (!modified_command(cmd)) return 1;

    object *giver = command_giver;
    if (cmd.empty() || !giver || object_destructed(giver)) return 1;
    size_t word_len = 0;
    while (word_len < cmd.size() && !is_word_end(cmd[word_len])) word_len++;
    clear_notify();

    parse_scope scope;
    for (sentence *s = giver->sent; s;) {
        if (!s->verb) error("An 'action' did something, but returned 0 or had an undefined verb.\n");
        size_t typed;
        if (!verb_matches(s, cmd.c_str(), word_len, &typed)) {
            s = s->next;
            continue;
        }
        if (call_action(scope, s, giver, cmd.c_str(), typed)) return 1;
        // A declining action that is gone ends the search; one that is
        // still there hands on to the next.
        if (!scope.entry.calling) break;
        scope.entry.calling = nullptr;
        s = s->next;
    }
    notify_no_command();
    return 0;
}

int parse_command(const char *line, object *ob) {
    struct restore_giver {
        object *saved = command_giver;
        ~restore_giver() { command_giver = saved; }
    } restore;
    command_giver = ob;
    return player_parser(line);
}

int64_t command_for_object(const char *text, object *ob) {
    if (strlen(text) >= MAX_COMMAND_LENGTH) error("Too long command.\n");
    if (!ob) ob = current_object;
    if (!ob || object_destructed(ob)) return 0;
    int64_t cost_before = eval_cost;
    if (!parse_command(text, ob)) return 0;
    return 1000 + (eval_cost - cost_before);
}

vector *get_local_commands(object *ob) {
    int n = 0;
    for (sentence *s = ob->sent; s; s = s->next) n++;
    vector *v = allocate_array(n);
    int i = 0;
    for (sentence *s = ob->sent; s; s = s->next, i++) {
        vector *e = allocate_array(4);
        if (s->verb) {
            reference_sstring(s->verb);
            e->item[0] = make_string_value(s->verb, STRING_SSTRING);
        }
        e->item[1] = make_int(s->short_verb);
        object *definer = s->funct->funobj;
        if (definer && !object_destructed(definer)) {
            add_ref(definer, "commands");
            e->item[2] = make_object_value(definer);
        }
        e->item[3] = make_string_value(make_mstring(getclosurename(s->funct)), STRING_MSTRING);
        v->item[i] = make_vector_value(e);
    }
    return v;
}

// ---------------------------------------------------------------------------
// present

// Splits a trailing " <digits>" off `name` (when something comes before
// the blank) and returns the number, or 1 when there is none.  A number
// too large for any inventory saturates.
static int64_t split_ordinal(std::string &name) {
    size_t blank = name.rfind(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 == name.size()) return 1;
    int64_t n = 0;
    for (size_t i = blank + 1; i < name.size(); i++) {
        char c = name[i];
        if (c < '0' || c > '9') return 1;
        if (n < INT32_MAX) n = n * 10 + (c - '0');
    }
    name.resize(blank);
    return n;
}

object *object_present2(const char *name, object *first) {
    std::string wanted = name;
    int64_t count = split_ordinal(wanted);
    for (object *o = first; o; o = o->next_inv) {
        push_mstring(make_mstring(wanted.c_str()));
        svalue *r = apply("id", o, 1, 1);
        if (object_destructed(o)) return nullptr;
        if (!r || (r->type == T_INTEGER && r->u.number == 0)) continue;
        if (--count == 0) return o;
    }
    return nullptr;
}

object *object_present(const svalue *what, const svalue *where) {
    int nwhere;
    const svalue *places;
    if (where->type == T_OBJECT) {
        places = where;
        nwhere = 1;
    } else if (where->type == T_ARRAY) {
        places = where->u.vec->item;
        nwhere = where->u.vec->size;
    } else {
        error("Strange type %d in object_present.\n", where->type);
    }
    if (what->type == T_OBJECT) {
        object *ob = what->u.ob;
        if (object_destructed(ob)) return nullptr;
        for (int i = 0; i < nwhere; i++)
            if (places[i].type == T_OBJECT && ob->super == places[i].u.ob) return ob;
        return nullptr;
    }
    if (what->type != T_STRING) return nullptr;
    // The id calls may change the array's elements (the stack keeps the
    // array itself alive), so each one is checked when it is reached.
    std::string name = what->u.string;
    for (int i = 0; i < nwhere; i++) {
        if (places[i].type != T_OBJECT || object_destructed(places[i].u.ob)) continue;
        if (object *found = object_present2(name.c_str(), places[i].u.ob->contains)) return found;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Built-ins
//
// Each handler replaces its arguments on the stack by one result; the
// dispatch loop has checked the first two against the declared types.

static svalue object_result(object *ob) {
    if (!ob || object_destructed(ob)) return make_int(0);
    add_ref(ob, "push_object");
    return make_object_value(ob);
}

static object *live_object(const svalue *v) {
    return v->type == T_OBJECT && !object_destructed(v->u.ob) ? v->u.ob : nullptr;
}

void f_add_action(int num_arg) {
    svalue *args = sp - num_arg + 1;
    const char *verb = num_arg >= 2 && args[1].type == T_STRING ? args[1].u.string : nullptr;
    int kind = 0;
    if (num_arg >= 3 && !(args[2].type == T_INTEGER && args[2].u.number == 0))
        kind = args[2].type == T_INTEGER && args[2].u.number == 2 ? SENT_NO_SPACE : SENT_SHORT_VERB;
    object *ob = current_object;
    if (args[0].type == T_FUNCTION) {
        add_action(args[0].u.func, verb, kind);
    } else if (ob && !object_destructed(ob)) {
        // The obsolete form: a function name of the current object.
        if (!(ob->flags & O_OBSOLETE_WARNED)) warnobsolete(ob, "string function in add_action");
        closure *f = alloc_objclosurestr(FUN_OBJECT, args[0].u.string, ob, "add_action", 0);
        if (!f) {
            fprintf(stderr, "add_action failed: %s(verb=%s) in %s\n", args[0].u.string, verb ? verb : "",
                    ob->name);
        } else {
            // Released even when add_action raises an error.
            struct owned_closure {
                closure *f;
                ~owned_closure() { free_closure(f); }
            } hold{f};
            add_action(f, verb, kind);
        }
    }
    return_value(num_arg, make_int(0));
}

void f_all_inventory(int num_arg) {
    object *ob = live_object(sp);
    return_value(num_arg, make_vector_value(ob ? all_inventory(ob) : allocate_array(0)));
}

void f_deep_inventory(int num_arg) {
    object *ob = live_object(sp);
    return_value(num_arg, make_vector_value(ob ? deep_inventory(ob, 0) : allocate_array(0)));
}

void f_command(int num_arg) {
    int64_t r = command_for_object(sp->u.string, current_object);
    return_value(num_arg, make_int(r));
}

void f_commands(int num_arg) {
    object *ob = live_object(sp);
    return_value(num_arg, make_vector_value(ob ? get_local_commands(ob) : allocate_array(0)));
}

void f_enable_commands(int num_arg) {
    enable_commands(1);
    return_value(num_arg, make_int(0));
}

void f_disable_commands(int num_arg) {
    enable_commands(0);
    return_value(num_arg, make_int(0));
}

void f_environment(int num_arg) {
    object *ob = live_object(sp);
    return_value(num_arg, object_result(ob ? ob->super : nullptr));
}

void f_living(int num_arg) {
    object *ob = live_object(sp);
    return_value(num_arg, make_int(ob && is_living(ob)));
}

void f_move_object(int num_arg) {
    object *dest = sp->type == T_OBJECT ? live_object(sp) : find_object(sp->u.string);
    if (!dest) {
        if (sp->type == T_STRING) error("move_object(): destination %s not found.\n", sp->u.string);
        error("move_object(): destination is destructed.\n");
    }
    if (!master_apply_missing(M_VALID_MOVE)) {
        push_object(current_object);
        push_object(dest);
        svalue *ok = apply_master_ob(M_VALID_MOVE, 2);
        if (ok && !(ok->type == T_INTEGER && ok->u.number != 0)) {
            return_value(num_arg, make_int(0));
            return;
        }
        // The master may have destructed the destination meanwhile; an
        // object inside a destructed one would never be released.
        if (object_destructed(dest)) error("move_object(): destination is destructed.\n");
    }
    move_object(dest);
    return_value(num_arg, make_int(0));
}

void f_notify_fail(int num_arg) {
    svalue *args = sp - num_arg + 1;
    int pri = num_arg >= 2 ? static_cast<int>(args[1].type == T_INTEGER && args[1].u.number != 0) : 1;
    if (args[0].type == T_STRING) set_notify_fail_message(args[0].u.string, pri);
    return_value(num_arg, make_int(0));
}

void f_present(int num_arg) {
    object *found = object_present(sp - 1, sp);
    return_value(num_arg, object_result(found));
}

void f_query_verb(int num_arg) {
    svalue v = last_verb ? make_string_value(make_mstring(last_verb), STRING_MSTRING) : make_int(0);
    return_value(num_arg, v);
}

void f_query_trigverb(int num_arg) {
    svalue v = make_int(0);
    if (trig_verb) {
        reference_sstring(trig_verb);
        v = make_string_value(trig_verb, STRING_SSTRING);
    }
    return_value(num_arg, v);
}

void f_update_actions(int num_arg) {
    // The argument is declared but, as the built-in always did, the
    // current object's actions are the ones recomputed.
    update_actions(current_object);
    return_value(num_arg, make_int(0));
}

// ---------------------------------------------------------------------------
// Living names

void f_set_living_name(int num_arg) {
    if (current_object) set_living_name(current_object, sp->u.string);
    return_value(num_arg, make_int(0));
}

void f_query_living_name(int num_arg) {
    object *ob = live_object(sp);
    svalue v = make_int(0);
    if (ob && ob->living_name) {
        reference_sstring(ob->living_name);
        v = make_string_value(ob->living_name, STRING_SSTRING);
    }
    return_value(num_arg, v);
}

void f_find_living(int num_arg) {
    svalue *args = sp - num_arg + 1;
    bool all = num_arg >= 2 && !(args[1].type == T_INTEGER && args[1].u.number == 0);
    const char *name = args[0].u.string;
    svalue v = all ? make_vector_value(find_living_objects(name)) : object_result(find_living_object(name));
    return_value(num_arg, v);
}

// First the users, in the order of the user table, then a living object
// of that name that once had a connection.
void f_find_player(int num_arg) {
    const char *name = sp->u.string;
    object *found = nullptr;
    vector *all = users();
    for (int i = 0; i < all->size && !found; i++) {
        object *u = all->item[i].type == T_OBJECT ? all->item[i].u.ob : nullptr;
        if (u && !object_destructed(u) && u->living_name && strcmp(u->living_name, name) == 0) found = u;
    }
    if (!found) {
        object *ob = find_living_object(name);
        if (ob && (ob->flags & O_ONCE_INTERACTIVE)) found = ob;
    }
    svalue result = object_result(found);
    free_vector(all);
    return_value(num_arg, result);
}
