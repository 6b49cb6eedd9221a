/* Fills, reads and empties a 20,000-key mapping 60 times; with every key deleted, the m_sizeof()
   term adds 0. */
int
run()
{
    int r, k, total;
    mapping m;

    for (r = 0; r < 60; r++) {
        m = ([ ]);
        for (k = 0; k < 20000; k++)
            m["k" + k] = k;
        for (k = 0; k < 20000; k++)
            total += m["k" + k];
        for (k = 0; k < 20000; k++)
            m_delkey(m, "k" + k);
        total += m_sizeof(m);
    }
    return total;
}
