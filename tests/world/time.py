"""Things that happen by alarms in the bundled world: day and night turn
(with the master's flag "daylength 2"), and the cat walks on its own
(flag "wander 1"), an unfinished login ends (flag "logintime 3"); also
the administrator's shutdown, which saves the
players, and a second run of the same world.
    time.py DRIVER"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from worldlib import Client, World, login  # noqa: E402

failures = 0


def check(name, cond, detail=""):
    global failures
    print(("ok " if cond else "not ok ") + name + ("" if cond else ": " + detail))
    failures += 0 if cond else 1


def main():
    world = World(sys.argv[1], ["-fdaylength 2", "-fwander 1", "-flogintime 3"])
    try:
        idle = Client(world)
        idle.expect("What is your name: ")
        ann = login(world, "ann", "annpass1", new=True)
        check("the day starts", "It is day." in ann.greeting, ann.greeting)
        got = ann.expect("The sun sets, and the lanterns are lit one by one.\n", 10)
        check("night falls outdoors", True)
        ann.send("look")
        got = ann.expect("\n> ")
        check("the night text", "lanterns on their iron posts" in got and "It is night." in got, got)
        ann.expect("The sun rises over the forest; the lanterns go out.\n", 10)
        check("day comes back", True)
        idle.expect("Time is up.  Goodbye.", 10)
        check("an unfinished login ends after the login time", idle.closed(), idle.text)
        check("a finished one does not", "Time is up" not in ann.cmd("look"))
        ann.cmd("e")
        got = ann.cmd("look")
        check("indoors has no day and night", "It is" not in got, got)
        # The garden is loaded (with its cat) when Ann first walks in; its
        # only exit is north, and the cat takes it within two seconds.
        ann.cmd("w")
        got = ann.cmd("s")
        check("the cat is in the garden", "grey cat" in got, got)
        ann.expect("The grey cat pads away north.", 10)
        check("the cat moves on its own", "grey cat" not in ann.cmd("look"))
        ann.send("shutdown")
        ann.expect("Ann shuts the world down.")
        world.proc.wait(20)
        check("the administrator's shutdown stops the driver", world.proc.returncode == 0,
              "status %s" % world.proc.returncode)
        # A new run of the same world: the shutdown saved Ann in the garden,
        # and the ranks survive it.
        world.start()
        ann = login(world, "ann", "annpass1")
        check("the shutdown saved where the player was", "The herb garden" in ann.greeting, ann.greeting)
        got = ann.cmd("promote zed")
        check("the administrator is still one after a restart", "There is no character called Zed." in got, got)
    except AssertionError as e:
        check("session", False, str(e))
    finally:
        world.stop()
        if failures:
            print(world.output())
        world.cleanup()
    print("%d failed" % failures)
    sys.exit(1 if failures else 0)


main()
