/* A loaded object whose functions value-by-function-call texts name. */

string
query_short()
{
    return "a red book";
}

string
query_caller()
{
    return file_name(previous_object());
}

/* process_value after the running object destructed itself. */
mixed
process_after_destruct()
{
    destruct();
    return catch(process_value("query_short"));
}
