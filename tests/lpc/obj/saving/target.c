/* Helper of t/saving: an object that saved values refer to. */
void
die()
{
    destruct();
}
