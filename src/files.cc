// File-system services.
//
// Every path from LPC code goes through check_valid_path before the file
// system is asked anything about it: first the master's permission, then
// the path's form, then where it leads once symbolic links are followed.
// Only paths inside the mudlib directory (the working directory) pass, so
// a link that points outside is refused like "..".  The checks run at the
// moment of the call; the driver is the only process expected to change
// the mudlib's tree.
//
// Files are opened non-blocking (a FIFO must not stall the driver) and
// used only when fstat shows a regular file.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "clib/clib.h"
#include "comm.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_impl.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "simulate.h"
#include "wildmat.h"

// Set by read_file and read by efun_cat_file. It starts each call at the requested length and gets
// the true line count only on success, so read it only after a non-null result and before anything
// that may call read_file again.
int64_t read_file_len;

// ---------------------------------------------------------------------------
// The gate

bool legal_path(const char *path) {
    // The test for ".." looks for the two characters anywhere, so "a..b" is refused as well as
    // "../b". An empty path passes, which is why check_valid_path turns it into "." first.
    return path[0] != '/' && !strchr(path, ' ') && !strstr(path, "..");
}

// True when the absolute path `real` lies in the directory `root`.
static bool under(const std::string &root, const char *real) {
    // A bare prefix match is not enough: with root "/srv/mud", the path "/srv/mud2/x" matches all
    // eight characters, but real[8] is '2', so it is outside. real[n] is looked at only after
    // strncmp has found n equal characters, so the index stays within the string.
    size_t n = root.size();
    // The root directory already ends in its slash, so the separator test below would look one
    // character too far and refuse "/etc".
    if (root == "/") return true;
    return strncmp(real, root.c_str(), n) == 0 && (real[n] == '\0' || real[n] == '/');
}

// Both sides are resolved with realpath before they are compared, so a link in the path to the
// working directory itself does no harm. A name that exists is judged by its target, a missing one
// by its parent directory.
bool inside_mudlib(const char *path) {
    char root[PATH_MAX], real[PATH_MAX];
    if (!realpath(".", root)) return false;
    if (realpath(path, real)) return under(root, real);
    // Something that exists but cannot be resolved is a link that leads
    // nowhere (or through an unreadable directory): following it could
    // create a file anywhere.
    struct stat st;
    // lstat looks at the last component without following it, so a dangling link is found here and
    // refused. Only ENOENT means the name is free; other errors refuse too.
    if (lstat(path, &st) == 0 || errno != ENOENT) return false;
    // A name still to be created: its directory decides.
    std::string parent(path);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    // For "obj/new.c" the parent is "obj"; for "new.c" it is ".". The parent must itself resolve,
    // so a path with two missing levels is refused.
    size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : parent.substr(0, slash);
    if (parent.empty()) return false;
    return realpath(parent.c_str(), real) && under(root, real);
}

// The master sees the path exactly as the caller gave it, before the leading slash is dropped. The
// result shares storage with `path`, so callers must finish with it, or copy it, before that
// string goes away.
const char *check_valid_path(const char *path, object *ob, const char *call_fun, int writeflg) {
    push_mstring(make_mstring(path));
    push_object(ob);
    push_mstring(make_mstring(call_fun));
    svalue *ret = apply_master_ob(writeflg ? M_VALID_WRITE : M_VALID_READ, 3);
    // A null result or a non-zero integer lets the path go on to the form and link checks. The
    // integer 0 and values of other types refuse it.
    if (ret && !(ret->type == T_INTEGER && ret->u.number != 0)) return nullptr;
    // One slash is dropped, so "/obj/x" becomes "obj/x", relative to the mudlib. "//obj" still
    // begins with a slash afterwards and fails legal_path.
    if (*path == '/') path++;
    if (*path == '\0') path = ".";
    if (!legal_path(path)) return nullptr;
    if (!inside_mudlib(path)) return nullptr;
    return path;
}

// ---------------------------------------------------------------------------
// Helpers

