/*
 * Conversions, the clock and random numbers.
 */

void
test_conversions()
{
    expect(itof(3), 3.0, "itof");
    /* Rounding down would give -3 instead. */
    expect(ftoi(-2.9), -2, "ftoi truncates toward zero");
    /* 2^63 is about 9.22e18, so 1.0e19 lies just outside the integer range. */
    expect(catch(ftoi(1.0e19)), "*Integer overflow.\n", "ftoi above 2^63");
    expect(catch(ftoi(-1.0e19)), "*Integer overflow.\n", "ftoi below -2^63");
    expect(ftoa(0.5), "0.5", "ftoa");
    expect(ftoa(0.1), "0.100000000000000006", "ftoa prints 18 digits");
}

void
test_clock()
{
    int t;

    t = time();
    expect(t > 1000000000, 1, "time is seconds since the epoch");
    expect(ftoi(gettimeofday()), t, "gettimeofday is the same clock");
    expect(ctime(0)[0..2] != "", 1, "ctime has text");
    /* The C library's ctime() text has 25 characters with its newline. */
    expect(strlen(ctime(0)), 24, "ctime without its newline");
}

void
test_random()
{
    int i, a;

    a = random(100, 7);
    for (i = 0; i < 20; i++)
        expect(random(100, 7), a, "a seed gives the same value");
    for (i = 0; i < 50; i++) {
        /* The limit itself is excluded, which leaves 0 as the sole result for 1. */
        expect(random(1), 0, "limit 1");
        a = random(10);
        expect(a >= 0 && a < 10, 1, "in range");
    }
    /* Equal seeds must give equal floats, as with random() above. */
    expect(rnd(5), rnd(5), "seeded rnd");
    expect(rnd() < 1.0 && rnd() >= 0.0, 1, "rnd in [0, 1)");
}
