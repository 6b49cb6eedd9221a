/* Sums g() over five clones made one after another, giving 15. */
int
run()
{
    int i, total;
    object ob;

    for (i = 0; i < 5; i++) {
        ob = clone_object("bench/thing");
        total += ob->g();
        destruct(ob);
    }
    return total;
}
