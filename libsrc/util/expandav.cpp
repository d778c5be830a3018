/* expandav: the expanded argument vector, response files and wildcards (see expandav.h).
 *
 * Response-file words: blanks, tabs and newlines separate words; a word that starts with " or ' runs to the
 * same quote, the end of its line or the end of the file (the closing quote or newline is dropped); "\r\n"
 * counts as a newline. A word longer than 499 characters is cut there and the rest of it is dropped. */
#include "util/expandav.h"

#include <cstring>
#include <string>

#include "util/dirfind.h"
#include "util/log.h"
#include "util/shutdown.h"
#include "util/utalloc.h"

static char **av_words;   /* the vector being built, NULL-terminated */
static int av_count;
static int av_capacity;
static char response_word[RESPONSE_WORD_MAX];

void argv_add(const char *word)
{
    if (av_count + 1 >= av_capacity) {
        int grown = av_capacity + 20;
        av_words = static_cast<char **>(s_realloc(av_words, sizeof(char *) * static_cast<size_t>(grown)));
        memset(av_words + av_capacity, 0, sizeof(char *) * 20);
        av_capacity = grown;
    }
    av_words[av_count++] = s_strdup(word);
    av_words[av_count] = nullptr;
}

/* getc with "\r\n" read as "\n". */
static int rf_getc(FILE *file)
{
    int c = getc(file);
    if (c == '\r') {
        int d = getc(file);
        if (d == '\n')
            return '\n';
        if (d != EOF)
            ungetc(d, file);
    }
    return c;
}

const char *response_file_word(FILE *file)
{
    int c;
    do
        c = rf_getc(file);
    while (c == ' ' || c == '\t' || c == '\n');
    if (c == EOF)
        return nullptr;
    size_t n = 0;
    if (c == '"' || c == '\'') {
        int quote = c;
        while ((c = rf_getc(file)) != EOF && c != quote && c != '\n')
            if (n < RESPONSE_WORD_MAX - 1)
                response_word[n++] = static_cast<char>(c);
    } else {
        do {
            if (n < RESPONSE_WORD_MAX - 1)
                response_word[n++] = static_cast<char>(c);
            c = rf_getc(file);
        } while (c != EOF && c != ' ' && c != '\t' && c != '\n');
    }
    response_word[n] = '\0';
    return response_word;
}

void argv_add_response_file(const char *path)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        log_printf(LOGL_ERROR, "expandav", __LINE__, "unable to open response file %s", path);
        server_shutdown(1);
    }
    const char *word;
    while ((word = response_file_word(file)) != nullptr)
        argv_add(word);
    fclose(file);
}

/* A word with '*' or '?' in its name part becomes the matching files of its directory (neither hidden
 * entries nor directories), each written as the word's directory part (all of it up to its last '/' or '\\',
 * where the search looked) followed by the file's name. The directory and the names keep their case and
 * their separators: on this system a path changed in either way would name another file. A word that
 * matches nothing stays as it is. */
void argv_add_wildcard(const char *word)
{
    char drive[PATH_SPLIT_DRIVE + 1], directory[PATH_SPLIT_PART + 1], name[PATH_SPLIT_PART + 1],
        extension[PATH_SPLIT_PART + 1];
    uint32_t parts = path_split_ex(word, drive, directory, name, extension);
    FindBlock block;
    if ((parts & PSPLIT_WILDCARD) == 0 || dir_findfirst(word, &block, 0) != 0) {
        argv_add(word);
        return;
    }
    const char *name_part = word;
    for (const char *p = word; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            name_part = p + 1;
    std::string prefix(word, static_cast<size_t>(name_part - word));
    do
        argv_add((prefix + block.name).c_str());
    while (dir_findnext(&block) == 0);
}

void expand_argv(int *argc, char ***argv, uint32_t flags)
{
    int old_count = *argc;
    char **old = *argv;
    av_count = 0;
    av_capacity = old_count + 20;
    av_words = static_cast<char **>(s_alloc(static_cast<size_t>(av_capacity), sizeof(char *)));
    for (int i = 0; i < old_count; i++) {
        const char *w = old[i];
        if (i == old_count - 1 && i > 0 && w[0] == '@' && (flags & 2))
            argv_add_response_file(w + 1);
        else if ((flags & 1) && i > 0)
            argv_add_wildcard(w);
        else
            argv_add(w);
    }
    *argc = av_count;
    *argv = av_words;
}
