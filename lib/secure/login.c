/*
 * The login object: the master hands it every new connection.  It asks
 * for a name and a password, creates a character on its first login
 * (the password typed twice), checks the password of an existing one
 * against the crypt hash in its save file, and then moves the
 * connection to a new player object.  A login not finished within the
 * master's login time (two minutes) ends.  Passwords are read with echo off
 * and are never shown, logged or kept in clear.  Three wrong passwords
 * close the connection.
 */

static void enter(int is_new);

#define MAX_NAME 11
#define MIN_NAME 2
#define TRIES 3
#define SALT_CHARS "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

static string name, hash;
static int failures;

void
catch_tell(string text)
{
    write_socket(text);
}

/*
 * A login whose connection went away ends; not at once, since the
 * connection may be going away because this object is being destructed.
 */
void
connection_lost()
{
    if (previous_object() == find_object("secure/master"))
        set_alarm(0.0, 0.0, "end");
}

static void
end()
{
    destruct();
}

/* The hash for a new password: yescrypt with a random 16-character salt. */
static string
make_hash(string password)
{
    string salt = "$y$j9T$";
    int i, c;

    for (i = 0; i < 16; i++) {
        c = random(64);
        salt += SALT_CHARS[c..c];
    }
    return crypt(password, salt);
}

/* A clear message when the name cannot be used, else 0. */
static string
bad_name(string text)
{
    int i;

    if (!strlen(text))
        return "Please type a name.\n";
    if (strlen(text) > MAX_NAME)
        return "A name is at most " + MAX_NAME + " letters long.\n";
    for (i = 0; i < strlen(text); i++)
        if (text[i] < 'a' || text[i] > 'z')
            return "A name may hold only the letters a to z.\n";
    if (strlen(text) < MIN_NAME)
        return "A name has at least " + MIN_NAME + " letters.\n";
    return 0;
}

/* A connection that never finishes its login gives its slot back. */
static void
time_up()
{
    write_socket("\nTime is up.  Goodbye.\n");
    destruct();
}

void
logon()
{
    set_alarm(itof(call_other("secure/master", "query_login_time")), 0.0, "time_up");
    write_socket("\nWelcome to " + MUD_NAME + ".\n\n" +
                 "A quiet town at the edge of a forest; lanterns light its\n" +
                 "streets at night.  Type a name to play; a new name creates\n" +
                 "a new character.\n\n");
    write_socket("What is your name: ");
    input_to("got_name");
}

static void
got_name(string text)
{
    string why;
    mapping saved;

    text = lower_case(text);
    if (why = bad_name(text)) {
        write_socket(readable_string(why) + "What is your name: ");
        input_to("got_name");
        return;
    }
    name = text;
    saved = restore_map("data/players/" + name);
    if (mappingp(saved) && stringp(saved["password"])) {
        hash = saved["password"];
        write_socket("Password: ");
        input_to("got_password", 1);
        return;
    }
    write_socket("A new character: " + capitalize(name) + ".\n" +
                 "Choose a password (at least 6 characters): ");
    input_to("new_password", 1);
}

static void
got_password(string text)
{
    write_socket("\n");
    if (crypt(text, hash) == hash) {
        enter(0);
        return;
    }
    if (++failures >= TRIES) {
        write_socket("Wrong password.  Goodbye.\n");
        destruct();
        return;
    }
    write_socket("Wrong password.\nPassword: ");
    input_to("got_password", 1);
}

static void
new_password(string text)
{
    write_socket("\n");
    if (strlen(text) < 6) {
        write_socket("That is too short.  Choose a password (at least 6 characters): ");
        input_to("new_password", 1);
        return;
    }
    hash = make_hash(text);
    write_socket("Type it again: ");
    input_to("confirm_password", 1);
}

static void
confirm_password(string text)
{
    write_socket("\n");
    if (crypt(text, hash) != hash) {
        hash = 0;
        write_socket("The two did not match.  Choose a password (at least 6 characters): ");
        input_to("new_password", 1);
        return;
    }
    enter(1);
}

/*
 * Moves the connection to a new player object.  A character that is
 * already in the world is saved and removed first, so that the newest
 * connection plays it.
 */
static void
enter(int is_new)
{
    object old, player;
    int rank;

    old = find_player(name);
    if (old) {
        call_other(old, "catch_tell", "Someone has logged in as you; goodbye.\n");
        call_other(old, "quit_silently");
    }
    if (is_new && file_size("data/players/" + name + ".o") >= 0) {
        write_socket("That name was taken meanwhile.  Goodbye.\n");
        destruct();
        return;
    }
    player = clone_object("std/player");
    call_other(player, "set_up", name, hash);
    if (is_new) {
        rank = call_other("secure/master", "new_character", name);
        call_other(player, "save_me");
    }
    hash = 0;
    exec(player, this_object());
    call_other(player, "enter_world", is_new, rank);
    destruct();
}