int open_regular_file(const char *path, int flags, unsigned mode) {
    // Without O_NONBLOCK, opening a FIFO with no partner would wait here, before fstat could
    // reject it. O_CLOEXEC keeps the descriptor out of programs the driver may start.
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // Reads and writes of a regular file never block; the flag only
    // guarded the open.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads up to `len` bytes at `offset`; the number read, or -1.
static int64_t read_at(int fd, char *buf, int64_t len, int64_t offset) {
    // pread may deliver less than asked, so the loop goes on until `len` bytes or the end of the
    // file. A result shorter than `len` is therefore normal and callers must use the returned
    // count. The descriptor's own position is not moved.
    int64_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, buf + done, static_cast<size_t>(len - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// A write may take only part of the buffer, so pointer and length advance by what was accepted. On
// false, part of the text may already be in the file.
static bool write_all(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Use this only for strings from the mstring allocators, since the value is tagged STRING_MSTRING.
static svalue counted_string(char *s) { return make_string_value(s, STRING_MSTRING); }

// ---------------------------------------------------------------------------
// Removing, renaming and directories

void f_rm(int) {
    // The gate follows links while unlink removes the link itself. A link that leads outside the
    // mudlib or nowhere is therefore refused here and stays.
    const char *path = check_valid_path(sp->u.string, current_object, "remove_file", 1);
    int ok = path && unlink(path) == 0;
    return_value(1, make_int(ok));
}

void f_mkdir(int) {
    // One level is created at a time, because the gate needs an existing parent. The process's
    // umask can still take bits away from 0774.
    const char *path = check_valid_path(sp->u.string, current_object, "mkdir", 1);
    int ok = path && mkdir(path, 0774) == 0;
    return_value(1, make_int(ok));
}

void f_rmdir(int) {
    const char *path = check_valid_path(sp->u.string, current_object, "rmdir", 1);
    // rmdir fails on a directory that still has entries, and also on ".", which is what the gate
    // returns for the mudlib root. Both give 0.
    int ok = path && rmdir(path) == 0;
    return_value(1, make_int(ok));
}

// Copies the regular file `from` to `to` (replaced), keeping its
// permission bits; for a move across file systems.
static void copy_file(const char *from, const char *to) {
    struct stat st;
    if (lstat(from, &st) != 0) error("%s: lstat failed\n", from);
    // lstat does not follow links, so a symbolic link is refused here along with directories and
    // devices.
    if (!S_ISREG(st.st_mode)) error("cannot move `%s' across filesystems: Not a regular file\n", from);
    // Removing the target first means the copy goes to a new file: a link at `to` is replaced, not
    // written through, and other hard links to the old file keep their contents.
    if (unlink(to) != 0 && errno != ENOENT) error("cannot remove `%s'\n", to);
    int in = open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) error("%s: open failed\n", from);
    // The file starts as 0600 so that others cannot open it before the final bits are set.
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        close(in);
        error("%s: open failed\n", to);
    }
    // fchmod is not subject to the umask, which would trim a mode given to open: with umask 022,
    // 0664 would come out as 0644.
    if (fchmod(out, st.st_mode & 07777) != 0) {
        close(in);
        close(out);
        error("%s: fchmod failed\n", to);
    }
    char buf[8192];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(in);
            close(out);
            error("%s: read failed\n", from);
        }
        if (n == 0) break;
        if (!write_all(out, buf, static_cast<size_t>(n))) {
            close(in);
            close(out);
            error("%s: write failed\n", to);
        }
    }
    close(in);
    // Some file systems report a failed write only at close. Raising an error here keeps do_move
    // from going on to delete the source.
    if (close(out) != 0) error("%s: close failed", to);
}

// Moves `from` to `to`, copying across file systems; errors are raised.
static void do_move(const char *from, const char *to) {
    struct stat from_st, to_st;
    if (lstat(from, &from_st) != 0) error("%s: lstat failed\n", from);
    if (lstat(to, &to_st) == 0) {
        // rename does nothing and reports success when both names are hard links to one file, so
        // this case is caught beforehand. Device and inode together identify a file.
        if (from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino)
            error("`%s' and `%s' are the same file", from, to);
        if (S_ISDIR(to_st.st_mode)) error("%s: cannot overwrite directory", to);
    } else if (errno != ENOENT) {
        error("%s: unknown error\n", to);
    }
    if (rename(from, to) == 0) return;
    // EXDEV is the error for a move between file systems; only then is copying tried. The source
    // is unlinked last, after copy_file has returned without raising an error.
    if (errno != EXDEV) error("cannot move `%s' to `%s'", from, to);
    copy_file(from, to);
    if (unlink(from) != 0) error("cannot remove `%s'", from);
}

