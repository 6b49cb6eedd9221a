// Command-sentence parsing: parse_command(command, env, pattern, lvalue...).
//
// The command and the pattern are split into words at single blanks.  The
// pattern's elements are literal words ('word'), optional words ([word]),
// alternatives (a / b) and word classes: %w one word, %s a run of words,
// %d a number, %p a preposition, %o one object, %l a living object, %i
// one or more objects.  Objects are recognised by their ids with
// adjectives in front, counts ("two swords") and ordinals ("second
// sword") from number words, and plurals made from their singular ids.
//
// Default word lists come from the master (fetched when it is loaded or
// replaced); each candidate object is asked for its own lists once per
// parse, lazily, when an object element first needs them.  Those calls run
// LPC code, which may destruct candidates, change the candidate array or
// call parse_command itself: candidates are re-checked at every use, and
// the per-object slots of an enclosing parse are set aside meanwhile.
#include "parse.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_impl.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"

// The master's lists: arrays with one reference each, or null.
static vector *gId_list_d;
static vector *gPluid_list_d;
static vector *gAdjid_list_d;
static vector *gPrepos_list;
static std::string *gAllword;

// ---------------------------------------------------------------------------
// The master's word lists

static void drop_list(vector *&v) {
    if (v) free_vector(v);
    v = nullptr;
}

void free_parse_information() {
    drop_list(gId_list_d);
    drop_list(gPluid_list_d);
    drop_list(gAdjid_list_d);
    drop_list(gPrepos_list);
    delete gAllword;
    gAllword = nullptr;
}

static vector *master_list(int index) {
    svalue *r = apply_master_ob(index, 0);
    if (!r || r->type != T_ARRAY) return nullptr;
    add_count16(r->u.vec->ref);
    return r->u.vec;
}

void load_parse_information() {
    free_parse_information();
    gId_list_d = master_list(M_PARSE_COMMAND_ID_LIST);
    gPluid_list_d = master_list(M_PARSE_COMMAND_PLURAL_ID_LIST);
    gAdjid_list_d = master_list(M_PARSE_COMMAND_ADJECTIV_ID_LIST);
    gPrepos_list = master_list(M_PARSE_COMMAND_PREPOS_LIST);
    svalue *all = apply_master_ob(M_PARSE_COMMAND_ALL_WORD, 0);
    if (all && all->type == T_STRING) gAllword = new std::string(all->u.string);
}

// ---------------------------------------------------------------------------
// Plurals

std::string parse_one_plural(const std::string &w) {
    size_t len = w.size();
    if (len < 3 || len > 91) return w;
    char last = w[len - 1], prev = w[len - 2];
    std::string stem = w.substr(0, len - 1);
    switch (last) {
    case 'e':
        if (prev == 'f') return w.substr(0, len - 2) + "ves";
        break;
    case 'f':
        return stem + "ves";
    case 'h':
        if (prev == 's' || prev == 'c') return w + "es";
        break;
    case 's':
    case 'x':
        return w + "es";
    case 'y':
        if (!strchr("aeiou", prev) || (prev == 'u' && w[len - 3] == 'q')) return stem + "ies";
        break;
    default:
        break;
    }
    static const char *const irregular[][2] = {
        {"corpse", "corpses"}, {"tooth", "teeth"}, {"foot", "feet"},   {"man", "men"},
        {"woman", "women"},    {"child", "children"}, {"goose", "geese"}, {"mouse", "mice"},
        {"deer", "deer"},      {"moose", "moose"},  {"sheep", "sheep"},
    };
    for (const auto &entry : irregular)
        if (w == entry[0]) return entry[1];
    return w + "s";
}

