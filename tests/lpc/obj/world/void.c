/* Where things go to be out of the way. */
string query_label() { return "void"; }
void enter(object dest) { move_object(dest); }
