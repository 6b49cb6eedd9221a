/* Redefines plus() to add 2000 instead of 1000, so the result shows which definition a function
   value reached. */
inherit "obj/closures/base";

int
plus(int x)
{
    return x + 2000;
}
