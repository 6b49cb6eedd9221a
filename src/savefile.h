// The saved-object format: object variables and mappings saved to and
// restored from ".o" files, and the value notation they share with
// val2str / str2val and m_save_object / m_restore_object.
//
// A file holds one line per value: a name, one space, the value.  Values:
// numbers in decimal, floats as #<%a>#, strings in double quotes with \",
// \\ and \n escaped, arrays ({a,b,}), mappings ([k:v,]), objects
// $<created>@<name>$, anything else 0.
#ifndef SAVEFILE_H
#define SAVEFILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "lint.h"

// Arrays and mappings nest at most this deep in a saved value.  Saving a
// deeper value (or one that contains itself) raises SAVE_TOO_DEEP;
// restoring a deeper text is a format error.  The limit keeps the C stack
// of both walks bounded.
constexpr int MAX_SAVE_DEPTH = 1000;
#define SAVE_TOO_DEEP "Value nested too deep to save.\n"
// A restore line whose name has this many characters or more is a format
// error.
constexpr int MAX_SAVE_NAME = 100;

// Output of the value writer: straight to `f`, or (with `f` null) into
// `buf`, which grows in 4096-byte steps and always stays terminated.
// `size` never exceeds MAX_STRING_LENGTH.
struct savebuf {
    uint32_t max_size;
    uint32_t size;
    char *buf;
    FILE *f;
};
void add_strbuf(savebuf *sb, const char *text);

// The text of `v` in value notation, a new xalloc'd string.
char *valtostr(const svalue *v);
// Parses one value at *pp into *v (its old content released first) and
// moves *pp past it; 0 on a format error, leaving *v alone.  Strings are
// decoded in place, so the text must be a private copy.
int restore_one(svalue *v, char **pp);

// The index of variable `name` ("name", "inh::name", "::name",
// "this::name") in the variable block of an object of `prog`, skipping
// variables with a modifier bit of `not_type`; -1 when there is none.
int find_status(program *prog, const char *name, int not_type);

void save_object(object *ob, const char *file);
int restore_object(object *ob, const char *file);
void save_map(object *ob, mapping *map, const char *file);
void restore_map(object *ob, mapping *map, const char *file);
// The lines of a saved mapping, read from `text` (split in place) into
// `map`; a format error names the file `name`.
void restore_map_text(mapping *map, std::string &text, const char *name);
// A new mapping of the saved variables; one reference for the caller.
mapping *m_save_object(object *ob);
int m_restore_object(object *ob, mapping *map);

#endif
