/*
 * Master object of the WebSocket test mudlib.  Every connection gets a
 * fresh obj/player.  With -DWS_PORT=<n> the master names the WebSocket
 * port itself (the command line's --ws-port wins over it).
 */

object
connect()
{
    return clone_object("obj/player");
}

void
remove_interactive(object ob, int link_dead)
{
    write_socket("remove_interactive " + link_dead + "\n");
    if (ob != this_object())
        ob->remove();
}

#ifdef WS_PORT
int
websocket_port()
{
    return WS_PORT;
}
#endif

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
    debug("shutdown");
}
