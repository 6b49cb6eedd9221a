/*
 * A thing in the world: a short text shown in lists, a long one shown
 * when examined, the words it answers to (with adjectives, for
 * parse_command) and whether it can be picked up.
 */

static string short_text, long_text;
static string *ids, *adjectives;
static int fixed;

void
create()
{
    ids = ({ });
    adjectives = ({ });
    short_text = "a thing";
    long_text = "A thing without a description.\n";
}

void set_short(string text) { short_text = text; }
void set_long(string text) { long_text = text; }
void set_ids(string *words) { ids = words; }
void set_adjectives(string *words) { adjectives = words; }
/* A fixed thing cannot be picked up. */
void set_fixed(int on) { fixed = on; }

string short() { return short_text; }
string long() { return long_text; }
int query_fixed() { return fixed; }

int
id(string word)
{
    return member_array(word, ids) >= 0;
}

string *parse_command_id_list() { return ids; }
string *parse_command_adjectiv_id_list() { return adjectives; }

/* Things move themselves: move_object moves the current object. */
int
move(mixed dest)
{
    if (stringp(dest))
        dest = load(dest);
    if (!objectp(dest))
        return 0;
    move_object(dest);
    return 1;
}

void
catch_tell(string text)
{
}

int query_container() { return 0; }

/* What a save file keeps of this thing: its file (and contents). */
mixed *
query_save_data()
{
    string file = file_name(this_object())[1..], base;
    int n;

    if (sscanf(file, "%s#%d", base, n) == 2)
        file = base;
    return ({ file, ({ }) });
}

void
remove()
{
    destruct();
}
