/*
 * Literals as the compiler reads them: string constants joined with "+"
 * mean what the expression without joining means.
 */

void
test_joined_strings_respect_precedence()
{
    string a = "a";

    expect("x" + "a" * 3, "x" + a * 3, "\"x\" + \"a\" * 3");
    expect("x" + "a" * 3, "xaaa", "the product is the right operand");
    expect(2 * "a" + "b", "aab", "2 * \"a\" + \"b\"");
    expect(!"a" + "b", "0b", "!\"a\" + \"b\"");
    expect("x" + "y" + "a" * 2, "xyaa", "a join before a product");
    expect("ab" + "cd"[1], "ab" + 100, "an indexed string is not joined");
    expect("a" + "b" + "c", "abc", "plain joins");
}

void
test_case_labels_and_joins()
{
    switch ("ab") {
    case "a" + "b":
        return;
    }
    throw("case \"a\" + \"b\" did not match \"ab\"");
}
