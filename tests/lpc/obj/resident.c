/* Destructing it recompiles it in place; recreate copies the state over. */
#pragma resident

int generation = 1;
int count;

void
bump()
{
    count++;
}

int
query_count()
{
    return count;
}

int
query_generation()
{
    return generation;
}

void
recreate(object old)
{
    generation = old->query_generation() + 1;
    count = old->query_count();
    call_other("obj/recorder", "note", "recreate " + file_name(old));
}

void
remove()
{
    destruct();
}
