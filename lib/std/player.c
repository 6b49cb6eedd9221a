/*
 * The player object: one per connected character.  The login object
 * makes it, hands it the name and the password hash and moves the
 * connection to it.  It holds the commands everyone has, and the
 * builders' commands for the characters the master ranks as builders.
 *
 * The save file data/players/<name>.o keeps the password hash, the room
 * and the things carried; only this object (and the login object, which
 * reads the hash) may read or write it.
 */

static int cmd_look(string arg);
static int cmd_examine(string arg);
static int bad_word(string word);

#define START_ROOM "room/square"
/* Carried things are restored at depth 0, so depths 0 to 4 are rebuilt, five levels in all.
   Anything nested deeper stays in the saved data but is not cloned. */
#define MAX_NESTING 4

/* The variables without static are what save_object writes and restore_object reads back. The
   static ones last as long as the object does. */
string name, password, room;
/* A snapshot, not a live list: save_me rebuilds it from the inventory before each save, and
   enter_world turns it back into objects and clears it. */
mixed *carried;
int created, ed_setup;
/* Kept without a leading slash, as full_path returns it, so the root directory is the empty
   string. */
static string cwd;
/* Set once this character has begun to go. connection_lost then returns at once instead of saving
   and announcing the departure a second time. */
static int leaving;

static mapping commands = ([
    "look": "cmd_look", "l": "cmd_look", "examine": "cmd_examine", "exa": "cmd_examine",
    "get": "cmd_get", "take": "cmd_get", "drop": "cmd_drop", "put": "cmd_put",
    "give": "cmd_give", "inventory": "cmd_inventory", "i": "cmd_inventory",
    "say": "cmd_say", "tell": "cmd_tell", "emote": "cmd_emote", "who": "cmd_who",
    "help": "cmd_help", "quit": "cmd_quit", "password": "cmd_password" ]);

static mapping builder_commands = ([
    "update": "cmd_update", "clone": "cmd_clone", "goto": "cmd_goto",
    "dest": "cmd_dest", "ed": "cmd_ed", "cat": "cmd_cat", "ls": "cmd_ls",
    "cd": "cmd_cd", "pwd": "cmd_pwd" ]);

static mapping admin_commands = ([ "promote": "cmd_promote", "demote": "cmd_demote",
                                   "shutdown": "cmd_shutdown" ]);

/* ------------------------------------------------------------ basics */

void
catch_tell(string text)
{
    write_socket(text);
}

string query_real_name() { return name; }
string query_name() { return capitalize(name); }
string short() { return capitalize(name); }
string long() { return capitalize(name) + " is a traveller in Lanternfall.\n"; }
int id(string word) { return word == name; }
/* parse_command asks for these words, which lets find_things pick out a player by name, as
   cmd_give needs. */
string *parse_command_id_list() { return ({ name }); }
string query_cwd() { return cwd; }
/* Makes cmd_get refuse to pick a player up. */
int query_fixed() { return 1; }

/* Asked of the master each time and not stored here. The command tables are handed out once, in
   enter_world, which is why promote_to tells a new builder to log in again. */
static int
rank()
{
    return call_other("secure/master", "query_rank", name);
}

static int
from_login()
{
    /* The prefix is 14 characters long, hence 0..13. The "#" in it means that a clone of the login
       object passes and its master copy does not. A local call leaves previous_object() alone, so
       this sees the caller of the public function that asked. */
    return file_name(previous_object())[0..13] == "/secure/login#";
}

/* The login object sets the name and hash; a saved character is restored. */
void
set_up(string who, string hash)
{
    /* A name that is already set marks a character in use, so a second call changes nothing. */
    if (!from_login() || name)
        return;
    name = who;
    restore_object("data/players/" + who);
    /* restore_object may have replaced every saved variable, name and password among them. Both
       are therefore set again from the arguments, and the login object's hash wins over the one in
       the file. */
    name = who;
    password = hash;
    /* Still 0 when there was no save file to restore, which is the case of a new character. */
    if (!created)
        created = time();
    cwd = "home/" + name;
}

