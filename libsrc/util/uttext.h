/* uttext: small text helpers shared by the scanners, the catalog query builders, the broker link and the
 * copy-out of strings to clients.
 *
 *   stristr, str_match_word(_case, _ex), str_skip_space, str_rtrim, str_copy_end   matching and trimming
 *   str_list_item, str_dup_n, str_dup_unquote, str_quote, str_unquote_dup        new texts (caller frees)
 *   StrCopyOut, StrCopyOutFull                                                    copy-out with truncation
 *
 * A text length is a byte count or SQL_NTS (the text ends at its NUL); any other negative length counts as
 * the empty text. New texts come from malloc and are released with free; an allocation failure gives an empty
 * result. White space and case are those of the C locale (ctype on unsigned char). */
#ifndef BRV_UTIL_UTTEXT_H
#define BRV_UTIL_UTTEXT_H

#include <cstdint>

/* A text length meaning "up to the NUL"; the one definition of the agent. */
#ifndef SQL_NTS
#define SQL_NTS (-3)
#endif

/* Copy-out result for a text that was cut (or not copied). */
#define STR_TRUNCATED 0xFFFFFFFFu

const char *stristr(const char *text, const char *pattern);
const char *str_match_word_ex(const char *word, const char *text, int exact);
const char *str_match_word(const char *word, const char *text);
const char *str_match_word_case(const char *word, const char *text);
const char *str_skip_space(const char *text);
char *str_rtrim(char *text);
char *str_copy_end(char *destination, const char *source);

char *str_list_item(const char *list, uint32_t n);
int str_dup_n(char **out, const char *source, int32_t length);
int str_dup_unquote(char **out, const char *source, int32_t length);
char *str_quote(const char *text, int32_t length, char quote);
char *str_unquote_dup(const char *text, int32_t length, char quote);

uint32_t StrCopyOut(const char *text, char *buffer, uint16_t room, uint16_t *out_length);
uint32_t StrCopyOutFull(const char *text, char *buffer, uint16_t room, uint16_t *out_length);

#endif
