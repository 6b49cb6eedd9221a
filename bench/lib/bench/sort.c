/*
 * 100 rounds: 20,000 integers from two small linear congruential
 * generators, sorted by the native sort; a 40-element sample of each
 * sorted round goes into the checksum.
 */

int
run()
{
    int *a;
    int round, i, x, y, sum;

    x = 1;
    y = 7;
    sum = 0;
    for (round = 0; round < 100; round++) {
        a = allocate(20000);
        for (i = 0; i < 20000; i++) {
            x = (x * 75 + 74) % 65537;
            y = (y * 17 + 3) % 32749;
            a[i] = x * 32749 + y;
        }
        sort(a);
        for (i = 0; i < 40; i++)
            sum = (sum + a[i * 500] * (i + 1)) % 1000000007;
    }
    return sum;
}
