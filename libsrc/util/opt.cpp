/* opt: the option parser and the usage text built from a program's OptionDef table (see opt.h).
 *
 * The parser is our own rather than the C library's getopt_long, which has no "+name" long form. Runs once,
 * on the main thread, before other threads exist. */
#include "util/opt.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "util/console.h"
#include "util/expandav.h"
#include "util/utalloc.h"
#include "util/utdate.h"
#include "util/utpath.h"

ProgramInfo *program_info = nullptr;

const char *program_name()
{
    return program_info != nullptr && program_info->name != nullptr ? program_info->name : "";
}

/* Stores value (empty for a flag) where row says. */
static void opt_store(const OptionDef *row, char *value)
{
    if (row->target == nullptr)
        return;
    switch (row->kind) {
    case OPT_FLAG:
        *static_cast<uint32_t *>(row->target) = 1;
        break;
    case OPT_STRING:
        *static_cast<char **>(row->target) = value;
        break;
    case OPT_INT:
    case OPT_LONG:
        /* as atoi and atol read it, but a number beyond the 32-bit range saturates instead of being
         * undefined (atoi) or cut to its low 32 bits (atol) */
        *static_cast<int32_t *>(row->target) = str_to_i32(value);
        break;
    case OPT_CALLBACK:
        reinterpret_cast<OptCallback>(row->target)(row);
        break;
    default:
        break;
    }
}

/* The row named by text (up to len characters): exact name, else the only row that it prefixes. */
static const OptionDef *opt_find_long(const OptionDef *rows, const char *text, size_t len)
{
    const OptionDef *found = nullptr;
    int matches = 0;
    for (const OptionDef *r = rows; r->name != nullptr && r->name[0] != '\0'; r++) {
        if (strncmp(r->name, text, len) != 0)
            continue;
        if (strlen(r->name) == len)
            return r;
        found = r;
        matches++;
    }
    return matches == 1 ? found : nullptr;
}

static const OptionDef *opt_find_letter(const OptionDef *rows, unsigned char c)
{
    for (const OptionDef *r = rows; r->name != nullptr && r->name[0] != '\0'; r++)
        if (r->letter != 0 && r->letter == c)
            return r;
    return nullptr;
}

/* One long option word at argv[*i] (name after skip characters); advances *i past what it used. */
static int opt_long(const ProgramInfo *prog, int argc, char **argv, int *i, size_t skip,
                    std::vector<char *> &taken)
{
    char *word = argv[*i] + skip;
    char *eq = strchr(word, '=');
    size_t len = eq != nullptr ? static_cast<size_t>(eq - word) : strlen(word);
    const OptionDef *row = opt_find_long(prog->options, word, len);
    if (row == nullptr)
        return -1;
    taken.push_back(argv[(*i)++]);
    char *value = nullptr;
    if (row->kind == OPT_FLAG) {
        if (eq != nullptr)
            return -1;
    } else if (eq != nullptr) {
        value = eq + 1;
    } else {
        if (*i >= argc)
            return -1;
        value = argv[*i];
        taken.push_back(argv[(*i)++]);
    }
    opt_store(row, value);
    return 0;
}

/* One word of grouped short letters at argv[*i]. */
static int opt_short(const ProgramInfo *prog, int argc, char **argv, int *i, std::vector<char *> &taken)
{
    char *word = argv[*i];
    taken.push_back(argv[(*i)++]);
    for (char *p = word + 1; *p != '\0'; p++) {
        const OptionDef *row = opt_find_letter(prog->options, static_cast<unsigned char>(*p));
        if (row == nullptr)
            return -1;
        if (row->kind == OPT_FLAG) {
            opt_store(row, nullptr);
            continue;
        }
        char *value = p + 1;
        if (*value == '\0') {
            if (*i >= argc)
                return -1;
            value = argv[*i];
            taken.push_back(argv[(*i)++]);
        }
        opt_store(row, value);
        return 0;
    }
    return 0;
}

