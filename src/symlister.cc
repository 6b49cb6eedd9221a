// symlister PREFIX NAME < list
//
// Build-time tool: turns a list of function names, one per line, into
// NAME.t, an initialiser of `fkntab` records whose two index fields the
// driver fills at run time, and NAME.h, one constant PREFIX_NAME per entry
// giving its position in the table.  Blank lines and lines starting with
// '#' are skipped; only the text before the first blank or tab counts.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

static std::string upper(const char *s) {
    std::string r(s);
    for (char &c : r) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return r;
}

int main(int argc, char **argv) {
    if (argc < 3) return 1;
    std::string prefix = upper(argv[1]);
    const char *name = argv[2];

    std::string hname = std::string(name) + ".h";
    std::string tname = std::string(name) + ".t";
    FILE *h = fopen(hname.c_str(), "w");
    if (!h) {
        perror(hname.c_str());
        return 1;
    }
    FILE *t = fopen(tname.c_str(), "w");
    if (!t) {
        perror(tname.c_str());
        fclose(h);
        return 1;
    }

    fprintf(t, "static struct fkntab %s_fkntab[] =\n{\n", name);
    // Lines are read in pieces of at most 159 characters; a longer line
    // continues as the next piece.
    char piece[160];
    int index = 0;
    while (fgets(piece, sizeof piece, stdin)) {
        piece[strcspn(piece, "\n")] = '\0';
        if (piece[0] == '\0' || piece[0] == '#') continue;
        piece[strcspn(piece, " \t")] = '\0';
        fprintf(t, "    {\"%s\", 0, 0},\n", piece);
        fprintf(h, "#define %s_%s %d\n", prefix.c_str(), upper(piece).c_str(), index);
        index++;
    }
    fprintf(t, "    {NULL, 0, 0}\n};\n");

    bool ok = !ferror(stdin);
    ok = (fclose(t) == 0) && ok;
    ok = (fclose(h) == 0) && ok;
    return ok ? 0 : 1;
}
