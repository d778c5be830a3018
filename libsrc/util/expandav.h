/* expandav: expansion of the argument vector before option parsing.
 *
 * The new vector holds copies of the words (s_strdup), grows by 20 entries and replaces the caller's. A last
 * word "@file" becomes the words of file (OPTF_RESPONSE); with OPTF_WILDCARDS words with * or ? become the
 * matching file names. A response file that cannot be opened ends the process through server_shutdown(1). */
#ifndef BRV_UTIL_EXPANDAV_H
#define BRV_UTIL_EXPANDAV_H

#include <cstdint>
#include <cstdio>

#define RESPONSE_WORD_MAX 500 /* a response-file word holds at most 499 characters */

void expand_argv(int *argc, char ***argv, uint32_t flags);
void argv_add(const char *word);
void argv_add_response_file(const char *path);
void argv_add_wildcard(const char *word);

/* The next word of a response file, empty at its end. The text lives in a static buffer until the next call. */
const char *response_file_word(FILE *file);

#endif
