/*
 * Every operator on every pair of a table of values of all types: each
 * either gives a value or raises an error with the leading '*'.  The
 * loop's own integer paths are checked against the operator handlers,
 * which compute the same results by the general route.
 */

static mixed *
samples()
{
    object gone = clone_object("obj/limits/victim");

    gone->remove_and_ping();
    // Covers numbers, strings, arrays, mappings, objects and function values. Both integer
    // extremes are included because overflow and wrapping show up there.
    return ({ 0, 1, -1, 7, 63, 64, -64, 9223372036854775807, -9223372036854775807 - 1,
              2.5, -0.0, "", "abc", ({}), ({ 1, "x" }), ([]), ([ "a" : 1 ]),
              this_object(), gone, operator(+), &samples() });
}

static int *
integers()
{
    // The position of the last two entries matters: the test of the extremes reads the largest
    // integer at index 13 and the smallest at index 14. New values must not shift them. The
    // numbers around 63, 64 and 65 serve as shift counts at and beyond the word width.
    return ({ 0, 1, -1, 2, -2, 3, 31, 63, 64, 65, -63, -64, 1000003,
              9223372036854775807, -9223372036854775807 - 1 });
}

void
test_every_operator_on_every_pair_of_types()
{
    // With 17 operators and 21 samples this makes 17 * 21 * 21 = 7497 calls.
    function *ops = ({ operator(+), operator(-), operator(*), operator(/), operator(%),
                       operator(<), operator(>), operator(<=), operator(>=), operator(==),
                       operator(!=), operator(&), operator(^), operator(|), operator(<<),
                       operator(>>), operator([]) });
    mixed *vals = samples();
    int bad;
    string err;

    foreach (function op : ops)
        foreach (mixed a : vals)
            foreach (mixed b : vals) {
                // catch() gives 0 when the call succeeds, and the value itself is dropped. Only
                // the form of an error is checked, not whether a result is right.
                err = catch(op(a, b));
                if (err && (!stringp(err) || err[0] != '*'))
                    bad++;
            }
    expect(bad, 0, "results that are neither values nor errors");
    // The unary operators are only run; neither their results nor their errors are looked at.
    foreach (mixed a : vals) {
        catch(operator(!)(a));
        catch(operator(~)(a));
    }
}

void
test_loop_integer_paths_agree_with_the_handlers()
{
    int *ints = integers();
    int c, mismatches;
    string where;

    foreach (int a : ints)
        foreach (int b : ints) {
            // The entries must stand in the same order as in general, because the two arrays are
            // compared by index and c is reported as the operator number.
            mixed *direct = ({ a + b, a - b, a * b, a & b, a | b, a ^ b, a << b, a >> b,
                               a < b, a > b, a <= b, a >= b, a == b, a != b });
            mixed *general = ({ operator(+)(a, b), operator(-)(a, b), operator(*)(a, b),
                                operator(&)(a, b), operator(|)(a, b), operator(^)(a, b),
                                operator(<<)(a, b), operator(>>)(a, b), operator(<)(a, b),
                                operator(>)(a, b), operator(<=)(a, b), operator(>=)(a, b),
                                operator(==)(a, b), operator(!=)(a, b) });
            // A zero divisor would raise an error and end the test, so those pairs leave out / and
            // %. Division by zero is checked separately below.
            if (b != 0) {
                direct += ({ a / b, a % b });
                general += ({ operator(/)(a, b), operator(%)(a, b) });
            }
            for (c = 0; c < sizeof(direct); c++)
                if (direct[c] != general[c]) {
                    // Every mismatch is counted, but where keeps only the last one, which becomes
                    // the message of the final check.
                    mismatches++;
                    where = a + " op" + c + " " + b + ": " + direct[c] + " vs " + general[c];
                }
            // The comparison fused with the jump behind it.
            if ((a < b) != operator(<)(a, b) || (a >= b) != operator(>=)(a, b)) {
                mismatches++;
                where = a + " branch " + b;
            }
        }
    expect(mismatches, 0, where ? where : "all agree");
    // Constant right operands, which the loop folds into the operator.
    foreach (int a : ints) {
        // The same index pairing applies here. The constants include -1 as a divisor and the shift
        // counts 63, 64 and 65, where wrapping and the word width matter.
        mixed *direct = ({ a + 3, a - -1, a * -1, a * 31, a & 1048575, a | 4, a ^ -1,
                           a << 64, a << 3, a >> 63, a >> 65, a / -1, a / 7, a % -1, a % 1000003 });
        mixed *general = ({ operator(+)(a, 3), operator(-)(a, -1), operator(*)(a, -1),
                            operator(*)(a, 31), operator(&)(a, 1048575), operator(|)(a, 4),
                            operator(^)(a, -1), operator(<<)(a, 64), operator(<<)(a, 3),
                            operator(>>)(a, 63), operator(>>)(a, 65), operator(/)(a, -1),
                            operator(/)(a, 7), operator(%)(a, -1), operator(%)(a, 1000003) });
        for (c = 0; c < sizeof(direct); c++)
            if (direct[c] != general[c]) {
                mismatches++;
                where = a + " constant case " + c + ": " + direct[c] + " vs " + general[c];
            }
        expect(catch(a / 0), "*Division by zero\n", "constant zero divisor");
        expect(catch(a % 0), "*Modulus by zero.\n", "constant zero modulus");
    }
    // The count is not reset after the first part, so this check covers the pairs and the
    // constants together.
    expect(mismatches, 0, where ? where : "constants agree");
    foreach (int a : ints) {
        int x = a, y = a;

        // At the largest integer both forms must wrap to the smallest, just as the + operator
        // does.
        x++;
        y += 1;
        expect(x, operator(+)(a, 1), "++ wraps like +");
        expect(y, operator(+)(a, 1), "+= wraps like +");
    }
}

void
test_the_samples_hold_the_integer_extremes()
{
    int *ints = integers();
    int largest = ints[13], smallest = ints[14];

    expect(largest > 0 && largest + 1 == smallest, 1, "largest integer wraps to the smallest");
    expect(smallest < 0 && smallest - 1 == largest, 1, "smallest integer wraps to the largest");
    // Built from two halves so that no step overflows: 2^62 - 1 plus 2^62 is 2^63 - 1.
    expect(largest, (1 << 62) - 1 + (1 << 62), "the largest value is 2^63 - 1");
    // A hexadecimal literal keeps its low 32 bits only, sign-extended.
    expect(0x7fffffffffffffff, -1, "hexadecimal literal keeps 32 bits");
}
