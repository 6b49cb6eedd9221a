/*
 * Compiled with no_shadow: shadow requests fail quietly.
 */
#pragma no_shadow
inherit "obj/library/shadow_base";
