/* A clone the test master removes as soon as it is reported. */

void
remove()
{
    destruct();
}
