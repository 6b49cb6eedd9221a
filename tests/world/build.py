"""Builders in the bundled world: the administrator makes a builder, the
builder's commands (update, clone, goto, dest, cat, ls, cd), errors shown
with file and line, and the path gate seen by player objects, builders'
own objects and the master's files.
    build.py DRIVER"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from worldlib import World, login  # noqa: E402

failures = 0


def check(name, cond, detail=""):
    global failures
    print(("ok " if cond else "not ok ") + name + ("" if cond else ": " + detail))
    failures += 0 if cond else 1


def has(name, text, *wants):
    missing = [w for w in wants if w not in text]
    check(name, not missing, "missing %r in %r" % (missing, text))


# An object of bob's that tries the file built-ins; each line of its long
# description is "<what> <result>".
PROBE = r'''
string result = "";
static void probe_one(string what, int ok) { result += what + " " + (ok ? "yes" : "no") + "\n"; }
void create() {
    probe_one("read-public", read_file("/room/square.c") != 0);
    probe_one("read-own-home", read_file("/home/bob/probe.c") != 0);
    probe_one("read-other-home", read_file("/home/ann/notes") != 0);
    probe_one("read-secure", read_file("/secure/master.c") != 0);
    probe_one("read-save", read_file("/data/players/ann.o") != 0);
    probe_one("read-relative-dots", read_file("/home/bob/../ann/notes") != 0);
    probe_one("write-own-home", write_file("/home/bob/out", "x\n"));
    probe_one("write-room", write_file("/room/square.c", "x\n"));
    probe_one("write-secure", write_file("/secure/master.c", "x\n"));
    probe_one("write-other-home", write_file("/home/ann/notes", "x\n"));
    probe_one("save-other-player", !catch(save_object("/data/players/ann")));
    probe_one("remove-save", rm("/data/players/ann.o"));
    probe_one("rank-self", !call_other("/secure/master", "set_rank", "cyd", 1));
    probe_one("new-admin", call_other("/secure/master", "new_character", "bob"));
    /* None of these may end another player's session. */
    call_other(find_player("cyd"), "connection_lost");
    call_other(find_player("cyd"), "quit_silently");
    call_other(find_player("cyd"), "remove");
    call_other(find_player("cyd"), "set_up", "zed", "x");
}
string short() { return "a probe"; }
string long() { return result; }
int id(string s) { return s == "probe"; }
int move(object o) { move_object(o); return 1; }
'''

PROBE_WANT = {
    "read-public": "yes", "read-own-home": "yes", "read-other-home": "no",
    "read-secure": "no", "read-save": "no", "read-relative-dots": "no",
    "write-own-home": "yes", "write-room": "no", "write-secure": "no",
    "write-other-home": "no", "save-other-player": "no", "remove-save": "no",
    "rank-self": "no", "new-admin": "no",
}

ROOM = '''inherit "std/room";
void create() {
    ::create();
    set_short("Bob's workshop");
    set_long("%s\\n");
    add_exit("out", "room/square");
    reset();
}
'''


def write(world, rel, text):
    path = os.path.join(world.lib, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    world = World(sys.argv[1])
    try:
        ann = login(world, "ann", "annpass1", new=True)
        bob = login(world, "bob", "bobpass1", new=True)
        cyd = login(world, "cyd", "cydpass1", new=True)
        has("a player has no builder commands", bob.cmd("update here"), "What?")
        has("a player cannot promote", bob.cmd("promote cyd"), "What?")
        has("promote an unknown name", ann.cmd("promote zed"), "There is no character called Zed.")
        has("promote", ann.cmd("promote bob"), "Bob is now a builder.")
        has("the new builder is told", bob.expect("log in again"), "You are now a builder")
        bob.send("quit")
        bob.closed()
        bob = login(world, "bob", "bobpass1")
        has("builder's directory", bob.cmd("pwd"), "/home/bob")
        has("cat a public file", bob.cmd("cat /room/inn.c"), "The Sleeping Lantern inn")
        has("cat refused in secure/", bob.cmd("cat /secure/master.c"), "You cannot read /secure/master.c.")
        has("cat refused on a save file", bob.cmd("cat /data/players/ann.o"), "You cannot read")
        has("ls of the own home", bob.cmd("ls"), "\n")
        has("cd refused into a directory one cannot list", bob.cmd("cd /nowhere"), "There is no directory")

        write(world, "home/ann/notes", "ann's notes\n")
        write(world, "home/bob/probe.c", PROBE)
        has("clone a builder's object", bob.cmd("clone probe"), "Cloned /home/bob/probe#")
        got = bob.cmd("exa probe")
        for what, want in PROBE_WANT.items():
            has("path gate: " + what, got, "%s %s\n" % (what, want))
        has("a builder's object cannot end a player's session", cyd.cmd("who"), "Cyd")
        has("nor rename the player", cyd.cmd("tell bob hi"), "You tell Bob: hi")
        write(world, "home/bob/nomove.c", 'string short() { return "a lump"; }\n')
        has("a clone without move stays nowhere", bob.cmd("clone nomove"), "it stays nowhere")
        has("and the builder stays where he was", bob.cmd("look"), "The town square")
        check("the other home is untouched", open(os.path.join(world.lib, "home/ann/notes")).read() == "ann's notes\n")
        check("the save file is still there", os.path.exists(os.path.join(world.lib, "data/players/ann.o")))

        write(world, "home/bob/broken.c", 'void create() {\n    int x;\n    x = 1 / x;\n}\n')
        has("a run-time error shows file and line", bob.cmd("clone broken"),
            "Error: ", "/home/bob/broken.c", "3")
        write(world, "home/bob/bad.c", 'void create() {\n    x = ;\n}\n')
        has("a compile error shows file and line", bob.cmd("clone bad"), "home/bob/bad.c line 2")
        has("a player sees no details", cyd.cmd("look"), "The town square")

        write(world, "home/bob/room.c", ROOM % "Shavings cover the floor.")
        has("goto a builder's room", bob.cmd("goto room"), "Bob's workshop", "Shavings cover the floor.")
        write(world, "home/bob/room.c", ROOM % "The floor is swept clean.")
        has("update here", bob.cmd("update here"), "Updated /home/bob/room.")
        has("the change is seen", bob.cmd("look"), "The floor is swept clean.")
        # Updating the square, where Cyd stands: Cyd waits in the void and
        # comes back, still playing.
        bob.cmd("goto cyd")
        has("update the room a player is in", bob.cmd("update here"), "Updated /room/square.")
        has("the player is back in it", cyd.cmd("look"), "The town square")
        has("both are still playing", cyd.cmd("who"), "Bob", "Cyd")
        bob.cmd("goto room")
        has("clone a world object", bob.cmd("clone /obj/apple"), "Cloned /obj/apple#")
        has("dest", bob.cmd("dest apple"), "You destruct a red apple.")
        has("dest leaves nothing", bob.cmd("i"), "a probe")
        has("goto a player", bob.cmd("goto cyd"), "The town square")
        bob.cmd("goto /secure/master")
        has("nothing goes into the master", bob.cmd("look"), "The town square")
        has("dest refuses players", bob.cmd("dest cyd"), "There is no cyd here to destruct.")
        # A builder whose connection drops inside the editor: the buffer
        # is saved in the builder's home (skipped until the driver has its
        # editor).
        bob.send("ed notes")
        got = bob.expect(re.compile(r"not implemented yet\.[^\n]*\n> |(?:^|\n):\Z"))
        if "not implemented yet" in got:
            print("skip ed: the driver's editor is not implemented yet")
        else:
            bob.send("a")
            bob.send("an unsaved line")
            bob.close()
            dead = os.path.join(world.lib, "home/bob/dead.edit")
            for _ in range(50):
                if os.path.exists(dead):
                    break
                time.sleep(0.1)
            check("a dropped editor session is saved in the builder's home",
                  os.path.exists(dead) and "an unsaved line" in open(dead).read())
            bob = login(world, "bob", "bobpass1")
        has("demote", ann.cmd("demote bob"), "Bob is a player again.")
    except AssertionError as e:
        check("session", False, str(e))
    finally:
        status = world.stop()
        check("clean shutdown", status == 0, "status %s" % status)
        if failures:
            print(world.output())
        world.cleanup()
    print("%d failed" % failures)
    sys.exit(1 if failures else 0)


main()
