/* Sums g() over 500,000 clones that each destruct themselves, giving 1,500,000. */
int
run()
{
    int i, total;
    object ob;

    for (i = 0; i < 500000; i++) {
        ob = clone_object("bench/thing");
        total += ob->g();
    }
    return total;
}