/* ------------------------------------------------------- save, restore */

static mixed *
save_things(object where)
{
    /* Each entry is a pair of file and contents. A chest holding an apple gives ({ "obj/chest", ({
       ({ "obj/apple", ({ }) }) }) }): the container's own query_save_data adds the inner entries,
       so this loop handles the top level alone. Objects without that function are left out of the
       save. */
    object *inv = all_inventory(where);
    mixed *data = ({ });
    int i;

    for (i = 0; i < sizeof(inv); i++)
        if (function_exists("query_save_data", inv[i]))
            data += ({ call_other(inv[i], "query_save_data") });
    return data;
}

void
save_me()
{
    /* Before set_up there is no name, and so no file to write to. */
    if (!name)
        return;
    carried = save_things(this_object());
    /* The leading slash is cut off, "/room/square" becoming "room/square". Without an environment
       the room of the last save is kept. */
    if (environment())
        room = file_name(environment())[1..];
    save_object("data/players/" + name);
}

/* Clones saved things into where; a file that fails to load is skipped. */
static void
restore_things(mixed *data, object where, int depth)
{
    int i;
    object ob;

    /* Contents that are not an array end the descent here, as does nesting past the limit. */
    if (!pointerp(data) || depth > MAX_NESTING)
        return;
    for (i = 0; i < sizeof(data); i++) {
        /* Entries that do not have the shape save_things writes are passed over one by one, so a
           damaged entry does not cost the player the rest. */
        if (!pointerp(data[i]) || sizeof(data[i]) != 2 || !stringp(data[i][0]))
            continue;
        if (catch(ob = clone_object(data[i][0])) || !ob)
            continue;
        /* The holder is put in place first and then becomes the destination for its own contents,
           one level deeper. */
        call_other(ob, "move", where);
        restore_things(data[i][1], ob, depth + 1);
    }
}

/* add_action files each action under the current command giver, so this object must have called
   enable_commands first. */
static void
add_commands(mapping table)
{
    string *verbs = m_indexes(table);
    int i;

    for (i = 0; i < sizeof(verbs); i++)
        add_action(table[verbs[i]], verbs[i]);
}

/* Called once the connection is here. */
void
enter_world(int is_new, int new_rank)
{
    object dest;

    if (!from_login())
        return;
    /* This comes before the actions and before the move. It makes this object the command giver
       that add_action needs, and it marks the object as living, without which entering a room
       would not call the room's init and the exits would not work. */
    enable_commands();
    set_living_name(name);
    add_commands(commands);
    /* With 2 as the third argument the verb is a bare prefix and the rest of the line is the
       argument: "'hello" calls cmd_say_short("hello"). */
    add_action("cmd_say_short", "'", 2);
    add_action("cmd_emote_short", ":", 2);
    if (rank() >= 1)
        add_commands(builder_commands);
    if (rank() >= 2)
        add_commands(admin_commands);
    restore_things(carried, this_object(), 0);
    carried = 0;
    /* A new character has no room yet, and an old one's room may no longer load. Both cases fall
       back to the start room; the catch keeps a broken room file from stopping the login. */
    if (!stringp(room) || catch(dest = load(room)) || !dest)
        dest = load(START_ROOM);
    if (is_new)
        write("Welcome, " + capitalize(name) + ".  Type help for the commands.\n");
    else
        write("Welcome back, " + capitalize(name) + ".\n");
    if (new_rank >= 2)
        write("You are the first character of this world, and so its administrator.\n");
    /* From here on say() reaches the people in the destination, so the arrival is announced after
       the move. */
    move_object(dest);
    say(capitalize(name) + " arrives.\n");
    cmd_look(0);
    /* The driver prompts the object that read the line: the login object. */
    write("> ");
}