int opt_parse_words(const ProgramInfo *prog, int argc, char **argv, int *first_word)
{
    bool stop_at_word = (prog->flags & OPTF_STOP_AT_WORD) != 0 || getenv("POSIXLY_CORRECT") != nullptr;
    std::vector<char *> taken, words, tail;
    int i = 1;
    while (i < argc) {
        char *w = argv[i];
        int rc = 0;
        if (strcmp(w, "--") == 0) {
            tail.assign(argv + i + 1, argv + argc);
            words.insert(words.begin(), w);
            i = argc;
            break;
        } else if (w[0] == '-' && w[1] == '-') {
            rc = opt_long(prog, argc, argv, &i, 2, taken);
        } else if (w[0] == '+' && w[1] != '\0') {
            rc = opt_long(prog, argc, argv, &i, 1, taken);
        } else if (w[0] == '-' && w[1] != '\0') {
            rc = opt_short(prog, argc, argv, &i, taken);
        } else if (prog->flags & OPTF_WORDS_AS_OPT) {
            return -1; /* reported as option code 1, which no row has */
        } else if (stop_at_word) {
            tail.assign(argv + i, argv + argc);
            break;
        } else {
            words.push_back(argv[i++]);
        }
        if (rc != 0)
            return -1;
    }
    /* Options first, then "--" when it was given, then the other words in their order. */
    int n = 1;
    for (char *w : taken)
        argv[n++] = w;
    int first = n;
    if (!words.empty() && strcmp(words[0], "--") == 0)
        first = n + 1;
    for (char *w : words)
        argv[n++] = w;
    for (char *w : tail)
        argv[n++] = w;
    if (first_word != nullptr)
        *first_word = first;
    return 0;
}

/* The lower-cased base name of path without its extension. */
static char *opt_program_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    char stripped[PATH_EXT_ROOM];
    bool cut = path_set_ext(stripped, sizeof stripped, base, "", PATH_EXT_REMOVE) == 0;
    char *name = s_strdup(cut ? stripped : base); /* a name too long for the buffer keeps its extension */
    for (char *p = name; *p != '\0'; p++)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return name;
}

void opt_parse(int *argc, char ***argv)
{
    ProgramInfo *prog = program_info;
    console_detect();
    if (prog->flags & (OPTF_WILDCARDS | OPTF_RESPONSE))
        expand_argv(argc, argv, prog->flags);
    if (prog->name == nullptr || prog->name[0] == '\0')
        prog->name = opt_program_name(*argc > 0 && (*argv)[0] != nullptr ? (*argv)[0] : "");
    int first = 0;
    if (opt_parse_words(prog, *argc, *argv, &first) != 0)
        usage_exit();
}

static bool usage_listed(const OptionDef *r)
{
    return r->help != nullptr && strcmp(r->name, "internal") != 0;
}

void usage_print()
{
    const ProgramInfo *prog = program_info;
    const char *name = program_name();
    size_t name_len = strlen(name);
    fprintf(stderr, "%s\nUsage:\n  %s", prog->banner != nullptr ? prog->banner : "", name);
    size_t column = name_len + 1;

    std::string letters;
    for (const OptionDef *r = prog->options; r->name != nullptr && r->name[0] != '\0'; r++)
        if (r->letter != 0)
            letters += static_cast<char>(r->letter);
    if (!letters.empty()) {
        std::string piece = "[-" + letters + "]";
        fprintf(stderr, " %s", piece.c_str());
        column += piece.size() + 1;
    }

    size_t longest = 0;
    for (const OptionDef *r = prog->options; r->name != nullptr && r->name[0] != '\0'; r++) {
        if (!usage_listed(r))
            continue;
        std::string piece = std::string(" [+") + r->name;
        if (r->kind == OPT_STRING || r->kind == OPT_CALLBACK)
            piece += " arg";
        else if (r->kind == OPT_INT || r->kind == OPT_LONG)
            piece += " num";
        piece += "]";
        if (column + piece.size() >= 79) {
            column = name_len + 2;
            fprintf(stderr, "\n%*s", static_cast<int>(column), "");
        }
        fputs(piece.c_str(), stderr);
        column += piece.size();
        longest = strlen(r->name) > longest ? strlen(r->name) : longest;
    }
    if (prog->extra_usage != nullptr && prog->extra_usage[0] != '\0') {
        if (column + strlen(prog->extra_usage) + 1 >= 79) {
            column = name_len + 2;
            fprintf(stderr, "\n%*s", static_cast<int>(column), "");
        }
        fprintf(stderr, " %s", prog->extra_usage);
    }
    fputc('\n', stderr);
    for (const OptionDef *r = prog->options; r->name != nullptr && r->name[0] != '\0'; r++)
        if (usage_listed(r))
            fprintf(stderr, "  +%-*s %s\n", static_cast<int>(longest + 2), r->name, r->help);
}

void usage_exit()
{
    usage_print();
    fflush(nullptr);
    _exit(1);
}
