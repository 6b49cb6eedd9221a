/*
 * The standard object of the test mudlib: properties through the native
 * module of this file.
 */

static mixed obj_previous;
static mapping obj_props;
static int obj_no_change;

void
create()
{
    obj_props = ([]);
}

mixed check_call(mixed value, mixed who) = "check_call";
mixed query_prop(mixed prop) = "query_prop";
int add_prop(mixed prop, mixed value) = "add_prop";
int change_prop(mixed prop, mixed value) = "change_prop";

void
set_no_change(int flag)
{
    obj_no_change = flag;
}

mixed
query_obj_previous()
{
    return obj_previous;
}

mapping
query_props()
{
    return obj_props;
}
