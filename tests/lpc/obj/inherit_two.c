/* Inherits two files that are not loaded when it is first compiled. */
inherit "obj/base_one";
inherit "/obj/base_two.c";

int
sum()
{
    return one() + two();
}