/* Called by the master when the connection went away. */
void
connection_lost()
{
    /* The master alone may report a lost connection, and a character that is already leaving has
       been saved. */
    if (leaving || previous_object() != find_object("secure/master"))
        return;
    leaving = 1;
    save_me();
    if (environment())
        tell_room(environment(), capitalize(name) + " has left the world.\n", ({ this_object() }));
    /* An alarm runs vanish once, after the master's call into this object has returned, instead of
       destructing the object in the middle of that call. */
    set_alarm(0.0, 0.0, "vanish");
}

/* Removes the carried things along with the player. Every caller runs save_me first, since
   afterwards there is no inventory left to record. */
static void
vanish()
{
    object *inv = all_inventory(this_object());
    int i;

    for (i = 0; i < sizeof(inv); i++)
        call_other(inv[i], "remove");
    destruct();
}

/* The login object replaces a character that logs in a second time. */
void
quit_silently()
{
    if (!from_login())
        return;
    leaving = 1;
    save_me();
    vanish();
}

void
remove()
{
    if (!previous_object() || file_name(previous_object())[0..7] != "/secure/")
        return;
    quit_silently();
}

/* ------------------------------------------------------------ helpers */

static string
clean(string text)
{
    return readable_string(text);
}

/* "the", "a" and "an" carry no meaning for finding things. */
static string
without_articles(string text)
{
    /* Taking out the empty strings also folds repeated blanks: "the  red apple" becomes "red
       apple". A phrase of nothing but articles becomes empty, and find_things then answers 0. */
    return implode(explode(text, " ") - ({ "the", "a", "an", "" }), " ");
}

/*
 * The things that a phrase ("apple", "second apple", "two apples",
 * "all") names among the candidates, through parse_command; 0 when it
 * names nothing.
 */
static object *
find_things(string phrase, object *candidates)
{
    mixed found;
    int n;
    object *obs;

    phrase = without_articles(phrase);
    if (!strlen(phrase) || !sizeof(candidates))
        return 0;
    /* parse_command fills found through its argument. The fallback below matches the whole phrase
       against id() and yields the first thing that answers, so counts and ordinals do not work
       there. */
    if (!parse_command(phrase, candidates, "%i", found) || !pointerp(found)) {
        /* Things without word lists for parse_command still answer id(). */
        for (n = 0; n < sizeof(candidates); n++)
            if (call_other(candidates[n], "id", phrase))
                return ({ candidates[n] });
        return 0;
    }
    /* The first element is a number and the matching objects follow it. Negative is an ordinal, 0
       means all, positive is a count. */
    n = found[0];
    obs = found[1..];
    /* "second apple" gives -2; with three apples that is obs[1]. An ordinal past the end names
       nothing, so "fifth apple" gives 0. */
    if (n < 0)
        return -n <= sizeof(obs) ? ({ obs[-n - 1] }) : 0;
    /* Asking for more than there are yields what there is: "three apples" with two present returns
       both. "two apples" with three present goes on to the slice obs[0..1]. */
    if (n == 0 || n >= sizeof(obs))
        return obs;
    return obs[0..n - 1];
}

/* One object named by a phrase among the candidates, or 0. */
static object
find_one(string phrase, object *candidates)
{
    object *obs = find_things(phrase, candidates);

    /* A phrase that names several things is cut down to the first of them. */
    return obs && sizeof(obs) ? obs[0] : 0;
}

static object *
here()
{
    /* Leaves the player out, so that looking does not list the looker and nobody can give things
       to themselves. With no environment the list is empty, and find_things then answers 0. */
    return environment() ? all_inventory(environment()) - ({ this_object() }) : ({ });
}

static string
list_of(object *obs)
{
    string *names = ({ });
    int i;

    for (i = 0; i < sizeof(obs); i++)
        names += ({ call_other(obs[i], "short") });
    if (sizeof(names) <= 1)
        return implode(names, "");
    /* Three names become "a, b and c": the slice 0..1 is joined with commas and the last one
       follows "and". One name or none was dealt with above. */
    return implode(names[0..sizeof(names) - 2], ", ") + " and " + names[sizeof(names) - 1];
}

