// The language module ("sys/global/language.c"): the English article and
// plural of a word.  These rules are the module's own; the command parser
// has its own plural rules.
#include <cctype>
#include <cstring>
#include <string>

#include "clib/clib.h"
#include "mstring.h"

namespace {

void push_text(const std::string &s) { push_cfun_result(make_string_value(make_mstring(s.c_str()), STRING_MSTRING)); }

// "" for a word beginning with "the " (or "the" itself), "an" before a
// vowel, else "a".
void global_article(svalue *fp) {
    if (fp[0].type != T_STRING) {
        push_cfun_result(make_int(0));
        return;
    }
    std::string word = std::string(fp[0].u.string) + " ";
    word[0] = static_cast<char>(tolower(static_cast<unsigned char>(word[0])));
    if (word.compare(0, 4, "the ") == 0) {
        push_text("");
        return;
    }
    push_text(strchr("aeiou", word[0]) != nullptr && word[0] != '\0' ? "an" : "a");
}

const char *const irregular_plurals[][2] = {
    {"tooth", "teeth"}, {"foot", "feet"},    {"man", "men"},     {"woman", "women"},
    {"child", "children"}, {"sheep", "sheep"}, {"key", "keys"},
};

std::string plural_of(const std::string &w) {
    for (const auto &pair : irregular_plurals)
        if (w == pair[0]) return pair[1];
    size_t n = w.size();
    if (n < 3) return w;
    char last = w[n - 1], before = w[n - 2];
    switch (last) {
    case 'e': return before == 'f' ? w.substr(0, n - 2) + "ves" : w + "s";
    case 'f': return w.substr(0, before == 'f' ? n - 2 : n - 1) + "ves";
    case 'h':
    case 's':
    case 'x': return w + "es";
    case 'y': return strchr("aeo", before) != nullptr ? w + "s" : w.substr(0, n - 1) + "ies";
    default: return w + "s";
    }
}

void global_plural_word(svalue *fp) {
    if (fp[0].type != T_STRING) {
        push_cfun_result(make_int(0));
        return;
    }
    push_text(plural_of(fp[0].u.string));
}

func_info article_info{"article", global_article};
func_info plural_word_info{"plural_word", global_plural_word};
func_info *funcs[] = {&article_info, &plural_word_info, nullptr};
var_info *vars[] = {nullptr};

}  // namespace

interface gl_language_interface{"sys/global/language.c", vars, funcs};
