/*
 * A living object that reports what catch_msg brings to t/native, in
 * order, and keeps what catch_tell brings.
 */

static mixed *told = ({});

void
create()
{
    enable_commands();
}

void
set_living(int flag)
{
    if (flag)
        enable_commands();
    else
        disable_commands();
}

void
catch_tell(mixed text)
{
    told += ({ text });
}

void
catch_msg(mixed msg, object origin)
{
    call_other("t/native", "note", this_object(), msg, origin);
}

mixed *
take_told()
{
    mixed *t;

    t = told;
    told = ({});
    return t;
}

void
enter(object where)
{
    move_object(where);
}

/* Speaks as the command giver. */
varargs void
do_say(mixed msg, mixed exclude)
{
    set_this_player(this_object());
    say(msg, exclude);
}

void
do_write(mixed msg)
{
    set_this_player(this_object());
    write(msg);
}

void
remove()
{
    destruct();
}
