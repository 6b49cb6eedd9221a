/* Preloaded: uses a simul_efun, the auto object and a master macro. */

string
report()
{
    return greeting() + " " + from_auto() + " " + FROM_MASTER;
}
