/* dirfind: findfirst/findnext over directory entries, and the path splitter that the expansion of wildcard
 * arguments uses.
 *
 *   dir_findfirst / dir_findnext   the first and the next entry matching a pattern and an attribute request
 *   dir_find_start, dir_find_context, dir_find_match   the parts underneath
 *   path_split_ex / path_split     drive, directory, name and extension of a path, with flags
 *   path_to_backslash, str_copy_max, path_is_dot_part   helpers
 *
 * A pattern is a directory part (either separator, '/' or '\\') and a name part with '*' and '?', matched
 * without regard to case; a name part ending in ".*" also matches names without an extension, so "*.*"
 * matches every name. Entries come in byte order of their names. Attributes use the classic bits: 1
 * read-only (no write permission), 2 hidden (a name starting with '.', other than "." and ".."), 16
 * directory, 128 normal (a file with none of the others); 4 system and 8 volume label never occur.
 *
 * The search contexts form one process-wide list keyed by find block and are never released; the expansion of
 * the command line at start-up is the only user, so the list has no lock. */
#ifndef BRV_UTIL_DIRFIND_H
#define BRV_UTIL_DIRFIND_H

#include <cstddef>
#include <cstdint>

enum {
    FA_RDONLY = 0x01,
    FA_HIDDEN = 0x02,
    FA_SYSTEM = 0x04,
    FA_LABEL = 0x08,
    FA_DIREC = 0x10,
    FA_NORMAL = 0x80,
};

enum {
    FIND_NAME_MAX = 259,  /* characters of a found name */
    PATH_SPLIT_INPUT = 260, /* characters of a path that path_split_ex looks at */
    PATH_SPLIT_PART = 255,  /* characters of a directory, name or extension it writes (and a NUL) */
    PATH_SPLIT_DRIVE = 2,   /* characters of a drive (and a NUL) */
};

enum {
    PSPLIT_WILDCARD = 1,
    PSPLIT_EXT = 2,
    PSPLIT_NAME = 4,
    PSPLIT_DIR = 8,
    PSPLIT_DRIVE = 16,
};

struct FindContext;

struct FindBlock {
    FindContext *context;      /* the search this block runs */
    uint32_t size;             /* file size, low 32 bits */
    uint32_t attrib;           /* FA_ bits */
    uint16_t wr_time;          /* DOS time of the last write, local time */
    uint16_t wr_date;          /* DOS date of the last write, local time */
    char name[FIND_NAME_MAX + 1];
};

struct DirSearch; /* an open search: the matching names of one directory */

struct FindContext {
    FindBlock *key;      /* the block it serves */
    DirSearch *search;   /* empty when no search is open */
    uint32_t mask;       /* attribute request */
    const char *pattern; /* the caller's text, not copied */
    FindContext *next;   /* next context, the list is newest first */
};

/* 0 and the block filled with the first matching entry; -1 when none matches or the search failed. */
int dir_findfirst(const char *pattern, FindBlock *block, uint32_t attributes);
int dir_findnext(FindBlock *block);
/* As dir_findfirst, but 8 (errno ENOMEM) when no context could be made. */
int dir_find_start(const char *pattern, uint32_t attributes, FindBlock *block);
FindContext *dir_find_context(FindBlock *block);
int dir_find_match(FindBlock *block);

/* Buffers given get at most PATH_SPLIT_PART characters (drive: PATH_SPLIT_DRIVE) and a NUL; any may be empty.
 * Returns the PSPLIT_ flags. */
uint32_t path_split_ex(const char *path, char *drive, char *directory, char *name, char *extension);
uint32_t path_split(const char *path, char *drive, char *directory, char *name, char *extension);
char *path_to_backslash(char *path);
/* Copies text, or its first n characters and a NUL when it is longer; nothing when destination is empty. */
void str_copy_max(char *destination, const char *text, size_t n);
/* 1 when the '.' at dot, the last character of a path that starts at path, belongs to a "." or ".."
 * component. */
int path_is_dot_part(const char *path, const char *dot);

#endif
