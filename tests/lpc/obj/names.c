/* Loaded under several spellings of its name. */

int
ping()
{
    return 1;
}
