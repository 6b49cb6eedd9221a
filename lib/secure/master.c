/*
 * The master object of the bundled world.  The driver asks it every
 * policy question: who may read and write which files, what a new
 * connection talks to, where errors go, what happens at boot and at
 * shutdown.
 *
 * Ranks are kept here, by character name, not in the player objects, so
 * that no code a builder writes can promote anyone: 0 player, 1 builder,
 * 2 administrator.  The first character created on a fresh world becomes
 * the administrator.  The table lives in data/master.o; data/ holds all
 * the world's saved state and is not part of the sources.
 */

#define PLAYER_FILE "std/player"
#define BUILDER 1
#define ADMIN 2

mapping ranks;
static int day_length, wander_time, login_time;

static void
save_ranks()
{
    save_object("data/master");
}

static void
create()
{
    ranks = ([ ]);
    mkdir("data");
    mkdir("data/players");
    mkdir("home");
    restore_object("data/master");
    if (!mappingp(ranks))
        ranks = ([ ]);
}

/* ---------------------------------------------------------------- boot */

/*
 * Flags of the command line (-f):
 *   daylength N   day and night each last N seconds (default 300)
 *   wander N      the creatures move every N to 2N seconds (default 20)
 *   logintime N   a login not finished after N seconds ends (default 120)
 */
void
flag(string arg)
{
    int n;

    if (sscanf(arg, "daylength %d", n) == 1 && n > 0)
        day_length = n;
    else if (sscanf(arg, "wander %d", n) == 1 && n > 0)
        wander_time = n;
    else if (sscanf(arg, "logintime %d", n) == 1 && n > 0)
        login_time = n;
    else
        write_socket("Unknown flag: " + arg + "\n");
}

int
query_day_length()
{
    return day_length > 0 ? day_length : 300;
}

int
query_login_time()
{
    return login_time > 0 ? login_time : 120;
}

int
query_wander_time()
{
    return wander_time > 0 ? wander_time : 20;
}

string *
start_boot(int eflag)
{
    return ({ "daemon/clock", "room/square" });
}

void
preload_boot(string file)
{
    call_other(file, "??");
}

/* Every program sees the world's name as the macro MUD_NAME. */
string
get_mud_name()
{
    return "MUD_NAME=\"Lanternfall\"";
}

/* ---------------------------------------------------------- connections */

object
connect()
{
    return clone_object("secure/login");
}

/* Only the login object moves connections between objects. */
int
valid_exec(string prog, object to, object from)
{
    return prog[0..6] == "secure/" || prog[0..7] == "/secure/";
}

/*
 * A connection went away.  Players are saved and leave the world (they
 * do not linger link-dead); a login that was not finished just ends.
 */
void
remove_interactive(object ob, int link_dead)
{
    if (ob && ob != this_object())
        catch(call_other(ob, "connection_lost"));
}

/* At shutdown every player is saved. */
mixed *
start_shutdown()
{
    return users();
}

void
cleanup_shutdown(object ob)
{
    if (ob && ob != this_object())
        call_other(ob, "save_me");
}

void
external_signal(string name)
{
    if (name == "INT" || name == "TERM" || name == "HUP")
        debug("shutdown");
}

/* --------------------------------------------------------------- ranks */

static string
player_name(mixed ob)
{
    string file;

    if (!objectp(ob))
        return 0;
    file = file_name(ob);
    if (file[0..strlen(PLAYER_FILE) + 1] != "/" + PLAYER_FILE + "#")
        return 0;
    return call_other(ob, "query_real_name");
}

int
query_rank(string name)
{
    return stringp(name) && mappingp(ranks) ? ranks[name] : 0;
}

/* Called by the login object when a new character is created. */
int
new_character(string name)
{
    if (file_name(previous_object())[0..13] != "/secure/login#")
        return 0;
    if (!m_sizeof(ranks)) {
        ranks[name] = ADMIN;
        mkdir("home/" + name);
        save_ranks();
        return ADMIN;
    }
    return 0;
}

/* An administrator sets another character's rank (0 or 1). */
string
set_rank(string name, int rank)
{
    if (query_rank(player_name(previous_object())) < ADMIN)
        return "Only an administrator can do that.\n";
    if (rank < 0 || rank > BUILDER)
        return "That is not a rank one can give.\n";
    if (ranks[name] == ADMIN)
        return "An administrator keeps that rank.\n";
    if (file_size("data/players/" + name + ".o") < 0)
        return "There is no character called " + capitalize(name) + ".\n";
    if (rank)
        ranks[name] = rank;
    else
        ranks = m_delete(ranks, name);
    if (rank >= BUILDER)
        mkdir("home/" + name);
    save_ranks();
    return 0;
}

/* ------------------------------------------------------------ path gate */

/* The areas anyone may read: the world's sources and the help texts. */
static int
public_path(string path)
{
    string *parts = explode(path + "/", "/");

    return sizeof(parts) > 0 &&
        member_array(parts[0], ({ "room", "obj", "npc", "std", "help", "daemon" })) >= 0;
}

static int
under(string path, string dir)
{
    return path == dir || path[0..strlen(dir)] == dir + "/";
}

static string
strip(string path)
{
    while (strlen(path) && path[0] == '/')
        path = path[1..];
    return path;
}

/* The own save file of a player object: data/players/<name>[.o]. */
static int
own_save(string path, string name)
{
    return path == "data/players/" + name || path == "data/players/" + name + ".o";
}