// The result is reversed compared with f_rm: 0 means moved and 1 means a path was refused. A move
// that fails after the checks raises an error in do_move.
void f_rename(int) {
    // Both names are checked for writing, since a move removes one and creates the other. The
    // target is not put to the master when the source is refused.
    const char *fr = check_valid_path(sp[-1].u.string, current_object, "do_rename_from", 1);
    std::string from = fr ? fr : "";
    const char *t = fr ? check_valid_path(sp->u.string, current_object, "do_rename_to", 1) : nullptr;
    if (!fr || !t) {
        return_value(2, make_int(1));
        return;
    }
    while (from.size() > 1 && from.back() == '/') from.pop_back();
    std::string to = t;
    struct stat st;
    // With an existing directory as target the source keeps its last component: "a/b.c" moved to
    // "d" becomes "d/b.c". Trailing slashes were stripped from `from` above because "a/b/" would
    // give an empty last component.
    if (stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        size_t slash = from.rfind('/');
        to += "/" + (slash == std::string::npos ? from : from.substr(slash + 1));
        // The joined name must not lead out through a link of its own.
        if (!inside_mudlib(to.c_str())) {
            return_value(2, make_int(1));
            return;
        }
    }
    do_move(from.c_str(), to.c_str());
    return_value(2, make_int(0));
}

// The entries of `dir` that match `pattern` (all but "." and ".." without
// one), sorted, as an array; null when the directory cannot be read.
static vector *list_directory(const char *dir, const char *pattern) {
    // Names are gathered and sorted before the array is allocated, because readdir gives no useful
    // order and the final size must be known. No match gives an empty array, not null.
    DIR *d = opendir(dir);
    if (!d) return nullptr;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        // The conditional covers the whole test: with a pattern, only the match decides, and the
        // check for "." and ".." applies only without one.
        if (pattern ? !match_string(pattern, n) : strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        names.emplace_back(n);
        // More names than an array holds: allocate_array below refuses.
        if (names.size() > static_cast<size_t>(MAX_ARRAY_SIZE)) break;
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    vector *v = allocate_array(static_cast<int64_t>(names.size()));
    for (size_t i = 0; i < names.size(); i++) v->item[i] = counted_string(make_mstring(names[i].c_str()));
    return v;
}

void f_get_dir(int) {
    const char *checked = check_valid_path(sp->u.string, current_object, "get_dir", 0);
    if (!checked) {
        return_value(1, const0);
        return;
    }
    std::string path = checked;
    if (path.size() > 1) {
        // "obj/" and "obj/." are both cut to "obj", so that the last component is a real name when
        // it is split off below.
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash + 1 == path.size())
            path.pop_back();
        else if (slash != std::string::npos && path.compare(slash, 2, "/.") == 0 && slash + 2 == path.size())
            path.resize(slash);
    }
    struct stat st;
    vector *v;
    size_t slash = path.rfind('/');
    // stat is asked before any pattern matching, so a file whose name contains wildcard characters
    // is found under its literal name.
    if (stat(path.c_str(), &st) != 0) {
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
        if (dir.empty()) dir = ".";
        v = list_directory(dir.c_str(), pattern.c_str());
    } else if (!S_ISDIR(st.st_mode)) {
        v = allocate_array(1);
        v->item[0] = counted_string(make_mstring(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1));
    } else {
        v = list_directory(path.c_str(), nullptr);
    }
    return_value(1, v ? make_vector_value(v) : const0);
}

// ---------------------------------------------------------------------------
// Describing files

void f_file_size(int) {
    const char *path = check_valid_path(sp->u.string, current_object, "file_size", 0);
    // -1 stands for a refused or missing path and -2 for a directory, so an empty file's 0 stays
    // distinct.
    int64_t size = -1;
    if (path) {
        if (*path == '/') path++;
        struct stat st;
        if (legal_path(path) && stat(path, &st) == 0) size = S_ISDIR(st.st_mode) ? -2 : st.st_size;
    }
    return_value(1, make_int(size));
}

void f_file_time(int) {
    const char *path = check_valid_path(sp->u.string, current_object, "file_time", 0);
    struct stat st;
    // 0 covers both a refused path and a failed stat.
    int64_t t = path && stat(path, &st) == 0 ? st.st_mtime : 0;
    return_value(1, make_int(t));
}

// ---------------------------------------------------------------------------
// Bytes

