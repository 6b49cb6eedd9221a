/* Each round joins 200 words, splits and rejoins them, and adds 889 characters plus 200 parts. */
int
run()
{
    int r, j, total;
    string s, t, *parts;

    for (r = 0; r < 20000; r++) {
        s = "w0";
        for (j = 1; j < 200; j++)
            s += ",w" + j;
        parts = explode(s, ",");
        t = implode(parts, ";");
        total += strlen(t) + sizeof(parts);
    }
    return total;
}
