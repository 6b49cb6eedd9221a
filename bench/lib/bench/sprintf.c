/* Sums the lengths of 1,500,000 formatted strings; i = 0 gives 16 characters. */
int
run()
{
    int i, total;

    for (i = 0; i < 1500000; i++)
        total += strlen(sprintf("%d:%5d|%-6s|%x", i, i % 1000, "ab", i));
    return total;
}
