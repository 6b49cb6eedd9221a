/* Inherited by every object of the boot mudlib. */

static int
from_auto()
{
    return 1;
}
