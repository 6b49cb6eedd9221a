/* A user that can give commands, named "tester", standing in obj/room. */
void
catch_tell(string text)
{
    write_socket(text);
}

void
logon()
{
    enable_commands();
    set_living_name("tester");
    move_object("obj/room");
    write_socket("ready\n");
}
