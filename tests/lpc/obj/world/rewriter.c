/* modify_command for the master's command hook: "n" means "north",
 * "stop" swallows the command, anything else passes unchanged. */
mixed
modify_command(string cmd, object giver)
{
    call_other("obj/recorder", "note", "modify " + cmd);
    if (cmd == "n")
        return "north";
    if (cmd == "stop")
        return 0;
    return cmd;
}
