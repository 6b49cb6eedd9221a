/* Loads bench/callee by a first call if needed, then sums 6,000,000 calls through its pointer. */
int
run()
{
    int i, total;
    object ob;

    ob = find_object("bench/callee");
    if (!ob) {
        call_other("bench/callee", "f", 0);
        ob = find_object("bench/callee");
    }
    for (i = 0; i < 6000000; i++)
        total += call_other(ob, "f", i);
    return total;
}
