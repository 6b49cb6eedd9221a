#pragma strict_types
#pragma no_clone
string s = "a\tb" + "c" + "d"[0..1];
float f = 1.5e3; int i = 010 + '\n';
/* c */ // d
