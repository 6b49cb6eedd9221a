/* Counts notes until taken. */

static int count;

void
note()
{
    count++;
}

int
take()
{
    int c;

    c = count;
    count = 0;
    return c;
}