/* Called from the room's go action with the exit's file and direction, so it cannot be static. The
   destination is loaded before anything is announced, and a failure leaves the player where they
   are. The first say is heard in the old room, the second in the new one. */
void
move_player(string dest, string dir)
{
    object to = load(dest);

    if (!to) {
        write("You cannot go that way.\n");
        return;
    }
    if (environment())
        say(capitalize(name) + " leaves " + dir + ".\n");
    move_object(to);
    say(capitalize(name) + " arrives.\n");
    cmd_look(0);
}

/* ------------------------------------------------- looking and things */

static int
cmd_look(string arg)
{
    object *obs;

    if (arg) {
        /* sscanf changes arg only when the pattern fits: "at box" becomes "box", while a plain
           "box" stays as it is. */
        sscanf(arg, "at %s", arg);
        return cmd_examine(arg);
    }
    if (!environment()) {
        write("You are nowhere.\n");
        return 1;
    }
    write(call_other(environment(), "short") + "\n" + call_other(environment(), "long"));
    obs = here();
    if (sizeof(obs))
        write("You see " + list_of(obs) + " here.\n");
    return 1;
}

static int
cmd_examine(string arg)
{
    object ob;

    if (!arg) {
        /* Returning 0 declines the command. The driver goes on to other actions with this verb and
           shows the notify_fail text if none takes it. The other commands use the same convention. */
        notify_fail("Examine what?\n");
        return 0;
    }
    /* Carried things stand before those in the room, so they come first in the search. */
    ob = find_one(arg, all_inventory(this_object()) + here());
    if (!ob) {
        notify_fail("You see no " + clean(arg) + " here.\n");
        return 0;
    }
    write(call_other(ob, "long"));
    return 1;
}

static int
cmd_inventory(string arg)
{
    object *obs = all_inventory(this_object());

    write(sizeof(obs) ? "You carry " + list_of(obs) + ".\n" : "You carry nothing.\n");
    return 1;
}

static int
cmd_get(string arg)
{
    string what, from;
    object box, *obs, *taken = ({ });
    int i;

    if (!arg) {
        notify_fail("Get what?\n");
        return 0;
    }
    if (sscanf(arg, "%s from %s", what, from) == 2) {
        box = find_one(from, all_inventory(this_object()) + here());
        /* call_other gives 0 for a function the object does not have, so anything that does not
           declare itself a container is refused here. */
        if (!box || !call_other(box, "query_container")) {
            notify_fail("You see no container called " + clean(from) + " here.\n");
            return 0;
        }
        obs = find_things(what, all_inventory(box));
    } else
        obs = find_things(arg, here());
    if (!obs) {
        /* A box that is set means the "from" form was used, so the message names the part before
           "from" and not the whole argument. */
        notify_fail("You see no " + clean(box ? what : arg) + " " + (box ? "in it" : "here") + ".\n");
        return 0;
    }
    /* Handled one by one, so "get all" takes what it can. Fixed things are refused by name, and
       taken collects those whose move returned non-zero. */
    for (i = 0; i < sizeof(obs); i++)
        if (call_other(obs[i], "query_fixed"))
            write("You cannot take " + call_other(obs[i], "short") + ".\n");
        else if (call_other(obs[i], "move", this_object()))
            taken += ({ obs[i] });
    if (sizeof(taken)) {
        write("You take " + list_of(taken) + ".\n");
        say(capitalize(name) + " takes " + list_of(taken) + ".\n");
    }
    return 1;
}

static int
cmd_drop(string arg)
{
    object *obs;
    int i;

    /* obs is assigned inside the test, and is looked up only when there is an argument. Both
       failures share the block, and arg tells which message fits. */
    if (!arg || !(obs = find_things(arg, all_inventory(this_object())))) {
        notify_fail(arg ? "You carry no " + clean(arg) + ".\n" : "Drop what?\n");
        return 0;
    }
    for (i = 0; i < sizeof(obs); i++)
        call_other(obs[i], "move", environment());
    write("You drop " + list_of(obs) + ".\n");
    say(capitalize(name) + " drops " + list_of(obs) + ".\n");
    return 1;
}

