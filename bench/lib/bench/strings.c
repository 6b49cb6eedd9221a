int
run()
{
    int r, k, total;
    string s, *pieces;

    for (r = 0; r < 20000; r++) {
        s = "";
        for (k = 0; k < 200; k++)
            s += "w" + (k % 10);
        pieces = explode(s, "w");
        total += sizeof(pieces) + strlen(implode(pieces, ","));
    }
    return total;
}
