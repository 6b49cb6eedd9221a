/*
 * A configurable object for the tests of environments and actions: a
 * label, the ids it answers to, whether it is living, and the actions it
 * hands out from init.  Meetings and action calls are noted in
 * obj/recorder as "init <label> for <giver>" and
 * "act <label> <verb>/<trigverb> <argument or ->".
 */
#define REC "obj/recorder"

static string label = "?";
static string *ids = ({ });
static mixed *verbs = ({ });  /* ({ verb, kind, result }), or ({ result }) for no verb */
static int no_enter, init_error;
static string *adjectives = ({ });
static mixed plurals;        /* 0: the driver makes them from the ids */
static int nested, vanish;   /* list-function misbehaviour for parse_command */
static object victim;        /* destructed when the lists are asked for */
static object init_victim;   /* destructed by init */

void setup(string l, string *i) { label = l; ids = i; }
string query_label() { return label; }
void set_verbs(mixed *v) { verbs = v; }
void set_no_enter(int n) { no_enter = n; }
int query_no_enter() { return no_enter; }
void live(int on) { if (on) enable_commands(); else disable_commands(); }
int id(string s) { return member_array(s, ids) >= 0; }
void move(mixed dest) { move_object(dest); }
int do_command(string c) { return command(c); }
void remove() { destruct(); }
object giver() { return this_player(); }
void name(string n) { set_living_name(n); }
void update() { update_actions(this_object()); }
void set_init_error(int e) { init_error = e; }
void set_adjectives(string *a) { adjectives = a; }
void set_plurals(mixed p) { plurals = p; }
void set_nested(int n) { nested = n; }
void set_vanish(int v) { vanish = v; }
void set_victim(object v) { victim = v; }
void set_init_victim(object v) { init_victim = v; }

/* The word lists of parse_command; each call is noted as "ids <label>". */
string *
parse_command_id_list()
{
    mixed inner;

    call_other(REC, "note", "ids " + label);
    /* 1: one parse of its own; 2: a parse that asks this object again. */
    if (nested == 1)
        parse_command("inner words", ({ }), "%w %s", inner, inner);
    if (nested == 2)
        parse_command("get " + label, ({ this_object() }), "'get' %o", inner);
    return ids;
}

mixed
parse_command_plural_id_list()
{
    if (victim)
        victim->remove();
    if (vanish)
        destruct();
    return plurals;
}

string *parse_command_adjectiv_id_list() { return adjectives; }

static string
name_of(object ob)
{
    return ob ? call_other(ob, "query_label") : "0";
}

/*
 * Result -1: leave for the void (taking the actions along) and decline;
 * -2: run the command "inner" as the giver, note the verbs seen after it
 * and take the command.
 */
int
act(int result, string arg)
{
    call_other(REC, "note", "act " + label + " " + query_verb() + "/" + query_trigverb() + " " +
               (arg ? arg : "-"));
    if (result == -1) {
        move_object("obj/world/void");
        return 0;
    }
    if (result == -2) {
        this_player()->do_command("inner");
        call_other(REC, "note", "after " + query_verb() + "/" + query_trigverb());
        return 1;
    }
    return result;
}

void
init()
{
    int i;

    call_other(REC, "note", "init " + label + " for " + name_of(this_player()));
    if (init_error)
        throw("init failed");
    if (init_victim)
        init_victim->remove();
    for (i = 0; i < sizeof(verbs); i++)
        if (sizeof(verbs[i]) == 1)
            add_action(&act(verbs[i][0]));
        else
            add_action(&act(verbs[i][2]), verbs[i][0], verbs[i][1]);
}
