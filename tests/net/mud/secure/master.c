/*
 * Master object of the network test mudlib.  Every connection gets a
 * fresh obj/player; the service port echoes requests; the driver's own
 * messages and errors reach standard output, where the tests read them.
 * The service request "refuse" makes connect() refuse every later
 * connection; "accept" ends that.
 */

static int refusing;

object
connect()
{
    if (refusing)
        return 0;
    return clone_object("obj/player");
}

/* A player who leaves is gone for good. */
void
remove_interactive(object ob, int link_dead)
{
    write_socket("remove_interactive " + file_name(ob) + " " + link_dead + "\n");
    if (ob != this_object())
        ob->remove();
}

string
incoming_service(string request)
{
    string rest;

    if (request == "big")
        return "x" * 2000;
    if (request == "fail")
        throw("refused\n");
    if (request == "number")
        return 0;
    if (request == "update snoops") {
        debug("update snoops");
        return "updated\n";
    }
    if (request == "refuse" || request == "accept") {
        refusing = request == "refuse";
        return request + "\n";
    }
    if (sscanf(request, "echo %s", rest) == 1)
        return rest + "\n";
    return "ok\n";
}

string *
start_boot(int eflag)
{
    return ({ });
}

void
log_error(string file, string message)
{
    write_socket(message);
}

void
runtime_error(string message, object ob, string prog, string pos)
{
    write_socket("error " + message);
}

void
external_signal(string name)
{
    if (name == "INT" || name == "TERM" || name == "HUP")
        debug("shutdown");
}