static int
cmd_put(string arg)
{
    string what, into;
    object box, *obs;
    int i;

    /* "apple into chest" has no " in " with blanks on both sides, so the first pattern fails and
       the second one takes it. */
    if (!arg || (sscanf(arg, "%s in %s", what, into) != 2 &&
                 sscanf(arg, "%s into %s", what, into) != 2)) {
        notify_fail("Put what in what?\n");
        return 0;
    }
    box = find_one(into, all_inventory(this_object()) + here());
    if (!box || !call_other(box, "query_container")) {
        notify_fail("You see no container called " + clean(into) + " here.\n");
        return 0;
    }
    /* The box may itself be carried. Without taking it out, "put all in chest" would move the
       chest into itself, which move_object answers with an error. */
    obs = find_things(what, all_inventory(this_object()) - ({ box }));
    if (!obs) {
        notify_fail("You carry no " + clean(what) + ".\n");
        return 0;
    }
    for (i = 0; i < sizeof(obs); i++)
        call_other(obs[i], "move", box);
    write("You put " + list_of(obs) + " in " + call_other(box, "short") + ".\n");
    say(capitalize(name) + " puts " + list_of(obs) + " in " + call_other(box, "short") + ".\n");
    return 1;
}

static int
cmd_give(string arg)
{
    string what, whom;
    object to, *obs;
    int i;

    if (!arg || sscanf(arg, "%s to %s", what, whom) != 2) {
        notify_fail("Give what to whom?\n");
        return 0;
    }
    to = find_one(whom, here());
    /* Living means having commands enabled, so a plain object is turned down as a receiver. */
    if (!to || !living(to)) {
        notify_fail("There is no " + clean(whom) + " here to give things to.\n");
        return 0;
    }
    obs = find_things(what, all_inventory(this_object()));
    if (!obs) {
        notify_fail("You carry no " + clean(what) + ".\n");
        return 0;
    }
    for (i = 0; i < sizeof(obs); i++)
        call_other(obs[i], "move", to);
    write("You give " + list_of(obs) + " to " + call_other(to, "short") + ".\n");
    tell_object(to, capitalize(name) + " gives you " + list_of(obs) + ".\n");
    /* Giver and receiver have had their own wording already and are left out here. */
    tell_room(environment(), capitalize(name) + " gives " + list_of(obs) + " to " +
              call_other(to, "short") + ".\n", ({ this_object(), to }));
    return 1;
}

/* ------------------------------------------------------------- talking */

static int
cmd_say(string arg)
{
    if (!arg) {
        notify_fail("Say what?\n");
        return 0;
    }
    arg = clean(arg);
    write("You say: " + arg + "\n");
    say(capitalize(name) + " says: " + arg + "\n");
    return 1;
}

/* A lone "'" arrives without an argument and gets the usual "Say what?". */
static int cmd_say_short(string arg) { return cmd_say(arg); }

static int
cmd_emote(string arg)
{
    if (!arg) {
        notify_fail("Emote what?\n");
        return 0;
    }
    arg = clean(arg);
    write("You emote: " + capitalize(name) + " " + arg + "\n");
    say(capitalize(name) + " " + arg + "\n");
    return 1;
}

static int cmd_emote_short(string arg) { return cmd_emote(arg); }

static int
cmd_tell(string arg)
{
    string who, text;
    object ob;

    if (!arg || sscanf(arg, "%s %s", who, text) != 2) {
        notify_fail("Tell whom what?\n");
        return 0;
    }
    /* find_player compares names exactly, so "FROG" has to become "frog" before the search. */
    ob = find_player(lower_case(who));
    if (!ob || ob == this_object()) {
        notify_fail("No one called " + capitalize(clean(who)) + " is playing.\n");
        return 0;
    }
    text = clean(text);
    tell_object(ob, capitalize(name) + " tells you: " + text + "\n");
    write("You tell " + capitalize(lower_case(clean(who))) + ": " + text + "\n");
    return 1;
}

