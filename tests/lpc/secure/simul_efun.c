/*
 * Simulated built-ins of the test mudlib: the native routines of the
 * simul_efun module.
 */

varargs mixed sort(mixed arr, mixed cmp) = "sort";
int atoi(mixed s) = "atoi";
void write(mixed msg) = "write";
varargs void say(mixed msg, mixed exclude) = "say";
varargs void tell_room(mixed room, mixed msg, mixed exclude, mixed origin) = "tell_room";
varargs int cat_file(mixed path, mixed start, mixed len) = "cat_file";
