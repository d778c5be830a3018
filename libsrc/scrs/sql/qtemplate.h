/* qtemplate: expansion of query templates, the SQL texts with embedded escapes that the catalog functions,
 * the scrollable cursor layer and the parse-tree renderer turn into statements.
 *
 * A template is a NUL-terminated byte string; the byte 0xFF starts an escape, the byte after it says which:
 *   0xFF 0x01 n            the text of argument n (1-based); NULL when n is 0 or above the count
 *   0xFF 0x02 id test n    IF: starts section id, taken when the test on argument n holds
 *   0xFF 0x03 id test n    ELIF: alternative of section id with a test of its own
 *   0xFF 0x04 id           ELSE: alternative taken when no test of section id held
 *   0xFF 0x05 id           END of section id
 * Sections of different ids nest; a section's escapes are matched by id only. Tests: 1 the argument is absent,
 * "%" or blank; 2 it is not; 3 it holds an unescaped LIKE wildcard; 4 it does not (any other code never holds).
 * Tests 3 and 4 unescape an argument that holds only escaped wildcards, in the caller's own text.
 * An escape cut short by the template's NUL ends the expansion there; nothing is read past that NUL. */
#ifndef BRV_SCRS_SQL_QTEMPLATE_H
#define BRV_SCRS_SQL_QTEMPLATE_H

#include <cstdint>
#include <string>

#include "util/mpl.h"

/* Escape bytes, for writing templates. */
#define QT_ESC "\xFF"
#define QT_ARG "\xFF\x01"
#define QT_IF "\xFF\x02"
#define QT_ELIF "\xFF\x03"
#define QT_ELSE "\xFF\x04"
#define QT_END "\xFF\x05"

enum {
    QT_TEST_ABSENT = 1,
    QT_TEST_PRESENT = 2,
    QT_TEST_PATTERN = 3,
    QT_TEST_NOT_PATTERN = 4,
};

/* 1 when text holds a "_" or "%" not preceded by a backslash; else 0, and when it held escaped wildcards
 * their backslashes are removed in place. 0 for a null text. */
uint32_t db_LikePatternUnescape(char *text);

/* 1 for a null text, for exactly "%", and for a text of nothing but spaces; else 0. */
uint32_t db_IsMatchAll(const char *text);

/* Appends the expansion and a terminating NUL to the pool's growing object; the caller finishes the object
 * to obtain the text. Returns 0. */
uint32_t DB_ExpandQueryTemplate(MplPool *pool, const char *tmpl, char *const *args, uint32_t count);

/* Appends the expansion of tmpl with args[0..count-1] (each may be null) to out, without a terminating NUL
 * (the string builder behind DB_ExpandQueryTemplate, also used by parse-tree rendering). */
void db_ExpandQueryTemplate(std::string *out, const char *tmpl, char *const *args, uint32_t count);

#endif
