/* Each round feeds x into the next, and x stays below 1,048,576. */
int
run()
{
    int i, x;

    x = 1;
    for (i = 0; i < 10000000; i++) {
        x = (x * 31 + i) % 1000003;
        x = x ^ (x >> 3);
        x = x & 1048575;
    }
    return x;
}
