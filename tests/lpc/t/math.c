/*
 * The mathematical built-ins, normally distributed random floats, max and
 * min.
 */

// True when x lies within 1e-9 of want (for results of the library that
// need not be exact).
static int
near(float x, float want)
{
    // The tolerance is absolute and the comparison strict; a NaN for x compares false and gives 0.
    return abs(x - want) < 1.0e-9;
}

void
test_abs()
{
    int most_negative;
    mixed m;

    // 9223372036854775808 does not fit a signed 64-bit integer, so the minimum is reached by
    // subtracting 1 from its neighbour.
    most_negative = -9223372036854775807 - 1;
    expect(abs(-5), 5, "abs of a negative integer");
    expect(abs(5), 5, "abs of a positive integer");
    expect(abs(-2.5), 2.5, "abs of a float");
    expect(abs(-0.0), 0.0, "abs of minus zero");
    // Negating the minimum would need 2^63, one more than the maximum, so the result is still
    // negative.
    expect(abs(most_negative), most_negative, "the most negative number stays");
    m = "x";
    expect(catch(abs(m)), "*Bad argument 1 to abs(), received type was String \n",
           "abs of a string");
    m = 0;
    expect(abs(m), 0, "abs of 0");
}

void
test_values()
{
    expect(sqrt(4.0), 2.0, "sqrt");
    expect(exp(0.0), 1.0, "exp");
    expect(log(1.0), 0.0, "log");
    expect(pow(2.0, 10.0), 1024.0, "pow");
    expect(sin(0.0), 0.0, "sin");
    expect(cos(0.0), 1.0, "cos");
    expect(tan(0.0), 0.0, "tan");
    expect(asin(0.0), 0.0, "asin");
    expect(acos(1.0), 0.0, "acos");
    expect(atan2(1.0, 1.0), atan(1.0), "atan2 on the diagonal");
    // The point x = -1, y = 1 lies at the angle 3/4 pi, three times atan(1.0); with the arguments
    // swapped the result would be -pi/4.
    expect(near(atan2(1.0, -1.0), 3.0 * atan(1.0)), 1, "atan2 takes y first");
    expect(sinh(0.0), 0.0, "sinh");
    expect(cosh(0.0), 1.0, "cosh");
    expect(tanh(0.0), 0.0, "tanh");
    expect(asinh(0.0), 0.0, "asinh");
    expect(acosh(1.0), 0.0, "acosh");
    expect(atanh(0.0), 0.0, "atanh");
    expect(near(tanh(1.0), sinh(1.0) / cosh(1.0)), 1, "tanh is sinh / cosh");
}

void
test_bounds()
{
    mixed *cases;
    int i;

    // Each row holds the caught error, the function name the message must carry and the argument.
    // The catches run while the array is built, so an error ends its own call and not the test.
    // The fact() rows expect "exp", the name their message reports. The asin row, for example,
    // must give "*Argument -1.5 to asin() is out of bounds.\n".
    cases = ({
        ({ catch(sqrt(-1.0)), "sqrt", -1.0 }),
        ({ catch(acos(2.0)), "acos", 2.0 }),
        ({ catch(asin(-1.5)), "asin", -1.5 }),
        ({ catch(acosh(0.5)), "acosh", 0.5 }),
        ({ catch(atanh(2.0)), "atanh", 2.0 }),
        ({ catch(atanh(1.0)), "atanh", 1.0 }),
        ({ catch(cosh(1000.0)), "cosh", 1000.0 }),
        ({ catch(sinh(1000.0)), "sinh", 1000.0 }),
        ({ catch(exp(1000.0)), "exp", 1000.0 }),
        ({ catch(fact(-1.0)), "exp", -1.0 }),
        ({ catch(fact(1000.0)), "exp", 1000.0 }),
    });
    for (i = 0; i < sizeof(cases); i++)
        expect(cases[i][0],
               "*Argument " + ftoa(cases[i][2]) + " to " + cases[i][1] + "() is out of bounds.\n",
               cases[i][1] + " out of bounds, case " + i);
    expect(catch(sqrt(0.1 - 1.0)), "*Argument -0.900000000000000022 to sqrt() is out of bounds.\n",
           "the argument is printed with 18 digits");
    expect(catch(pow(-1.0, 0.5)), "*Arguments -1 and 0.5 to pow() are out of bounds.\n",
           "pow names both arguments");
    expect(catch(pow(0.0, -1.0)), "*Arguments 0 and -1 to pow() are out of bounds.\n",
           "pow pole");
}

