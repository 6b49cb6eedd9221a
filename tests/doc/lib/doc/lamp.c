/*
 * A lamp for the examples of doc/: whoever meets it gets the verbs
 * "light" (which wants the argument "lamp") and "rub" (a prefix verb).
 */
int lit;

void init() {
    add_action("light", "light");
    add_action("rub", "rub", 1);
}

int light(string arg) {
    if (arg != "lamp") {
        notify_fail("Light what?\n");
        return 0;
    }
    lit = 1;
    write("The lamp is lit.\n");
    return 1;
}

int rub(string arg) {
    write("verb " + query_verb() + ", registered as " + query_trigverb() + "\n");
    return 1;
}

int id(string s) { return s == "lamp"; }
int query_lit() { return lit; }
void move(mixed dest) { move_object(dest); }