static int
cmd_who(string arg)
{
    object *all = users();
    string *names = ({ });
    int i;
    string n;

    /* A connection whose object has no name yet, such as one still logging in, answers 0 and is
       passed over. The count is therefore of names, not of connections. */
    for (i = 0; i < sizeof(all); i++)
        if (n = call_other(all[i], "query_real_name"))
            names += ({ capitalize(n) });
    write("Playing now (" + sizeof(names) + "): " + implode(names, ", ") + ".\n");
    return 1;
}

static int
cmd_help(string arg)
{
    string text, *topics, alias;

    if (!arg) {
        topics = get_dir("help/");
        write("Help is there for: " + implode(topics ? topics : ({ }), ", ") +
              ".\nType help <command>.\n");
        return 1;
    }
    /* Indexing the mapping with an unlisted word gives 0 and leaves arg alone; "take" becomes
       "get" and so shows that help file. */
    alias = ([ "l": "look", "exa": "examine", "take": "get", "i": "inventory",
             "n": "movement", "north": "movement", "update": "builder", "clone": "builder",
             "goto": "builder", "dest": "builder", "ed": "builder", "promote": "builder",
             "demote": "builder", "shutdown": "builder" ])[arg];
    if (alias)
        arg = alias;
    /* The word goes into a file path, so it is limited to the letters a to z: "../x" is turned
       down before read_file is called. */
    if (bad_word(arg) || !(text = read_file("help/" + arg))) {
        notify_fail("There is no help on " + clean(arg) + ".\n");
        return 0;
    }
    write(text);
    return 1;
}

/* Returns 1 for an empty word and for any character outside a to z: "frog" gives 0, while "Frog",
   "frog2" and "" give 1. */
static int
bad_word(string word)
{
    int i;

    for (i = 0; i < strlen(word); i++)
        if (word[i] < 'a' || word[i] > 'z')
            return 1;
    return !strlen(word);
}

static int
cmd_quit(string arg)
{
    /* Saving needs the inventory and the room, so it comes before vanish, as do the two messages.
       The leaving flag is set before the destruct so that a report of the lost connection finds
       nothing to do. */
    save_me();
    write("Your character is saved.  Goodbye.\n");
    say(capitalize(name) + " leaves the world.\n");
    leaving = 1;
    vanish();
    return 1;
}

/* ---------------------------------------------------------- password */

static int
cmd_password(string arg)
{
    write("Your current password: ");
    /* The 1 turns off echo while the next line is typed. The user's own newline is not shown
       either, which is why each of the following steps begins by writing one. The dialogue runs
       through password_old, password_new and password_confirm. */
    input_to("password_old", 1);
    return 1;
}

static void
password_old(string text)
{
    write("\n");
    /* The stored hash carries its own salt, so hashing the typed text with it gives the same
       string again when the password is right. */
    if (crypt(text, password) != password) {
        write("That is not your password.\n");
        return;
    }
    write("New password (at least 6 characters): ");
    input_to("password_new", 1);
}

/* Holds the hash between the two times the new password is typed. Being static, it does not reach
   the save file, and password_confirm clears it whether or not the two match. */
static string new_hash;

static void
password_new(string text)
{
    string salt = "$y$j9T$", chars = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    int i, c;

    write("\n");
    if (strlen(text) < 6) {
        write("That is too short; your password stays as it was.\n");
        return;
    }
    /* Adds 16 characters to the salt. chars has 64 of them, matching random(64) with its range 0
       to 63, and the slice c..c gives a string where chars[c] would give a number. */
    for (i = 0; i < 16; i++) {
        c = random(64);
        salt += chars[c..c];
    }
    new_hash = crypt(text, salt);
    write("Type it again: ");
    input_to("password_confirm", 1);
}