void
test_unchecked()
{
    float x;

    x = log(-1.0);
    // NaN is the one float value that differs from itself.
    expect(x != x, 1, "log(-1.0) is NaN without error");
    x = log(0.0);
    // Logarithms of positive finite floats stay within 1000 of 0, so a result below -1.0e308 can
    // stand for minus infinity.
    expect(x < -1.0e308, 1, "log(0.0) is minus infinity without error");
    expect(atan(1.0e300) > 1.5, 1, "atan of a huge number");
}

void
test_fact()
{
    expect(near(fact(4.0), 24.0), 1, "fact(4.0)");
    expect(near(fact(0.0), 1.0), 1, "fact(0.0)");
    // fact(x) is gamma(x + 1), so -0.5 gives the square root of pi.
    expect(near(fact(-0.5), 1.7724538509055159), 1, "fact(-0.5) is gamma(0.5)");
    expect(near(fact(-1.5), -3.5449077018110318), 1, "fact(-1.5) is negative");
}

void
test_nrnd()
{
    int i, n;
    float x, sum, squares;

    expect(nrnd(5.0, 0.0), 5.0, "deviation 0 gives the mean");
    sum = 0.0;
    squares = 0.0;
    // The mean of 4000 unit normal draws scatters by about 1 / sqrt(4000) = 0.016. The bound 0.15
    // is more than nine times that, so chance failures are practically excluded; fewer draws would
    // need wider bounds.
    n = 4000;
    for (i = 0; i < n; i++) {
        x = nrnd();
        sum += x;
        squares += x * x;
    }
    expect(abs(sum / itof(n)) < 0.15, 1, "nrnd() has mean 0");
    expect(abs(squares / itof(n) - 1.0) < 0.2, 1, "nrnd() has deviation 1");
    sum = 0.0;
    for (i = 0; i < n; i++)
        sum += nrnd(3.0);
    expect(abs(sum / itof(n) - 3.0) < 0.15, 1, "one argument is the mean");
    sum = 0.0;
    squares = 0.0;
    for (i = 0; i < n; i++) {
        // Adding 1.0 takes out the mean of -1.0, so squares averages to the variance, 2.0 * 2.0 =
        // 4.
        x = nrnd(-1.0, 2.0) + 1.0;
        sum += x;
        squares += x * x;
    }
    expect(abs(sum / itof(n)) < 0.3, 1, "mean and deviation: mean");
    expect(abs(squares / itof(n) - 4.0) < 0.8, 1, "mean and deviation: deviation");
}

void
test_max_min()
{
    mixed a, b, c;

    expect(max(7), 7, "max of one");
    expect(min("x"), "x", "min of one");
    expect(max(1, 5, 3), 5, "max of integers");
    expect(min(4, -2, 3, -2), -2, "min of integers");
    expect(max(2.5, -1.0, 2.25), 2.5, "max of floats");
    expect(min(2.5, -1.0, 2.25), -1.0, "min of floats");
    expect(max("b", "abc", "ba"), "ba", "max of strings by strcmp");
    expect(min("b", "abc", "ba"), "abc", "min of strings by strcmp");
    // "B" is byte 66 and "a" is byte 97.
    expect(max("B", "a"), "a", "strings compare by byte codes");
    a = 1;
    b = 2.0;
    c = "x";
    // The first argument sets the type the others must share: a is an integer, so the float b is
    // the one named.
    expect(catch(max(a, b)), "*Bad argument 2 to max(), received type was Float \n",
           "max of mixed types");
    expect(catch(min(a, 3, c)), "*Bad argument 3 to min(), received type was String \n",
           "min names the argument");
    a = ({ 1 });
    expect(catch(max(a, a)), "*Bad argument 1 to max(), received type was Array \n",
           "max of arrays");
    a = ({ 1 });
    b = ({ "keep" });
    // The winning string is built at run time, so max() must keep it alive while it drops its
    // other arguments.
    expect(max("a", b[0] + "s", "k"), "keeps", "max hands over a counted string");
}
