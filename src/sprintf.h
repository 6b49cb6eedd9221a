// Formatted output (the sprintf built-in), the value printer behind %O,
// and value-by-function-call strings (process_string, process_value).
#ifndef SPRINTF_H
#define SPRINTF_H

#include <string>

#include "lint.h"

// The formatter's output buffer holds SPRINTF_BUFF_SIZE characters, the
// terminating NUL included, so a result has at most 9999 characters.
constexpr int SPRINTF_BUFF_SIZE = 10000;
// The text of one printed value may use SPRINTF_BUFF_SIZE - 1 bytes with
// its NUL, so at most this many characters.
constexpr size_t VALUE_TEXT_MAX = SPRINTF_BUFF_SIZE - 2;

// Formats the `argc` values at `argv` (borrowed) by `format` and returns
// the result as a new counted string owned by the caller; the text ends at
// the first NUL the formatting produced.  `call_master`: objects printed
// by %O get the master's object_name.  Raises the "ERROR: (s)printf(): ..."
// errors; the arguments and the format are left unchanged either way.
// May run LPC code (the master's object_name).
char *string_print_formatted(int call_master, const char *format, int argc, const svalue *argv);

// Appends the printed form of `v` (LPC literal syntax, containers on
// indented lines) to `text`.  A non-negative `indent` first appends that
// many spaces; a negative one appends none and makes its absolute value
// the base indent of nested lines.  With `trailing`, ",\n" follows.  With
// `call_master`, an object is followed by what the master's object_name
// returns for it, which may run LPC code.  Raises "ERROR: (s)printf():
// BUFF_SIZE overflowed...\n" when `text` would pass VALUE_TEXT_MAX
// characters (so cycles and deep nesting end there); containers are
// walked with an explicit stack, not by C recursion.
void svalue_to_string(const svalue *v, std::string &text, int indent, bool trailing,
                      bool call_master);

// Evaluates one call text "function[:object][|arg|arg...]": the function
// in the loaded object (current_object without ":") with the pieces after
// each "|" as string arguments, as an external call; with `other_ob` the
// call is made on behalf of vbfc_object.  Returns the result in a cell that
// stays valid until the next apply, or &const0 when there is nothing to
// call.  Raises "object used by process_string/process_value destructed\n"
// and "No vbfc object.\n".
svalue *process_value(const char *str, int other_ob);

// Replaces every "@@call@@" of `str` whose call gives a string by that
// string.  Returns a new counted string owned by the caller, or null when
// nothing was replaced (also for a null text or one without "@@").
char *process_string(const char *str, int other_ob);

#endif
