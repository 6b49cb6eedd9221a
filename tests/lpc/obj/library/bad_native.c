/*
 * Not a module file: its string body names no routine.
 */

int f(string s) = "atoi";
