/* One simulated built-in, used by the preloaded objects. */

string
greeting()
{
    return "hello";
}