static void
password_confirm(string text)
{
    write("\n");
    if (crypt(text, new_hash) != new_hash) {
        write("The two did not match; your password stays as it was.\n");
    } else {
        password = new_hash;
        /* Saved at once, so that the new password does not depend on a later save. */
        save_me();
        write("Your password is changed.\n");
    }
    new_hash = 0;
}

/* ------------------------------------------------------------ builders */

/* A file name as a builder types it: relative to the current directory. */
static string
full_path(string file)
{
    string *parts, *out = ({ });
    int i;

    /* "here" stands for the file of the room the builder is in. */
    if (file == "here" && environment())
        return file_name(environment())[1..];
    if (file[0] != '/')
        file = cwd + "/" + file;
    /* Resolves the path piece by piece. From "home/frog", "../../room/a.c" drops both directories
       and gives "room/a.c". A ".." at the root has nothing to drop and is ignored. The result has
       no leading slash, so callers add one for display. */
    parts = explode(file, "/");
    for (i = 0; i < sizeof(parts); i++)
        if (parts[i] == "..") {
            if (sizeof(out))
                out = out[0..sizeof(out) - 2];
        } else if (parts[i] != "." && parts[i] != "")
            out += ({ parts[i] });
    return implode(out, "/");
}

static string
source_name(string file)
{
    file = full_path(file);
    /* Objects are named without the suffix: "room/square.c" has 13 characters, and the slice 0..10
       leaves "room/square". */
    if (strlen(file) > 2 && file[strlen(file) - 2..] == ".c")
        file = file[0..strlen(file) - 3];
    return file;
}

/* Asks a thing to remove itself; one that does not is destructed. */
static void
destroy(object ob)
{
    catch(call_other(ob, "remove"));
    /* A variable that held a destructed object reads as 0, so this is reached when remove was
       absent, failed or declined. */
    if (ob)
        debug("destruct", ob);
}

static int
cmd_update(string arg)
{
    string file;
    object ob, *players, *inv;
    int i;

    if (!arg) {
        notify_fail("Update which file?\n");
        return 0;
    }
    file = source_name(arg);
    if (ob = find_object(file)) {
        /* The players in a room go to the square while it is rebuilt. */
        inv = all_inventory(ob);
        /* The players are noted before the room goes, since afterwards its inventory can no longer
           be asked for. When the file was not loaded, players stays 0, which the last loop tests
           for. */
        players = ({ });
        for (i = 0; i < sizeof(inv); i++)
            if (query_interactive(inv[i]))
                players += ({ inv[i] });
        /* The master moves them out (destruct_environment_of). */
        destroy(ob);
    }
    load(file);
    write("Updated /" + file + ".\n");
    /* find_object is asked again because ob was the old copy; hold ignores a destination of 0. */
    for (i = 0; players && i < sizeof(players); i++)
        call_other(players[i], "hold", find_object(file));
    return 1;
}

/* Moves this player silently (out of a room being destructed, back in). */
void
hold(object dest)
{
    /* move_object moves the object that calls it, so others have to ask the player to do it. The
       master and objects with a connection may ask, the latter being what cmd_update relies on. */
    if (dest && previous_object() && (query_interactive(previous_object()) ||
                                      previous_object() == find_object("secure/master")))
        move_object(dest);
}

static int
cmd_clone(string arg)
{
    object ob;

    if (!arg) {
        notify_fail("Clone which file?\n");
        return 0;
    }
    ob = clone_object(source_name(arg));
    if (!ob)
        return 1;
    write("Cloned " + file_name(ob) + ".\n");
    /* An object without a move function answers 0 here, just as a failed move does. */
    if (!call_other(ob, "move", this_object()))
        write("It has no move function, so it stays nowhere.\n");
    return 1;
}

