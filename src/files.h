// File-system services for LPC code: the path gate every file access goes
// through, and the file built-ins (rm, rename, mkdir, rmdir, get_dir,
// tail, file_time, file_size, read_bytes, write_bytes, read_file,
// write_file) with their limits.
#ifndef FILES_H
#define FILES_H

#include <cstdint>

#include "lint.h"

// Limits of the byte and line built-ins.
constexpr int64_t MAX_BYTE_TRANSFER = 50000;   // read_bytes, write_bytes
constexpr int64_t READ_FILE_MAX_SIZE = 500000; // bytes read_file looks at
constexpr int64_t READ_FILE_MAX_LINES = 500000;
// tail shows what lies in the last TAIL_BYTES of a file, in pieces of at
// most TAIL_PIECE characters.
constexpr int TAIL_BYTES = 1080;
constexpr int TAIL_PIECE = 999;

// The path gate.  Asks the master's valid_write (`writeflg` non-zero) or
// valid_read with the path, `ob` and the operation name `call_fun`; then
// skips one leading '/' and refuses a path with a space, a second leading
// '/', or "..", and one that leads out of the mudlib directory (the
// working directory), symbolic links followed.  Returns the path to use
// (a pointer into `path`; "." for the root) or null.
const char *check_valid_path(const char *path, object *ob, const char *call_fun, int writeflg);
// No space, no leading '/', no "..".
bool legal_path(const char *path);
// True when `path`, relative to the working directory, names something
// inside it once symbolic links are followed, or something that can be
// created inside it.  A symbolic link that leads nowhere counts as
// outside.
bool inside_mudlib(const char *path);

// Opens `path` (open(2) flags and creation mode) without blocking on a
// FIFO; the descriptor only when it is a regular file, else -1.
int open_regular_file(const char *path, int flags, unsigned mode);

// The lines of read_file as a counted string, or null; `read_file_len`
// is left at the number of lines delivered.
extern int64_t read_file_len;
char *read_file(const char *file, int64_t start, int64_t len);

// The simul_efun module's cat_file(path, start, len): sends the lines of
// read_file to the command giver (or the current interactive user) with
// catch_tell and pushes the number of lines, or 0.
void efun_cat_file(svalue *fp);

#endif
