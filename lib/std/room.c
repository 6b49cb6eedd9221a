/*
 * A room: descriptions by day and by night, exits by name, and things
 * that are put in it when it is made.  Moving works through actions the
 * room gives everyone who enters: each exit by its name and, for the
 * compass directions, by its short form (n, ne, u, ...).
 */

static string *sort_words(string *words);

static string short_text, day_text, night_text;
static mapping exits;
static int outdoors;
static string *start_things;

static mapping abbreviations = ([
    "north": "n", "south": "s", "east": "e", "west": "w",
    "northeast": "ne", "northwest": "nw", "southeast": "se", "southwest": "sw",
    "up": "u", "down": "d" ]);

void
create()
{
    exits = ([ ]);
    start_things = ({ });
    short_text = "A room";
    day_text = night_text = "An empty room.\n";
}

void set_short(string text) { short_text = text; }
/* One text for both day and night. */
void set_long(string text) { day_text = night_text = text; }
void set_day_long(string text) { day_text = text; }
void set_night_long(string text) { night_text = text; }
void set_outdoors(int on) { outdoors = on; }
void add_exit(string dir, string dest) { exits[dir] = dest; }
/* Things cloned into the room when it is made. */
void add_thing(string file) { start_things += ({ file }); }

int query_outdoors() { return outdoors; }
mapping query_exits() { return exits; }
string short() { return short_text; }

int id(string word) { return 0; }

/* A room goes with the things in it; players in it are moved out first. */
void
remove()
{
    object *inv = all_inventory(this_object());
    int i;

    for (i = 0; i < sizeof(inv); i++)
        if (!query_interactive(inv[i]))
            call_other(inv[i], "remove");
    destruct();
}

void
catch_tell(string text)
{
}

/* Called by the world after create: the first things of the room. */
void
reset()
{
    int i;

    for (i = 0; i < sizeof(start_things); i++)
        call_other(clone_object(start_things[i]), "move", this_object());
}

string
long()
{
    string *dirs = sort_words(m_indexes(exits));
    int night = outdoors && call_other("daemon/clock", "query_night");
    string text = night ? night_text : day_text;

    if (outdoors)
        text += night ? "It is night.\n" : "It is day.\n";
    if (!sizeof(dirs))
        return text + "There is no obvious exit.\n";
    return text + "Exits: " + implode(dirs, ", ") + ".\n";
}

static string *
sort_words(string *words)
{
    int i, j;
    string t;

    for (i = 1; i < sizeof(words); i++)
        for (j = i; j > 0 && words[j - 1] > words[j]; j--) {
            t = words[j]; words[j] = words[j - 1]; words[j - 1] = t;
        }
    return words;
}

void
init()
{
    string *dirs = m_indexes(exits);
    int i;

    for (i = 0; i < sizeof(dirs); i++) {
        add_action("go", dirs[i]);
        if (abbreviations[dirs[i]])
            add_action("go", abbreviations[dirs[i]]);
    }
}

static int
go(string arg)
{
    string verb = query_verb(), *dirs = m_indexes(exits);
    int i;

    if (arg)
        return 0;
    for (i = 0; i < sizeof(dirs); i++)
        if (dirs[i] == verb || abbreviations[dirs[i]] == verb) {
            call_other(this_player(), "move_player", exits[dirs[i]], dirs[i]);
            return 1;
        }
    return 0;
}
