/* Exists, but only find_object is ever asked about it. */

int
ping()
{
    return 1;
}