static int
cmd_goto(string arg)
{
    object dest;

    if (!arg) {
        notify_fail("Go to where?\n");
        return 0;
    }
    /* A player's name is tried before a file name. A player who is nowhere gives 0 and ends in the
       same message as a missing file. */
    dest = find_player(lower_case(arg));
    if (dest)
        dest = environment(dest);
    else
        dest = load(source_name(arg));
    if (!dest) {
        notify_fail("There is no such place.\n");
        return 0;
    }
    say(capitalize(name) + " vanishes.\n");
    move_object(dest);
    say(capitalize(name) + " appears.\n");
    cmd_look(0);
    return 1;
}

static int
cmd_dest(string arg)
{
    object ob;

    if (!arg) {
        notify_fail("Destruct what?\n");
        return 0;
    }
    ob = find_one(arg, all_inventory(this_object()) + here());
    /* Connected players are refused with the same words as something that is not there. */
    if (!ob || query_interactive(ob)) {
        notify_fail("There is no " + clean(arg) + " here to destruct.\n");
        return 0;
    }
    /* The short text has to be asked for while the object still exists. */
    write("You destruct " + call_other(ob, "short") + ".\n");
    destroy(ob);
    return 1;
}

/* The editor's settings, through the master's editor applies. */
int
set_ed_setup(int setup)
{
    /* Other callers are refused, and 0 tells them so. An accepted setting is saved at once. */
    if (previous_object() != find_object("secure/master"))
        return 0;
    ed_setup = setup;
    save_me();
    return 1;
}

int query_ed_setup() { return ed_setup; }

static int
cmd_ed(string arg)
{
    if (!arg) {
        notify_fail("Edit which file?\n");
        return 0;
    }
    ed("/" + full_path(arg));
    return 1;
}

static int
cmd_cat(string arg)
{
    string text;

    if (!arg) {
        notify_fail("Show which file?\n");
        return 0;
    }
    text = read_file(full_path(arg));
    if (!text) {
        notify_fail("You cannot read /" + full_path(arg) + ".\n");
        return 0;
    }
    write(text);
    return 1;
}

static int
cmd_ls(string arg)
{
    /* The trailing slash makes get_dir list what is in the directory instead of the directory's
       own entry. Without an argument, "." resolves to the current directory. */
    string *names = get_dir(full_path(arg ? arg : ".") + "/");

    if (!names) {
        notify_fail("You cannot list that.\n");
        return 0;
    }
    write(implode(names, "  ") + "\n");
    return 1;
}

static int
cmd_cd(string arg)
{
    string dir = full_path(arg ? arg : "/home/" + name);

    /* file_size returns -2 for a directory. Anything else leaves cwd unchanged. */
    if (file_size(dir) != -2) {
        notify_fail("There is no directory /" + dir + " you may enter.\n");
        return 0;
    }
    cwd = dir;
    write("/" + cwd + "\n");
    return 1;
}

static int
cmd_pwd(string arg)
{
    write("/" + cwd + "\n");
    return 1;
}

static int
promote_to(string arg, int to)
{
    string why;
    object ob;

    if (!arg || bad_word(arg)) {
        notify_fail("Whom?\n");
        return 0;
    }
    /* set_rank answers with a text when it refuses and 0 when it has done it. A refusal is still a
       handled command, so it returns 1. */
    why = call_other("secure/master", "set_rank", arg, to);
    if (why) {
        write(why);
        return 1;
    }
    write(capitalize(arg) + (to ? " is now a builder.\n" : " is a player again.\n"));
    if (ob = find_player(arg))
        tell_object(ob, to ? "You are now a builder; log in again for the builder commands.\n" :
                    "You are no longer a builder.\n");
    return 1;
}

static int cmd_promote(string arg) { return promote_to(arg, 1); }
static int cmd_demote(string arg) { return promote_to(arg, 0); }

/* Saves everyone (through the master's shutdown applies) and stops. */
static int
cmd_shutdown(string arg)
{
    object *all = users();
    int i;

    /* Everyone is told first, while the connections are still there to carry the message. */
    for (i = 0; i < sizeof(all); i++)
        tell_object(all[i], capitalize(name) + " shuts the world down.\n");
    debug("shutdown");
    return 1;
}
