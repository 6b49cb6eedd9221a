/*
 * Records what catch_tell and catch_msg deliver to it.
 */

static mixed *heard = ({});

void
catch_tell(string text)
{
    heard += ({ text });
}

void
catch_msg(mixed msg, object origin)
{
    heard += ({ ({ msg, origin }) });
}

mixed *
take_heard()
{
    mixed *h;

    h = heard;
    heard = ({});
    return h;
}
