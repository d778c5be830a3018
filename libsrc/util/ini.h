/* ini: reader and writer of ini-style configuration files.
 *
 * Syntax: "[section]" lines, "key = value" lines, indented continuation lines and ';' comments (a comment inside
 * a value starts at a ';' that follows white space outside quotes). A file is loaded into an IniFile that keeps
 * its text, cut in place, and one IniEntry per non-empty line in file order, so that the file can be searched,
 * changed and written back with its comments. Names compare case-insensitively; values are kept exactly.
 *
 * Results: 0 success (or found), INI_FAIL (0xFFFFFFFF) failure (or not found); ini_load also answers 1 when the
 * file was read and parsed again. Every public operation but open, close and load holds the record's mutex.
 *
 *   ini_open / ini_open_ex / ini_close     make and release a record
 *   ini_load / ini_refresh / ini_clear     (re)read the file, drop the contents
 *   ini_find / ini_rewind / ini_next       search and iterate (the result is in the cursor fields)
 *   ini_put / ini_merge / ini_commit       change, merge and write back
 *   ini_add_entry_locked / ini_write / ini_fprintf   append an entry, write to a stream
 */
#ifndef BRV_UTIL_INI_H
#define BRV_UTIL_INI_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>

constexpr uint32_t INI_FAIL = 0xFFFFFFFFu;

enum : uint16_t {
    INI_OWN_SECTION = 0x8000,          /* IniEntry.owned: private copies */
    INI_OWN_KEY = 0x4000,
    INI_OWN_VALUE = 0x2000,
    INI_OWN_COMMENT = 0x1000,

    INI_LOADED = 0x8000,               /* IniFile.state */
    INI_AT_END = 0x4000,
    INI_KIND_MASK = 0x000F,
    INI_KIND_SECTION = 1,
    INI_KIND_KEY = 2,
    INI_KIND_CONTINUATION = 3,
};

struct IniEntry {
    char *section;                     /* name of a section line, else empty */
    char *key;                         /* key of a key line, else empty */
    char *value;                       /* value of a key or continuation line, else empty */
    char *comment;                     /* text after ';', else empty */
    uint16_t owned;                    /* INI_OWN_* bits */
};

struct IniFile {
    char *path;                        /* private copy of the file name */
    uint32_t dirty;                    /* changed and not written, or parsing failed */
    char *text;                        /* bytes last read, NUL-terminated, cut by the parser */
    int32_t size;                      /* file size when last read */
    int64_t mtime;                     /* modification time (ns) when last read */
    uint8_t digest[16];                /* MD5 of the text last read or written */
    uint32_t count;                    /* entries in use */
    uint32_t capacity;                 /* entries allocated */
    IniEntry *entries;
    uint32_t cursor;                   /* next entry the cursor looks at */
    char *cur_section;
    char *cur_key;
    char *cur_value;
    uint16_t state;                    /* INI_LOADED, INI_AT_END, kind at the cursor */
    pthread_mutex_t lock;
};

/* Largest file the reader accepts. */
constexpr uint32_t INI_MAX_FILE = 16u << 20;

uint32_t ini_open(IniFile **out, const char *path);
uint32_t ini_open_ex(IniFile **out, const char *path, int create);
void ini_close(IniFile *ini);
void ini_clear(IniFile *ini);
uint32_t ini_load(IniFile *ini);       /* 1 read and parsed, 0 unchanged, INI_FAIL error */
uint32_t ini_refresh(IniFile *ini);

uint32_t ini_find(IniFile *ini, const char *section, const char *key);
uint32_t ini_rewind(IniFile *ini);
uint32_t ini_next(IniFile *ini);
uint32_t ini_put(IniFile *ini, const char *section, const char *key, const char *value);
uint32_t ini_merge(IniFile *ini, IniFile *other);
uint32_t ini_commit(IniFile *ini);
uint32_t ini_add_entry_locked(IniFile *ini, const char *section, const char *key, const char *value,
                              const char *comment, int copy);
uint32_t ini_write(IniFile *ini, FILE *stream);

/* Forms without the lock, for use inside an operation that holds it. */
uint32_t ini_find_nolock(IniFile *ini, const char *section, const char *key);
uint32_t ini_next_nolock(IniFile *ini);
uint32_t ini_rewind_nolock(IniFile *ini);
uint32_t ini_put_nolock(IniFile *ini, const char *section, const char *key, const char *value);
uint32_t ini_merge_nolock(IniFile *ini, IniFile *other);
uint32_t ini_commit_nolock(IniFile *ini);
uint32_t ini_add_entry(IniFile *ini, const char *section, const char *key, const char *value, const char *comment,
                       int copy);

struct Md5Context;
/* Formats one piece, writes it to stream and adds it to the digest; INI_FAIL on a write error. */
uint32_t ini_fprintf(Md5Context *digest, FILE *stream, const char *format, ...) __attribute__((format(printf, 3, 4)));

#endif
