/* A shadow for the examples of doc/: it changes the name of what it covers. */
object cover(object ob) { return shadow(ob, 1); }
string query_name() { return "cloaked"; }