/*
 * Who acts decides, by the file of the acting object:
 * - the master and the other objects of secure/ read everything; only
 *   the master writes;
 * - a player object reads the public areas and its own save file, and
 *   writes only that save file; a builder also reads and writes under
 *   home/<name>, an administrator reads everything outside data/ and
 *   writes everything outside secure/ and data/;
 * - an object from home/<name> reads the public areas and that home and
 *   writes only there;
 * - every other object of the world reads the public areas and writes
 *   nothing.
 */
static int
allowed(string path, mixed ob, string op, int write)
{
    string file, name, owner, rest;
    int rank;

    if (!objectp(ob) || !stringp(path))
        return 0;
    path = strip(path);
    file = strip(file_name(ob));
    if (ob == this_object())
        return 1;
    if (under(file, "secure"))
        return !write;
    if (name = player_name(ob)) {
        if (own_save(path, name) &&
            member_array(op, ({ "save_object", "restore_object" })) >= 0)
            return 1;
        rank = query_rank(name);
        if (rank >= ADMIN)
            return write ? !under(path, "secure") && !under(path, "data") : !under(path, "data");
        if (rank >= BUILDER && under(path, "home/" + name))
            return 1;
        return !write && public_path(path);
    }
    if (sscanf(file, "home/%s/%s", owner, rest) == 2) {
        if (under(path, "home/" + owner))
            return 1;
        return !write && public_path(path);
    }
    return !write && public_path(path);
}

int
valid_read(string path, mixed ob, string op)
{
    return allowed(path, ob, op, 0);
}

int
valid_write(string path, mixed ob, string op)
{
    return allowed(path, ob, op, 1);
}

/*
 * A room is being destructed (updated, say): the players in it wait in
 * the void (or on the square when the void itself goes); everything else
 * goes with the room.
 */
void
destruct_environment_of(object ob)
{
    object dest;

    if (!query_interactive(ob))
        return;
    dest = load(file_name(environment(ob)) == "/room/void" ? "room/square" : "room/void");
    call_other(ob, "hold", dest);
}

/* Nothing moves into the objects of secure/ (a builder's goto, say). */
int
valid_move(object cur, mixed dest)
{
    return !objectp(dest) || !under(strip(file_name(dest)), "secure");
}

/* Shadows are never allowed. */
int
query_allow_shadow(object ob)
{
    return 0;
}

/* Only the master and the administrators may snoop. */
int
valid_snoop(object cur, object me, object you)
{
    return query_rank(player_name(cur)) >= ADMIN;
}

/*
 * The debug command: for the secure objects and administrators; a
 * builder may use it to destruct an object of the world (not one of
 * secure/, not a player).
 */
int
valid_debug(object cur, mixed what, mixed arg)
{
    int rank = query_rank(player_name(cur));

    if (under(strip(file_name(cur)), "secure") || rank >= ADMIN)
        return 1;
    return rank >= BUILDER && what == "destruct" && objectp(arg) &&
        !under(strip(file_name(arg)), "secure") && !query_interactive(arg);
}

/* --------------------------------------------------------------- errors */

/* The builder at the keyboard, if the one who typed is one. */
static object
builder_present()
{
    object who = this_interactive();

    if (who && query_rank(player_name(who)) >= BUILDER)
        return who;
    return 0;
}

/*
 * Compile errors: the driver prints them on its standard error; the
 * builder who caused one sees it too.
 */
void
log_error(string file, string message)
{
    object who = builder_present();

    if (who)
        call_other(who, "catch_tell", message);
}

void
runtime_error(string message, object ob, string prog, string pos)
{
    string text;
    object who;

    if (message[0..0] == "*")
        message = message[1..];
    if (strlen(message) && message[strlen(message) - 1] == '\n')
        message = message[0..strlen(message) - 2];
    text = message + (pos && strlen(pos) ? " in " + pos : prog ? " in /" + prog : "") + "\n";
    write_socket(text);
    who = builder_present();
    if (who)
        call_other(who, "catch_tell", "Error: " + text);
    else if (this_interactive())
        call_other(this_interactive(), "catch_tell",
                   "Something went wrong; the world carries on.\n");
}

/* ---------------------------------------------------- parse_command words */

string *
parse_command_id_list()
{
    return ({ });
}

string *
parse_command_plural_id_list()
{
    return ({ });
}

string *
parse_command_adjectiv_id_list()
{
    return ({ });
}

string *
parse_command_prepos_list()
{
    return ({ "in", "into", "on", "onto", "from", "to", "at", "with" });
}

string
parse_command_all_word()
{
    return "all";
}

/* ----------------------------------------------------------------- editor */

/*
 * The editor's settings are kept in the player (and its save file); a
 * buffer left open when a builder's connection goes away is written to
 * <home>/dead.edit.
 */
int
save_ed_setup(object who, int setup)
{
    return player_name(who) ? call_other(who, "set_ed_setup", setup) : 0;
}

int
retrieve_ed_setup(object who)
{
    return player_name(who) ? call_other(who, "query_ed_setup") : 0;
}

string
get_ed_buffer_save_file_name(string file)
{
    string name = player_name(this_player());

    return name && query_rank(name) >= BUILDER ? "/home/" + name + "/dead.edit" : 0;
}

string
make_path_absolute(string path)
{
    object who = this_player();
    string dir;

    dir = who ? call_other(who, "query_cwd") : 0;
    return "/" + (stringp(dir) && strlen(dir) ? dir + "/" : "") + path;
}
