/* opt: command-line options and usage text.
 *
 * A program describes its command line once, as a ProgramInfo with a table of OptionDef rows, and points
 * program_info at it. opt_parse expands the argument vector (expandav), derives the program name, parses the
 * options and stores each value where its row says; a bad option prints the usage text (built from the same
 * table) and ends the process with status 1.
 *
 * Option forms: short letters after "-", grouped ("-Cd"), with their value in the same word or the next;
 * long names after "--" or "+", abbreviated to any unique prefix (an exact name wins), the value after "=" or
 * in the next word. "--" ends the options; a lone "-" or "+" is an ordinary word. Other words are moved behind
 * the options unless POSIXLY_CORRECT is set or the flags ask for "+" mode. */
#ifndef BRV_UTIL_OPT_H
#define BRV_UTIL_OPT_H

#include <cstdint>

enum {
    OPT_FLAG = 0,     /* target: uint32_t, set to 1 */
    OPT_STRING = 1,   /* target: char *, receives the argument itself */
    OPT_INT = 2,      /* target: int32_t, read as atoi does (saturated at the 32-bit range) */
    OPT_LONG = 3,     /* target: int32_t, read as atol does (saturated at the 32-bit range) */
    OPT_CALLBACK = 4, /* target: OptCallback, called with the row */
};

/* ProgramInfo flags. */
enum {
    OPTF_WILDCARDS = 1,     /* expand wildcards in every argument */
    OPTF_RESPONSE = 2,      /* a last argument "@file" is replaced by the words of file */
    OPTF_STOP_AT_WORD = 16, /* options end at the first non-option word */
    OPTF_WORDS_AS_OPT = 32, /* every non-option word is reported as option code 1 (no row has it) */
};

struct OptionDef {
    const char *name; /* long name; an empty name ends the table */
    uint32_t letter;  /* short letter, 0 for none */
    uint32_t kind;    /* OPT_* */
    void *target;     /* by kind; empty: accepted and ignored */
    const char *help; /* empty: not in the usage text */
};

typedef void (*OptCallback)(const OptionDef *row);

struct ProgramInfo {
    const char *name;        /* set by opt_parse when empty */
    const char *banner;      /* printed first in the usage text */
    const char *extra_usage; /* appended to the usage line when not empty */
    uint32_t flags;          /* OPTF_* */
    const OptionDef *options;
};

/* The running program's description; opt_parse and the logger's program-name style read it. */
extern ProgramInfo *program_info;

/* The program name, "" while there is none. */
const char *program_name();

void opt_parse(int *argc, char ***argv);

/* The parse without the exit: 0, or -1 where opt_parse gives the usage text. On success *first_word is the
 * index of the first word after the options (the vector permuted as described above). */
int opt_parse_words(const ProgramInfo *prog, int argc, char **argv, int *first_word);

void usage_print();
[[noreturn]] void usage_exit();

#endif
