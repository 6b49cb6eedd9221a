
/*
 * Appended to a copy of the test master by tests/cli/text_applies.sh: the
 * master names itself as the value-by-function-call object and names some
 * objects for %O.  The boot asks for the vbfc object only after the -f
 * flags, so the test runs from final_boot instead.
 */
void
final_boot()
{
    run_tests("t/text_applies");
    debug("shutdown");
}

object
get_vbfc_object()
{
    return this_object();
}

mixed
object_name(object ob)
{
    string name;

    name = file_name(ob);
    if (name == "/obj/described")
        return sprintf("<%O>", "described");
    if (name[0..14] == "/obj/cloneable#")
        throw("object_name failed\n");
    if (name[0..12] == "/obj/counter#") {
        call_other("/t/text_applies", "object_name_called", ob);
        return 0;
    }
    return 1;
}
