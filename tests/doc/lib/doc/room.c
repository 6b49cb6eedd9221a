/* A room for the examples of doc/: things move into it. */
int id(string s) { return s == "room"; }
void move(mixed dest) { move_object(dest); }
