/* Destructs itself, then tries to call out. */

mixed
call_after_destruct(object target)
{
    destruct();
    return call_other(target, "open");
}