void f_read_bytes(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (num_arg > 2 && args[2].type != T_INTEGER) bad_arg(3, F_READ_BYTES, &args[2]);
    int64_t start = num_arg > 1 ? args[1].u.number : 0;
    // Without a length, as much as one call may transfer.
    int64_t len = num_arg > 2 ? args[2].u.number : MAX_BYTE_TRANSFER;
    svalue result = const0;
    // An oversized request gives 0 without asking the master.
    const char *path = len <= MAX_BYTE_TRANSFER ? check_valid_path(args[0].u.string, current_object, "read_bytes", 0)
                                                : nullptr;
    int fd = path ? open_regular_file(path, O_RDONLY, 0) : -1;
    if (fd >= 0) {
        if (s_flag) num_fileread++;
        struct stat st;
        if (fstat(fd, &st) != 0) fatal("Could not stat an open file.\n");
        int64_t size = st.st_size;
        // A negative start counts from the end: with 100 bytes, -10 becomes 90, and a length of 50
        // is then cut to the 10 bytes left. -200 stays negative and gives 0.
        if (start < 0) start += size;
        if (start >= 0 && start < size && len > 0) {
            int64_t want = std::min(len, size - start);
            std::string buf(static_cast<size_t>(want), '\0');
            int64_t got = read_at(fd, buf.data(), want, start);
            if (got > 0) result = counted_string(make_mstring_len(buf.data(), got));
        }
        close(fd);
    }
    return_value(num_arg, result);
}

void f_write_bytes(int) {
    svalue *text = sp;
    if (text->type == T_INTEGER && text->u.number == 0) error("Attempt to write empty string.\n");
    if (text->type != T_STRING) bad_arg(3, F_WRITE_BYTES, text);
    int64_t len = static_cast<int64_t>(svalue_strlen(text));
    int64_t start = sp[-1].u.number;
    int ok = 0;
    const char *path =
        len <= MAX_BYTE_TRANSFER ? check_valid_path(sp[-2].u.string, current_object, "write_bytes", 1) : nullptr;
    // The file must exist: write_bytes never creates one.
    int fd = path ? open_regular_file(path, O_WRONLY, 0) : -1;
    if (fd >= 0) {
        if (s_flag) num_filewrite++;
        struct stat st;
        if (fstat(fd, &st) != 0) fatal("Could not stat an open file.\n");
        int64_t size = st.st_size;
        if (start < 0) start += size;
        // The text must fit inside the existing file, which never grows: with 100 bytes, 5 bytes
        // at 95 pass and 6 are refused. Testing start < size first keeps the sum from overflowing.
        if (start >= 0 && start < size && start + len <= size) {
            ok = 1;
            int64_t done = 0;
            while (ok && done < len) {
                ssize_t n = pwrite(fd, text->u.string + done, static_cast<size_t>(len - done), start + done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) ok = 0;
                else done += n;
            }
        }
        if (close(fd) != 0) ok = 0;
    }
    return_value(3, make_int(ok));
}

// ---------------------------------------------------------------------------
// Lines

// Characters read_file passes on; everything else becomes a space.
static bool shown(unsigned char c) { return isprint(c) || isspace(c) || isblank(c); }

// The file is read from its beginning, up to READ_FILE_MAX_SIZE, and lines are then counted in the
// buffer. For "a\nb\nc\n" with start 2 and len 1, `from` is 2 and `to` is 4, which gives "b\n" and
// a count of 1.
char *read_file(const char *file, int64_t start, int64_t len) {
    read_file_len = len;
    if (len < 0) return nullptr;
    const char *path = check_valid_path(file, current_object, "read_file", 0);
    int fd = path ? open_regular_file(path, O_RDONLY, 0) : -1;
    if (fd < 0) return nullptr;
    if (s_flag) num_fileread++;
    struct stat st;
    if (fstat(fd, &st) != 0) fatal("Could not stat an open file.\n");
    // A whole-file request on a larger file is refused outright. With a start or length given,
    // only the part within the limit is searched, so a line beyond it gives null.
    if (st.st_size > READ_FILE_MAX_SIZE && start == 0 && len == 0) {
        close(fd);
        return nullptr;
    }
    int64_t size = std::min<int64_t>(st.st_size, READ_FILE_MAX_SIZE);
    std::string buf(static_cast<size_t>(size), '\0');
    int64_t got = read_at(fd, buf.data(), size, 0);
    close(fd);
    if (got <= 0) return nullptr;
    buf.resize(static_cast<size_t>(got));

    if (len == 0) len = READ_FILE_MAX_LINES;
    if (start == 0) start = 1;
    // Find the first character of line `start`.
    size_t from = 0;
    for (int64_t line = 1; line < start; line++) {
        size_t nl = buf.find('\n', from);
        if (nl == std::string::npos) return nullptr;
        from = nl + 1;
    }
    if (from >= buf.size() || start < 0) return nullptr;
    size_t to = from;
    int64_t lines = 0;
    while (lines < len && to < buf.size()) {
        size_t nl = buf.find('\n', to);
        // The newline belongs to its line, and a last line without one still counts.
        to = nl == std::string::npos ? buf.size() : nl + 1;
        lines++;
    }
    read_file_len = lines;
    char *s = allocate_mstring(static_cast<int64_t>(to - from));
    for (size_t i = from; i < to; i++) {
        // The character tests take an int that must be in the unsigned char range; a negative char
        // would be undefined behaviour.
        unsigned char c = static_cast<unsigned char>(buf[i]);
        s[i - from] = shown(c) ? static_cast<char>(c) : ' ';
    }
    return s;
}

