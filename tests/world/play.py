"""The bundled world played over raw connections: login and its refusals,
the commands of every player with parse_command phrases, two players
talking and giving, quitting and finding the things carried again, and
bad input that must not hurt the world.
    play.py DRIVER"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from worldlib import Client, World, login  # noqa: E402

failures = 0


def check(name, cond, detail=""):
    global failures
    if cond:
        print("ok " + name)
    else:
        failures += 1
        print("not ok %s: %s" % (name, detail))


def has(name, text, *wants):
    missing = [w for w in wants if w not in text]
    check(name, not missing, "missing %r in %r" % (missing, text))


def test_names(world):
    # Each refused name gets its message and the name prompt again.
    cases = [
        ("overlong", "abcdefghijkl", "A name is at most 11 letters long."),
        ("slash", "ann/x", "A name may hold only the letters a to z."),
        ("dots", "..", "A name may hold only the letters a to z."),
        ("control", "an\x07n", "A name may hold only the letters a to z."),
        ("short", "a", "A name has at least 2 letters."),
        ("empty", "", "Please type a name."),
    ]
    c = Client(world)
    has("the greeting names the world (the master's mud name)", c.expect("What is your name: "),
        "Welcome to Lanternfall.")
    for label, name, message in cases:
        c.send(name)
        got = c.expect("What is your name: ")
        has("name refused: " + label, got, message)
    c.close()


def test_new_character_and_password(world):
    c = Client(world)
    c.expect("What is your name: ")
    c.send("Ann")
    c.expect("Choose a password (at least 6 characters): ")
    c.send("short")
    has("short password refused", c.expect("Choose a password"), "That is too short.")
    c.send("lantern1")
    c.expect("Type it again: ")
    c.send("lantern2")
    has("confirmation must match", c.expect("Choose a password"), "The two did not match.")
    c.send("lantern1")
    c.expect("Type it again: ")
    c.send("lantern1")
    got = c.expect("\n> ")
    has("first character is the administrator", got, "Welcome, Ann.",
        "You are the first character of this world, and so its administrator.", "The town square")
    check("the password is never echoed", "lantern1" not in c.text + got, got)
    return c


def test_save_file(world):
    path = os.path.join(world.lib, "data", "players", "ann.o")
    text = open(path).read()
    check("save file holds a yescrypt hash", 'password "$y$j9T$' in text, text)
    check("save file holds no clear password", "lantern1" not in text, text)
    out = world.output()
    check("the driver's output never shows the password", "lantern1" not in out, out)


def test_wrong_passwords(world):
    c = Client(world)
    c.expect("What is your name: ")
    c.send("ann")
    for i in range(2):
        c.expect("Password: ")
        c.send("wrong%d" % i)
        has("wrong password %d told" % (i + 1), c.expect("Wrong password."), "Wrong password.")
    c.expect("Password: ")
    c.send("wrong3")
    has("third wrong password says goodbye", c.expect("Goodbye."), "Wrong password.  Goodbye.")
    check("third wrong password closes the connection", c.closed(), c.text)


def test_commands(ann, world):
    has("look", ann.cmd("look"), "The town square", "Exits: east, north, south, up, west.")
    has("movement by abbreviation", ann.cmd("w"), "The market", "a red apple, a red apple and a red apple")
    has("get one of several", ann.cmd("get apple"), "You take a red apple.")
    has("get two", ann.cmd("get two apples"), "You take a red apple and a red apple.")
    has("inventory", ann.cmd("i"), "You carry a red apple, a red apple and a red apple.")
    has("get nothing there", ann.cmd("get sword"), "You see no sword here.")
    has("movement by exit name", ann.cmd("east"), "The town square")
    has("no exit that way", ann.cmd("southeast"), "What?")
    ann.cmd("e")
    has("examine a container", ann.cmd("examine chest"), "too heavy to lift", "a silver coin", "a red apple")
    has("look at", ann.cmd("look at the heavy chest"), "An oak chest")
    has("a fixed thing stays", ann.cmd("get chest"), "You cannot take a heavy oak chest.")
    has("get all from chest", ann.cmd("get all from chest"), "You take ", "a silver coin", "a red apple")
    has("the chest is empty", ann.cmd("exa chest"), "It is empty.")
    has("put in chest", ann.cmd("put coin in chest"), "You put a silver coin in a heavy oak chest.")
    has("the chest holds it", ann.cmd("exa chest"), "a silver coin")
    has("drop", ann.cmd("drop apple"), "You drop a red apple.")
    has("help per command", ann.cmd("help give"), "give <thing> to <someone>")
    has("help index", ann.cmd("help"), "drop", "password", "tell")
    for verb, words in [("look", "look at <thing>"), ("l", "look at <thing>"), ("examine", "Containers"),
                        ("exa", "Containers"), ("get", "get all"), ("take", "get all"),
                        ("drop", "drop all"), ("put", "put apple in bag"), ("give", "give the second"),
                        ("inventory", "list what you carry"), ("i", "list what you carry"),
                        ("say", "speak to everyone"), ("tell", "speak to one player"),
                        ("emote", "show an action"), ("who", "list the players"),
                        ("help", "explain a command"), ("quit", "save your character"),
                        ("password", "change your password"), ("north", "short forms"),
                        ("update", "reload a file"), ("ed", "edit a file")]:
        has("help on " + verb, ann.cmd("help " + verb), words)
    has("no help on odd topics", ann.cmd("help ../secure/master"), "There is no help on")
    has("emote", ann.cmd(":waves."), "You emote: Ann waves.")
    has("unknown command", ann.cmd("dance"), "What?")


def test_two_players(ann, world):
    bob = login(world, "bob", "bobpass1", new=True)
    has("second character", bob.greeting, "Welcome, Bob.")
    check("only the first is administrator", "administrator" not in bob.greeting, bob.greeting)
    has("who lists both", ann.cmd("who"), "Playing now (2): ", "Ann", "Bob")
    has("tell", ann.cmd("tell bob hello there"), "You tell Bob: hello there")
    has("tell arrives", bob.expect("Ann tells you: hello there"), "Ann tells you")
    bob.cmd("e")
    ann.expect("Bob arrives.")
    ann.cmd("say hi\x01bob")
    has("say reaches the room, control characters made harmless", bob.expect("Ann says: hi.bob"), "hi.bob")
    # Ann carries two apples: give the second one to bob.
    has("give the second apple to bob", ann.cmd("give the second apple to bob"),
        "You give a red apple to Bob.")
    has("the receiver is told", bob.expect("Ann gives you a red apple."), "gives you")
    has("the receiver carries it", bob.cmd("i"), "You carry a red apple.")
    has("the giver has one less", ann.cmd("i"), "You carry a red apple and a red apple.")
    return bob


def test_quit_and_return(bob, world):
    bob.cmd("get all from chest")
    has("bob carries two things", bob.cmd("i"), "a red apple", "a silver coin")
    bob.send("quit")
    has("quit saves", bob.expect("Goodbye."), "Your character is saved.")
    check("quit closes the connection", bob.closed(), bob.text)
    again = login(world, "bob", "bobpass1")
    has("return where one left", again.greeting, "Welcome back, Bob.", "The Sleeping Lantern inn")
    has("the things carried come back", again.cmd("i"), "You carry ", "a red apple", "a silver coin")
    return again


def test_password_change(bob, world):
    bob.send("password")
    bob.expect("Your current password: ")
    bob.send("bobpass1")
    bob.expect("New password (at least 6 characters): ")
    bob.send("newpass22")
    bob.expect("Type it again: ")
    bob.send("newpass22")
    has("password changed", bob.expect("\n> "), "Your password is changed.")
    bob.send("quit")
    bob.closed()
    c = Client(world)
    c.expect("What is your name: ")
    c.send("bob")
    c.expect("Password: ")
    c.send("bobpass1")
    has("the old password no longer works", c.expect("Password: "), "Wrong password.")
    c.send("newpass22")
    has("the new one does", c.expect("\n> "), "Welcome back, Bob.")
    return c


def test_bad_input(world):
    # A burst of commands, a line of control characters, a connection
    # dropped at the password prompt: the world answers the next player.
    c = login(world, "cyd", "cydpass1", new=True)
    # Output to a client that does not read may be dropped when its queue
    # is full, so only the answer after the burst is waited for.
    c.sock.sendall(b"look\r\n" * 1000 + b"say burst over\r\n")
    c.expect("You say: burst over\n> ", 60)
    has("after a burst the player still plays", c.cmd("i"), "You carry nothing.")
    c.cmd("say \x1b[2J\x00\x7f")
    c.close()
    d = Client(world)
    d.expect("What is your name: ")
    d.send("ann")
    d.expect("Password: ")
    d.close()
    e = Client(world)
    e.expect("What is your name: ")
    e.close()
    c = login(world, "cyd", "cydpass1")
    has("the world runs after dropped logins", c.cmd("who"), "Cyd")
    c.close()


def main():
    world = World(sys.argv[1])
    try:
        test_names(world)
        ann = test_new_character_and_password(world)
        test_save_file(world)
        test_wrong_passwords(world)
        test_commands(ann, world)
        bob = test_two_players(ann, world)
        bob = test_quit_and_return(bob, world)
        test_password_change(bob, world)
        test_bad_input(world)
    except AssertionError as e:
        check("session", False, str(e))
    finally:
        status = world.stop()
        check("the world shuts down cleanly on TERM", status == 0, "status %s" % status)
        if failures:
            print(world.output())
        world.cleanup()
    print("%d failed" % failures)
    sys.exit(1 if failures else 0)


main()
