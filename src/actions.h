// Environments, actions and commands: moving objects and the init /
// encounter meetings that hand out actions, the action records of living
// objects, the command parser, forced commands and `present`.
#ifndef ACTIONS_H
#define ACTIONS_H

#include <cstdint>

#include "lint.h"

// One action of a living object, or one pending input_to when `verb` is
// null.  The sentence owns one reference to `funct` and one to `verb`.
struct sentence {
    char *verb;         // shared string, or null
    closure *funct;     // its funobj is the object that defined the action
    sentence *next;     // next action of the same living object
    uint16_t short_verb;  // SENT_* kind
};

// Verb kinds of a sentence.
enum : uint16_t {
    SENT_PLAIN = 0,         // the first word equals the verb
    SENT_SHORT_VERB = 1,    // the command starts with the verb; the typed verb is the first word
    SENT_NO_SPACE = 2,      // the command starts with the verb; the argument follows at once
};

// The verb as typed is kept up to this many characters.
constexpr int MAX_VERB_LENGTH = 99;
// command() refuses texts of this many characters or more.
constexpr int MAX_COMMAND_LENGTH = 1000;

// Sentences allocated and not yet freed (the status report's count).
extern int tot_alloc_sentence;
extern int tot_current_alloc_sentence;
extern char *last_verb;  // the verb as typed, during an action call; else null
extern char *trig_verb;  // the action's registered verb (shared), during the call; else null

// A sentence with a reference to `funct` (borrowed) and the verb as a
// shared string (null: no verb).
sentence *alloc_sentence(closure *funct, const char *verb, int kind);
// Releases the closure, the verb and the record.
void free_sentence(sentence *s);
// Frees every action of `ob` (destruction's final release).
void free_all_sentences(object *ob);

// Moves current_object into `dest`, distributing actions through init and
// encounter.  Raises the errors of moving an object into itself or a
// shadow, and of objects destructed while they meet.
void move_object(object *dest);
// `num` non-zero: current_object becomes living and the command giver;
// 0: it stops being living.
void enable_commands(int num);
// Registers an action on command_giver (borrowing `funct`); nothing when
// the giver or current_object is missing or destructed.
void add_action(closure *funct, const char *verb, int kind);
// Removes from `living` every action whose function belongs to `ob`.
void remove_sent(object *ob, object *living);
// Removes the actions of `ob` from its environment and from every living
// object there (for an object about to leave without moving).
void remove_sent_from_environment(object *ob);
// Takes back every action `ob` handed out and lets the objects near it
// meet it again.
void update_actions(object *ob);

// Runs one command line as command_giver; 1 when an action (or the
// master's modify_command) took it, 0 otherwise (the user was then told).
int player_parser(const char *line);
// player_parser with command_giver = `ob`, restored afterwards.  This is
// the entry point of an input line typed by a user.
int parse_command(const char *line, object *ob);
// command(): runs `text` as `ob` (current_object when null); 0 when no
// action took it, else 1000 plus the evaluation cost spent.
int64_t command_for_object(const char *text, object *ob);
// The actions of `ob`, newest first, as ({ verb, kind, object, function name }).
vector *get_local_commands(object *ob);

// present(): `what` (object or name) in `where` (object or array).  The
// result is borrowed (null when not found).
object *object_present(const svalue *what, const svalue *where);
// The n-th object from `first` along next_inv answering id(name), where
// "name n" asks for the n-th; null when none.
object *object_present2(const char *name, object *first);


#endif