void f_read_file(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (num_arg > 2 && args[2].type != T_INTEGER) bad_arg(3, F_READ_FILE, &args[2]);
    int64_t start = num_arg > 1 ? args[1].u.number : 0;
    int64_t len = num_arg > 2 ? args[2].u.number : 0;
    char *s = read_file(args[0].u.string, start, len);
    return_value(num_arg, s ? counted_string(s) : const0);
}

// A refused path gives 0, while a permitted one that cannot be opened as a regular file raises an
// error. O_APPEND makes each write land at the current end, and a missing file is created.
void f_write_file(int) {
    const char *path = check_valid_path(sp[-1].u.string, current_object, "write_file", 1);
    if (!path) {
        return_value(2, make_int(0));
        return;
    }
    int fd = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) error("Wrong permissions for opening file %s for append.\n", sp[-1].u.string);
    if (s_flag) num_filewrite++;
    bool ok = write_all(fd, sp->u.string, svalue_strlen(sp));
    if (close(fd) != 0) ok = false;
    return_value(2, make_int(ok));
}

void f_tail(int) {
    const char *path = check_valid_path(sp->u.string, current_object, "tail", 0);
    int fd = path ? open_regular_file(path, O_RDONLY, 0) : -1;
    if (fd < 0) {
        return_value(1, make_int(0));
        return;
    }
    if (s_flag) num_fileread++;
    struct stat st;
    if (fstat(fd, &st) != 0) fatal("Could not stat an open file.\n");
    // For a file of 3000 bytes reading starts at 1920. Up to TAIL_BYTES the whole file is read,
    // and no first line is skipped.
    int64_t from = st.st_size > TAIL_BYTES ? st.st_size - TAIL_BYTES : 0;
    std::string buf(static_cast<size_t>(st.st_size - from), '\0');
    int64_t got = read_at(fd, buf.data(), static_cast<int64_t>(buf.size()), from);
    close(fd);
    if (got < 0) fatal("Could not seek.\n");
    buf.resize(static_cast<size_t>(got));
    size_t pos = 0;
    if (from > 0) {
        // The first line is only the end of one.
        size_t nl = buf.find('\n');
        pos = nl == std::string::npos ? buf.size() : nl + 1;
    }
    while (pos < buf.size()) {
        size_t nl = buf.find('\n', pos);
        size_t end = nl == std::string::npos ? buf.size() : nl + 1;
        // Each message ends at a newline or after TAIL_PIECE characters: a single line of 1050
        // characters goes out as 999 and 51.
        size_t piece = std::min<size_t>(end - pos, TAIL_PIECE);
        // The text is passed as an argument, not as the format, so a '%' in the file is printed as
        // it stands.
        add_message("%.*s", static_cast<int>(piece), buf.c_str() + pos);
        pos += piece;
    }
    return_value(1, make_int(1));
}

// ---------------------------------------------------------------------------
// cat_file (bound by the simul_efun module)

void efun_cat_file(svalue *args) {
    if (args[0].type != T_STRING || args[1].type != T_INTEGER || args[2].type != T_INTEGER) {
        push_cfun_result(const0);
        return;
    }
    char *text = read_file(args[0].u.string, args[1].u.number, args[2].u.number);
    if (!text) {
        push_cfun_result(const0);
        return;
    }
    // Saved before the apply, because catch_tell runs LPC code that may itself call read_file and
    // overwrite the global.
    int64_t lines = read_file_len;
    object *to = command_giver ? command_giver : current_interactive;
    // The text is pushed before the receiver is checked. It then serves as the one argument of
    // catch_tell, or pop_stack takes it off again, so the stack stays balanced for the result.
    push_mstring(text);
    if (to && !object_destructed(to))
        apply("catch_tell", to, 1, 0);
    else
        pop_stack();
    // The count is pushed even when there was nobody to send the text to.
    push_cfun_result(make_int(lines));
}