static std::vector<std::string> split_words(const char *text) {
    std::vector<std::string> words;
    const char *start = text;
    for (const char *p = text;; p++) {
        if (*p == ' ' || *p == '\0') {
            words.emplace_back(start, p);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return words;
}

static std::string join_words(const std::vector<std::string> &words, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; i++) {
        if (i > from) s += ' ';
        s += words[i];
    }
    return s;
}

// Each word before an "of" is made plural (a pair of shoes: pairs of
// shoes); an id without "of" gets its last word made plural (red sword:
// red swords).
std::string parse_to_plural(const std::string &id) {
    if (id.find(' ') == std::string::npos) return parse_one_plural(id);
    std::vector<std::string> words = split_words(id.c_str());
    bool has_of = false;
    for (size_t i = 0; i + 1 < words.size(); i++) {
        if (words[i + 1] != "of") continue;
        words[i] = parse_one_plural(words[i]);
        has_of = true;
    }
    if (!has_of) words.back() = parse_one_plural(words.back());
    return join_words(words, 0, words.size());
}

// ---------------------------------------------------------------------------
// One parse

namespace {

// An element's outcome: whether it matched, the word position after it
// and the value it produced (number 0 with `has_value` false: none).
struct match {
    bool ok = false;
    size_t end = 0;
    bool has_value = false;
    svalue value = {T_INTEGER, 0, {.number = 0}};
};

struct parse_state {
    std::vector<std::string> words;
    std::vector<std::string> pattern;
    vector *candidates;  // one reference, held by the parse
    svalue *results;
    int num_results;
};

}  // namespace

// Per-candidate slots of the running parse: the number 0 (not asked yet),
// the number 1 (none) or an array.  Held by one reference each.
static vector *gId_list, *gPluid_list, *gAdjid_list;

static void release_match(match &m) {
    if (m.has_value) free_svalue(&m.value);
    m.has_value = false;
}

// Stores `v` (borrowed) through result argument `r` when it is an lvalue.
static void store_result(parse_state &ps, int r, const svalue *v) {
    if (r >= ps.num_results || ps.results[r].type != T_LVALUE) return;
    svalue copy;
    assign_svalue_no_free(&copy, v);
    svalue *target = ps.results[r].u.lvalue;
    free_svalue(target);
    *target = copy;
}

static object *candidate(parse_state &ps, int i) {
    if (i >= ps.candidates->size) return nullptr;
    svalue *v = &ps.candidates->item[i];
    return v->type == T_OBJECT && !object_destructed(v->u.ob) ? v->u.ob : nullptr;
}

static int num_candidates(parse_state &ps) { return ps.candidates->size; }

// Stores one list function's answer: an array, or the number 1.
static void ask_list(object *ob, const char *fun, svalue *slot) {
    svalue *r = apply(fun, ob, 0, 1);
    if (r && r->type == T_ARRAY)
        assign_svalue(slot, r);
    else
        assign_svalue(slot, &const1);
}

// Fills the three slots of candidate i the first time they are needed.
static void load_lpc_info(parse_state &ps, int i) {
    object *ob = candidate(ps, i);
    if (!ob || gId_list->item[i].type != T_INTEGER || gId_list->item[i].u.number != 0) return;
    if (gPluid_list->item[i].type == T_INTEGER && gPluid_list->item[i].u.number == 0)
        ask_list(ob, "parse_command_plural_id_list", &gPluid_list->item[i]);
    if (object_destructed(ob)) return;
    ask_list(ob, "parse_command_id_list", &gId_list->item[i]);
    if (object_destructed(ob)) return;
    ask_list(ob, "parse_command_adjectiv_id_list", &gAdjid_list->item[i]);
    // Ids without a plural list: the plurals are made from the ids.
    svalue *ids = &gId_list->item[i], *plurals = &gPluid_list->item[i];
    if (ids->type != T_ARRAY || plurals->type == T_ARRAY) return;
    vector *ids_v = ids->u.vec;
    int n = 0;
    for (int k = 0; k < ids_v->size; k++) n += ids_v->item[k].type == T_STRING;
    vector *made = allocate_array(n);
    for (int k = 0, j = 0; k < ids_v->size; k++) {
        if (ids_v->item[k].type != T_STRING) continue;
        std::string p = parse_to_plural(ids_v->item[k].u.string);
        made->item[j++] = make_string_value(make_mstring(p.c_str()), STRING_MSTRING);
    }
    free_svalue(plurals);
    *plurals = make_vector_value(made);
}

// Whether the words `e` stand at `at`; the position after them goes to
// *end.
static bool words_at(parse_state &ps, const std::vector<std::string> &e, size_t at, size_t *end) {
    if (at + e.size() > ps.words.size()) return false;
    for (size_t k = 0; k < e.size(); k++)
        if (ps.words[at + k] != e[k]) return false;
    *end = at + e.size();
    return true;
}

static bool in_list(const svalue *list, const std::string &word) {
    if (list->type != T_ARRAY) return false;
    for (int k = 0; k < list->u.vec->size; k++) {
        const svalue *e = &list->u.vec->item[k];
        if (e->type == T_STRING && word == e->u.string) return true;
    }
    return false;
}

static bool check_adjectiv(int i, const std::string &word) {
    if (in_list(&gAdjid_list->item[i], word)) return true;
    if (!gAdjid_list_d) return false;
    svalue d = make_vector_value(gAdjid_list_d);
    return in_list(&d, word);
}

// Candidate i named at word `w` through its lists from `first_list` on
// (0 default ids, 1 own ids, 2 default plurals, 3 own plurals).  On a
// match: the position after the name and whether a plural list gave it.
static bool match_object(parse_state &ps, int i, size_t w, int first_list, size_t *end, bool *plural) {
    load_lpc_info(ps, i);
    if (!candidate(ps, i)) return false;
    for (int list = first_list; list < 4; list++) {
        svalue own, *lv = nullptr;
        switch (list) {
        case 0:
        case 2: {
            vector *d = list == 0 ? gId_list_d : gPluid_list_d;
            if (!d) continue;
            own = make_vector_value(d);
            lv = &own;
            break;
        }
        case 1: lv = &gId_list->item[i]; break;
        case 3: lv = &gPluid_list->item[i]; break;
        }
        if (lv->type != T_ARRAY) continue;
        vector *ids = lv->u.vec;
        for (int k = 0; k < ids->size; k++) {
            if (ids->item[k].type != T_STRING) continue;
            std::vector<std::string> id = split_words(ids->item[k].u.string);
            // The first place where the id stands.
            size_t s = w, e = 0;
            while (s < ps.words.size() && !words_at(ps, id, s, &e)) s++;
            if (s >= ps.words.size()) continue;
            bool adjectives = true;
            for (size_t a = w; a < s && adjectives; a++) adjectives = check_adjectiv(i, ps.words[a]);
            if (!adjectives) continue;
            *end = e;
            *plural = list >= 2;
            return true;
        }
    }
    return false;
}

static const char *const ones[] = {"",        "one",     "two",       "three",    "four",
                                   "five",    "six",     "seven",     "eight",    "nine",
                                   "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                   "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
static const char *const tens[] = {"",      "",      "twenty",  "thirty", "forty",
                                   "fifty", "sixty", "seventy", "eighty", "ninety"};
static const char *const first_ordinals[] = {
    "",          "first",      "second",     "third",      "fourth",       "fifth",     "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",     "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth",  "nineteenth"};
static const char *const ten_ordinals[] = {"",         "",          "twentieth", "thirtieth", "fortieth",
                                           "fiftieth", "sixtieth",  "seventieth", "eightieth", "ninetieth"};

// The value of a number word: 1..99 for cardinals, -1..-99 for ordinals,
// or 0 when the word is neither.
static int number_word(const std::string &word) {
    for (int t = 0; t < 10; t++)
        for (int u = 0; u < 10; u++) {
            if (t == 0 && u == 0) continue;
            std::string card = std::string(tens[t]) + (t < 2 ? ones[10 * t + u] : ones[u]);
            if (word == card) return 10 * t + u;
        }
    for (int t = 0; t < 10; t++)
        for (int u = 0; u < 10; u++) {
            if (t == 0 && u == 0) continue;
            std::string ord = t < 2    ? first_ordinals[10 * t + u]
                              : u == 0 ? ten_ordinals[t]
                                       : std::string(tens[t]) + first_ordinals[u];
            if (word == ord) return -(10 * t + u);
        }
    return 0;
}

// %d at word w.
static match number_parse(parse_state &ps, size_t w) {
    match m;
    if (w >= ps.words.size()) return m;
    const std::string &word = ps.words[w];
    int64_t n = 0;
    bool found = false;
    char *end = nullptr;
    long long v = word.empty() ? 0 : strtoll(word.c_str(), &end, 10);
    if (!word.empty() && *end == '\0') {
        if (v <= 0) return m;
        n = v;
        found = true;
    } else if (gAllword && word == *gAllword) {
        n = 0;
        found = true;
    } else if (int k = number_word(word)) {
        n = k;
        found = true;
    }
    if (!found) return m;
    m.ok = true;
    m.end = w + 1;
    m.has_value = true;
    m.value = make_int(n);
    return m;
}

// %p at word w, filling result argument r.
static match prepos_parse(parse_state &ps, size_t w, int r) {
    match m;
    vector *list = gPrepos_list;
    bool own = false;
    if (r < ps.num_results && ps.results[r].type == T_LVALUE && ps.results[r].u.lvalue->type == T_ARRAY) {
        list = ps.results[r].u.lvalue->u.vec;
        own = true;
    }
    if (!list) return m;
    for (int k = 0; k < list->size; k++) {
        svalue *entry = &list->item[k];
        size_t end;
        if (entry->type != T_STRING || !words_at(ps, split_words(entry->u.string), w, &end)) continue;
        m.ok = true;
        m.end = end;
        m.has_value = true;
        if (!own) {
            m.value = make_string_value(make_mstring(entry->u.string), STRING_MSTRING);
            return m;
        }
        // The caller's array, with the matched entry moved to the front.
        svalue first = list->item[0];
        list->item[0] = *entry;
        *entry = first;
        add_count16(list->ref);
        m.value = make_vector_value(list);
        return m;
    }
    return m;
}

// %o: the first candidate named at w.
static match single_parse(parse_state &ps, size_t w) {
    match m;
    for (int i = 0; i < num_candidates(ps); i++) {
        size_t end;
        bool plural;
        if (!candidate(ps, i) || !match_object(ps, i, w, 0, &end, &plural)) continue;
        object *ob = candidate(ps, i);
        if (!ob) continue;
        m.ok = true;
        m.end = end;
        m.has_value = true;
        add_ref(ob, "parse_command");
        m.value = make_object_value(ob);
        return m;
    }
    return m;
}

// %i (and the first step of %l with `living_only`): a count or ordinal,
// then every candidate named, as ({ number, objects... }).
static match item_parse(parse_state &ps, size_t w, bool living_only) {
    match m;
    match num = number_parse(ps, w);
    bool have_number = num.ok;
    int64_t number = have_number ? num.value.u.number : 0;
    size_t at = have_number ? num.end : w;
    bool plural = have_number && (number >= 2 || number == 0);
    std::vector<object *> found;
    size_t furthest = at;
    bool all_of_them = have_number && number == 0 && at == ps.words.size();
    for (int i = 0; i < num_candidates(ps); i++) {
        object *ob = candidate(ps, i);
        if (!ob || (living_only && !(ob->flags & O_ENABLE_COMMANDS))) continue;
        size_t end = at;
        bool by_plural = false;
        if (!all_of_them && !match_object(ps, i, at, plural ? 2 : 0, &end, &by_plural)) continue;
        if (!candidate(ps, i)) continue;
        if (by_plural) plural = true;
        found.push_back(ob);
        if (end > furthest) furthest = end;
    }
    // The list functions of later candidates may have destructed earlier
    // ones.
    std::erase_if(found, [](object *ob) { return object_destructed(ob); });
    if (found.empty()) return m;
    vector *v = allocate_array(static_cast<int64_t>(found.size()) + 1);
    v->item[0] = make_int(have_number ? number : plural ? 0 : 1);
    for (size_t k = 0; k < found.size(); k++) {
        add_ref(found[k], "parse_command");
        v->item[k + 1] = make_object_value(found[k]);
    }
    m.ok = true;
    m.end = furthest;
    m.has_value = true;
    m.value = make_vector_value(v);
    return m;
}

// %l: living candidates as %i, else a living name.
static match living_parse(parse_state &ps, size_t w) {
    match m = item_parse(ps, w, true);
    if (m.ok || w >= ps.words.size()) return m;
    object *ob = find_living_object(ps.words[w].c_str());
    if (!ob) return m;
    m.ok = true;
    m.end = w + 1;
    m.has_value = true;
    add_ref(ob, "parse_command");
    m.value = make_object_value(ob);
    return m;
}

// The class letter of a pattern element ('%' in front is optional).
static char element_class(const std::string &e) { return e[0] == '%' ? (e.size() > 1 ? e[1] : '\0') : e[0]; }

// Takes the words from w to the end as one string.
static match rest_of_words(parse_state &ps, size_t w) {
    match m;
    m.ok = true;
    m.end = ps.words.size();
    m.has_value = true;
    std::string s = join_words(ps.words, w, ps.words.size());
    m.value = make_string_value(make_mstring(s.c_str()), STRING_MSTRING);
    return m;
}

// One pattern element at word w; `r` is the result argument its value
// would fill.
static match one_parse(parse_state &ps, const std::string &e, size_t w, int r) {
    match m;
    if (e[0] == '[') {
        std::string word = e.substr(1, e.size() > 1 && e.back() == ']' ? e.size() - 2 : e.size() - 1);
        m.ok = true;
        m.end = w < ps.words.size() && ps.words[w] == word ? w + 1 : w;
        return m;
    }
    if (w >= ps.words.size()) return m;
    if (e[0] == '\'') {
        std::string word = e.substr(1, e.size() > 1 && e.back() == '\'' ? e.size() - 2 : e.size() - 1);
        if (ps.words[w] == word) {
            m.ok = true;
            m.end = w + 1;
        }
        return m;
    }
    switch (element_class(e)) {
    case 'w':
        m.ok = true;
        m.end = w + 1;
        m.has_value = true;
        m.value = make_string_value(make_mstring(ps.words[w].c_str()), STRING_MSTRING);
        return m;
    case 's': return rest_of_words(ps, w);
    case 'd': return number_parse(ps, w);
    case 'p': return prepos_parse(ps, w, r);
    case 'o': return single_parse(ps, w);
    case 'l': return living_parse(ps, w);
    case 'i': return item_parse(ps, w, false);
    default:
        // Matches nothing and consumes nothing, without failing.
        m.ok = true;
        m.end = w;
        return m;
    }
}

static bool skipped_element(const std::string &e) { return e.empty() || e == "/"; }

// The element at *p with its alternatives; on success *p moves past the
// whole group.
static match sub_parse(parse_state &ps, size_t *p, size_t w, int r) {
    size_t at = *p;
    match m = one_parse(ps, ps.pattern[at], w, r);
    while (!m.ok && at + 2 < ps.pattern.size() && ps.pattern[at + 1] == "/") {
        at += 2;
        m = one_parse(ps, ps.pattern[at], w, r);
    }
    if (!m.ok) return m;
    at++;
    while (at + 1 < ps.pattern.size() && ps.pattern[at] == "/") at += 2;
    *p = at;
    return m;
}

// The index of the next element from p that is not skipped, or the
// pattern's size.
static size_t next_element(parse_state &ps, size_t p) {
    while (p < ps.pattern.size() && skipped_element(ps.pattern[p])) p++;
    return p;
}

// %s in the middle of the pattern at *p: the following element is tried
// from w on, one more word going to the %s at each failure.
static bool string_parse(parse_state &ps, size_t *p, size_t *w, int *r) {
    size_t follow = next_element(ps, *p + 1);
    for (size_t k = *w; k <= ps.words.size(); k++) {
        size_t q = follow;
        match m = sub_parse(ps, &q, k, *r + 1);
        if (!m.ok) continue;
        std::string text = join_words(ps.words, *w, k);
        svalue s = make_string_value(make_mstring(text.c_str()), STRING_MSTRING);
        store_result(ps, *r, &s);
        free_svalue(&s);
        if (m.has_value) store_result(ps, *r + 1, &m.value);
        *r += m.has_value ? 2 : 1;
        release_match(m);
        *w = m.end;
        *p = q;
        return true;
    }
    return false;
}

static int run_pattern(parse_state &ps) {
    size_t w = 0;
    int r = 0;
    for (size_t p = next_element(ps, 0); p < ps.pattern.size(); p = next_element(ps, p)) {
        const std::string &e = ps.pattern[p];
        if (element_class(e) == 's' && e[0] != '\'' && e[0] != '[') {
            if (next_element(ps, p + 1) == ps.pattern.size()) {
                match m = rest_of_words(ps, w);
                store_result(ps, r, &m.value);
                release_match(m);
                return 1;
            }
            if (!string_parse(ps, &p, &w, &r)) return 0;
            continue;
        }
        match m = sub_parse(ps, &p, w, r);
        if (!m.ok) return 0;
        if (m.has_value) {
            store_result(ps, r, &m.value);
            r++;
        }
        release_match(m);
        w = m.end;
    }
    return w < ps.words.size() ? 0 : 1;
}

namespace {

// The per-object slots of an enclosing parse, set aside while this one
// runs and given back however it ends.
struct slot_scope {
    vector *saved_ids = gId_list, *saved_plurals = gPluid_list, *saved_adjectives = gAdjid_list;
    vector *candidates;
    explicit slot_scope(vector *c) : candidates(c) {
        int n = c->size;
        gId_list = allocate_array(n);
        gPluid_list = allocate_array(n);
        gAdjid_list = allocate_array(n);
    }
    ~slot_scope() {
        free_vector(gId_list);
        free_vector(gPluid_list);
        free_vector(gAdjid_list);
        free_vector(candidates);
        gId_list = saved_ids;
        gPluid_list = saved_plurals;
        gAdjid_list = saved_adjectives;
    }
    slot_scope(const slot_scope &) = delete;
    slot_scope &operator=(const slot_scope &) = delete;
};

}  // namespace

int parse(const char *cmd, svalue *ob_or_array, const char *pattern, svalue *stack_args, int num_arg) {
    if (!*cmd || !*pattern) return 0;
    vector *candidates;
    if (ob_or_array->type == T_ARRAY) {
        candidates = ob_or_array->u.vec;
        add_count16(candidates->ref);
    } else if (ob_or_array->type == T_OBJECT && !object_destructed(ob_or_array->u.ob)) {
        candidates = deep_inventory(ob_or_array->u.ob, 1);
    } else {
        error("Bad second argument to parse_command()\n");
    }
    slot_scope scope(candidates);
    parse_state ps{split_words(cmd), split_words(pattern), candidates, stack_args, num_arg};
    return run_pattern(ps);
}

void f_parse_command(int) {
    int num_arg = read_u8();
    svalue *args = sp - num_arg + 1;
    if (args[0].type != T_STRING) bad_arg(1, F_PARSE_COMMAND, &args[0]);
    if (args[1].type != T_OBJECT && args[1].type != T_ARRAY) bad_arg(2, F_PARSE_COMMAND, &args[1]);
    if (args[2].type != T_STRING) bad_arg(3, F_PARSE_COMMAND, &args[2]);
    if (args[1].type == T_ARRAY) check_for_destr(&args[1]);
    int result = parse(args[0].u.string, &args[1], args[2].u.string, args + 3, num_arg - 3);
    for (int k = 3; k < num_arg; k++)
        if (args[k].type == T_LVALUE) release_lvalue_owner(&args[k]);
    pop_n_elems(num_arg);
    push_number(result);
}
