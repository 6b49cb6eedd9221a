
/*
 * Appended to a copy of the test master by tests/cli/native_vbfc.sh: the
 * master names itself as the value-by-function-call object, which the
 * boot asks for only after the -f flags, so the test runs from
 * final_boot.
 */
void
final_boot()
{
    run_tests("t/native_vbfc");
    debug("shutdown");
}

object
get_vbfc_object()
{
    return this_object();
}
