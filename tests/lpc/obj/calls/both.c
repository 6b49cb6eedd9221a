/* Joins two programs that each define f(), so a call by name has to choose. */
inherit "obj/calls/sibling_a";
inherit "obj/calls/sibling_b";
