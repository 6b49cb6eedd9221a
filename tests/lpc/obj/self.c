/* Names itself as its parent, so compiling it asks for the very program being compiled. */
inherit "obj/self";
