/* ini: the configuration file reader and writer (see ini.h for the syntax and the interface).
 *
 * The loaded text is cut in place: every piece an entry points at is a NUL-terminated run inside IniFile.text,
 * and such entries own nothing. Entries made by changes own private copies (IniEntry.owned says which).
 * The digest of the text decides whether a file whose time changed was really changed. */
#include "util/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "util/md5.h"

/* ---- entries ---- */

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\f';
}

static bool is_line_end(char c)
{
    return c == '\n' || c == '\r' || c == '\x1A';
}

static void entry_release(IniEntry *e)
{
    if (e->owned & INI_OWN_SECTION)
        free(e->section);
    if (e->owned & INI_OWN_KEY)
        free(e->key);
    if (e->owned & INI_OWN_VALUE)
        free(e->value);
    if (e->owned & INI_OWN_COMMENT)
        free(e->comment);
    memset(e, 0, sizeof *e);
}

static bool is_section(const IniEntry *e)
{
    return e->section != nullptr;
}

static bool is_key(const IniEntry *e)
{
    return !e->section && e->key != nullptr;
}

static bool is_continuation(const IniEntry *e)
{
    return !e->section && !e->key && e->value != nullptr;
}

static bool is_comment(const IniEntry *e)
{
    return !e->section && !e->key && !e->value && e->comment != nullptr;
}

/* A comment that belongs to the line below it: its text begins with white space or ';'. */
static bool is_leading_comment(const IniEntry *e)
{
    return is_comment(e) && (is_blank(e->comment[0]) || e->comment[0] == ';');
}

/* Makes room for n more entries. */
static bool entries_reserve(IniFile *ini, uint32_t n)
{
    if (ini->count + n <= ini->capacity)
        return true;
    uint64_t want = ini->capacity == 0 ? uint64_t(n) + 102 : uint64_t(n) + ini->capacity + ini->capacity / 2;
    if (want > UINT32_MAX / sizeof(IniEntry))
        return false;
    IniEntry *grown = static_cast<IniEntry *>(calloc(want, sizeof(IniEntry)));
    if (!grown)
        return false;
    if (ini->count)
        memcpy(grown, ini->entries, ini->count * sizeof(IniEntry));
    free(ini->entries);
    ini->entries = grown;
    ini->capacity = static_cast<uint32_t>(want);
    return true;
}

/* Fills one field, with a private copy when copy is set; false when the copy cannot be made. */
static bool entry_field(char **field, uint16_t *owned, uint16_t bit, const char *text, int copy)
{
    if (!text)
        return true;
    if (!copy) {
        *field = const_cast<char *>(text);
        return true;
    }
    *field = strdup(text);
    if (!*field)
        return false;
    *owned |= bit;
    return true;
}

static bool entry_make(IniEntry *e, const char *section, const char *key, const char *value, const char *comment,
                       int copy)
{
    memset(e, 0, sizeof *e);
    if (entry_field(&e->section, &e->owned, INI_OWN_SECTION, section, copy) &&
        entry_field(&e->key, &e->owned, INI_OWN_KEY, key, copy) &&
        entry_field(&e->value, &e->owned, INI_OWN_VALUE, value, copy) &&
        entry_field(&e->comment, &e->owned, INI_OWN_COMMENT, comment, copy))
        return true;
    entry_release(e);
    return false;
}

/* Inserts an entry before index at (at == count appends). */
static uint32_t entry_insert(IniFile *ini, uint32_t at, const char *section, const char *key, const char *value,
                             const char *comment, int copy)
{
    IniEntry made;
    if (!entries_reserve(ini, 1) || !entry_make(&made, section, key, value, comment, copy))
        return INI_FAIL;
    memmove(ini->entries + at + 1, ini->entries + at, (ini->count - at) * sizeof(IniEntry));
    ini->entries[at] = made;
    ini->count++;
    return 0;
}

/* Releases and removes the entries [from, to). */
static void entries_remove(IniFile *ini, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; i++)
        entry_release(&ini->entries[i]);
    memmove(ini->entries + from, ini->entries + to, (ini->count - to) * sizeof(IniEntry));
    ini->count -= to - from;
    memset(ini->entries + ini->count, 0, (to - from) * sizeof(IniEntry));
}

uint32_t ini_add_entry(IniFile *ini, const char *section, const char *key, const char *value, const char *comment,
                       int copy)
{
    return entry_insert(ini, ini->count, section, key, value, comment, copy);
}

/* ---- parsing ---- */

static void trim_end(char *begin, char *end)
{
    while (end > begin && is_blank(end[-1]))
        end--;
    *end = '\0';
}

/* Splits a value from its comment: outside quotes, a ';' after white space starts the comment. */
static char *split_comment(char *value)
{
    char quote = 0;
    for (char *p = value; *p; p++) {
        if (quote) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == ';' && p > value && is_blank(p[-1])) {
            trim_end(value, p);
            return p + 1;
        }
    }
    return nullptr;
}

/* Parses one line (already terminated); false when its entry cannot be added. */
static bool parse_line(IniFile *ini, char *line)
{
    char *p = line;
    while (is_blank(*p))
        p++;
    bool indented = p != line;
    if (*p == '[') {
        char *name = p + 1;
        while (is_blank(*name))
            name++;
        char *close = strchr(name, ']');
        if (!close)
            return true;
        char *after = close + 1;
        trim_end(name, close);
        if (*name == '\0')
            return true;
        while (is_blank(*after))
            after++;
        return ini_add_entry(ini, name, nullptr, nullptr, *after == ';' ? after + 1 : nullptr, 0) == 0;
    }
    if (*p == ';')
        return ini_add_entry(ini, nullptr, nullptr, nullptr, p + 1, 0) == 0;
    if (indented) {
        char *comment = split_comment(p);
        return ini_add_entry(ini, nullptr, nullptr, p, comment, 0) == 0;
    }
    char *eq = strchr(p, '=');
    if (!eq)
        return true;
    char *value = eq + 1;
    trim_end(p, eq);
    while (is_blank(*value))
        value++;
    /* A ';' right at the start of the value follows the blank after '=' when there was one. */
    char *comment = nullptr;
    if (*value == ';' && is_blank(value[-1])) {
        *value = '\0';
        comment = value + 1;
    } else {
        comment = split_comment(value);
    }
    return ini_add_entry(ini, nullptr, p, value, comment, 0) == 0;
}

static uint32_t ini_parse(IniFile *ini)
{
    if (ini->state & INI_LOADED)
        return 0;
    char *p = ini->text;
    while (*p) {
        while (is_line_end(*p))
            p++;
        if (!*p)
            break;
        char *line = p;
        while (*p && !is_line_end(*p))
            p++;
        if (*p) {
            *p++ = '\0';
            trim_end(line, p - 1);
        }
        if (!parse_line(ini, line)) {
            ini->dirty = 1;
            return INI_FAIL;
        }
    }
    ini->state = INI_LOADED;
    return 0;
}

/* ---- records and loading ---- */

namespace {
struct IniLock {
    explicit IniLock(IniFile *ini) : m(&ini->lock) { pthread_mutex_lock(m); }
    ~IniLock() { pthread_mutex_unlock(m); }
    pthread_mutex_t *m;
};
} // namespace

static bool loaded(const IniFile *ini)
{
    return ini && (ini->state & INI_LOADED);
}

void ini_clear(IniFile *ini)
{
    if (!ini)
        return;
    for (uint32_t i = 0; i < ini->count; i++)
        entry_release(&ini->entries[i]);
    free(ini->entries);
    free(ini->text);
    ini->dirty = 0;
    ini->text = nullptr;
    ini->size = 0;
    ini->mtime = 0;
    memset(ini->digest, 0, sizeof ini->digest);
    ini->count = ini->capacity = 0;
    ini->entries = nullptr;
    ini->cursor = 0;
    ini->cur_section = ini->cur_key = ini->cur_value = nullptr;
    ini->state = 0;
}

/* Reads the whole file into a new NUL-terminated buffer of exactly size bytes. */
static char *read_file(const char *path, size_t size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    char *buf = static_cast<char *>(malloc(size + 1));
    if (buf && fread(buf, 1, size, f) != size) {
        free(buf);
        buf = nullptr;
    }
    fclose(f);
    if (buf)
        buf[size] = '\0';
    return buf;
}

uint32_t ini_load(IniFile *ini)
{
    struct stat st;
    if (!ini || !ini->path || stat(ini->path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > INI_MAX_FILE)
        return INI_FAIL;
    if (ini->dirty)
        ini_clear(ini);
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (ini->text && ini->size == st.st_size && ini->mtime == mtime)
        return 0;
    char *text = read_file(ini->path, static_cast<size_t>(st.st_size));
    if (!text)
        return INI_FAIL;
    Md5Context md5;
    uint8_t digest[16];
    MD5Init(&md5);
    MD5Update(&md5, text, static_cast<uint32_t>(st.st_size));
    MD5Final(digest, &md5);
    if (ini->text && memcmp(digest, ini->digest, sizeof digest) == 0) {
        free(text);
        return 0;
    }
    ini_clear(ini);
    memcpy(ini->digest, digest, sizeof digest);
    ini->text = text;
    ini->size = static_cast<int32_t>(st.st_size);
    ini->mtime = mtime;
    if (ini_parse(ini) != 0) {
        ini_clear(ini);
        return INI_FAIL;
    }
    return 1;
}

uint32_t ini_refresh(IniFile *ini)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_load(ini);
}

uint32_t ini_open_ex(IniFile **out, const char *path, int create)
{
    if (!out)
        return INI_FAIL;
    *out = nullptr;
    if (!path)
        return INI_FAIL;
    IniFile *ini = static_cast<IniFile *>(calloc(1, sizeof(IniFile)));
    if (!ini)
        return INI_FAIL;
    ini->path = strdup(path);
    if (!ini->path || pthread_mutex_init(&ini->lock, nullptr) != 0) {
        free(ini->path);
        free(ini);
        return INI_FAIL;
    }
    if (create && access(path, F_OK) != 0) {
        FILE *f = fopen(path, "a");
        if (f)
            fclose(f);
    }
    if (ini_load(ini) == INI_FAIL) {
        ini_close(ini);
        return INI_FAIL;
    }
    *out = ini;
    return 0;
}

uint32_t ini_open(IniFile **out, const char *path)
{
    return ini_open_ex(out, path, 0);
}

void ini_close(IniFile *ini)
{
    if (!ini)
        return;
    ini_clear(ini);
    free(ini->path);
    pthread_mutex_destroy(&ini->lock);
    free(ini);
}

/* ---- cursor and search ---- */

uint32_t ini_rewind_nolock(IniFile *ini)
{
    if (!loaded(ini))
        return INI_FAIL;
    ini->cursor = 0;
    ini->cur_section = ini->cur_key = ini->cur_value = nullptr;
    ini->state = INI_LOADED;
    return 0;
}

uint32_t ini_next_nolock(IniFile *ini)
{
    if (!loaded(ini))
        return INI_FAIL;
    while (ini->cursor < ini->count) {
        IniEntry *e = &ini->entries[ini->cursor++];
        uint16_t kind;
        if (is_section(e)) {
            kind = INI_KIND_SECTION;
            ini->cur_section = e->section;
            ini->cur_key = ini->cur_value = nullptr;
        } else if (is_key(e)) {
            kind = INI_KIND_KEY;
            ini->cur_key = e->key;
            ini->cur_value = e->value;
        } else if (is_continuation(e)) {
            kind = INI_KIND_CONTINUATION;
            ini->cur_value = e->value;
        } else {
            continue;
        }
        ini->state = static_cast<uint16_t>(INI_LOADED | kind);
        return 0;
    }
    ini->state = INI_LOADED | INI_AT_END;
    return INI_FAIL;
}

/* Index of the first section entry of that name, or count. */
static uint32_t section_index(const IniFile *ini, const char *section)
{
    for (uint32_t i = 0; i < ini->count; i++)
        if (is_section(&ini->entries[i]) && strcasecmp(ini->entries[i].section, section) == 0)
            return i;
    return ini->count;
}

/* Index of the next section entry after at, or count. */
static uint32_t section_end(const IniFile *ini, uint32_t at)
{
    uint32_t i = at + 1;
    while (i < ini->count && !is_section(&ini->entries[i]))
        i++;
    return i;
}

/* Index of the first key line of that name in [from, to), or to. */
static uint32_t key_index(const IniFile *ini, uint32_t from, uint32_t to, const char *key)
{
    for (uint32_t i = from; i < to; i++)
        if (is_key(&ini->entries[i]) && strcasecmp(ini->entries[i].key, key) == 0)
            return i;
    return to;
}

uint32_t ini_find_nolock(IniFile *ini, const char *section, const char *key)
{
    if (!loaded(ini) || !section)
        return INI_FAIL;
    ini_rewind_nolock(ini);
    bool in_section = false;
    while (ini_next_nolock(ini) == 0) {
        uint16_t kind = ini->state & INI_KIND_MASK;
        if (kind == INI_KIND_SECTION) {
            if (in_section)
                return INI_FAIL;
            if (strcasecmp(ini->cur_section, section) == 0) {
                if (!key)
                    return 0;
                in_section = true;
            }
        } else if (in_section && kind == INI_KIND_KEY && strcasecmp(ini->cur_key, key) == 0) {
            return 0;
        }
    }
    return INI_FAIL;
}

uint32_t ini_find(IniFile *ini, const char *section, const char *key)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_find_nolock(ini, section, key);
}

uint32_t ini_rewind(IniFile *ini)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_rewind_nolock(ini);
}

uint32_t ini_next(IniFile *ini)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_next_nolock(ini);
}

/* ---- changes ---- */

/* First index of the run of leading comment lines directly above at. */
static uint32_t comments_above(const IniFile *ini, uint32_t at)
{
    while (at > 0 && is_leading_comment(&ini->entries[at - 1]))
        at--;
    return at;
}

static uint32_t set_value(IniEntry *e, const char *value)
{
    char *copy = strdup(value);
    if (!copy)
        return INI_FAIL;
    if (e->owned & INI_OWN_VALUE)
        free(e->value);
    e->value = copy;
    e->owned |= INI_OWN_VALUE;
    return 0;
}

uint32_t ini_put_nolock(IniFile *ini, const char *section, const char *key, const char *value)
{
    if (!loaded(ini) || !section)
        return INI_FAIL;
    uint32_t head = section_index(ini, section);
    if (head == ini->count) {
        if (!key || !value)
            return 0;
        ini->dirty = 1;
        if (ini_add_entry(ini, section, nullptr, nullptr, nullptr, 1) != 0)
            return INI_FAIL;
        return ini_add_entry(ini, nullptr, key, value, nullptr, 1);
    }
    uint32_t end = section_end(ini, head);
    ini->dirty = 1;
    if (!key) {
        entries_remove(ini, comments_above(ini, head), end);
        return 0;
    }
    uint32_t at = key_index(ini, head + 1, end, key);
    if (value) {
        if (at < end)
            return set_value(&ini->entries[at], value);
        return entry_insert(ini, end, nullptr, key, value, nullptr, 1);
    }
    if (at < end)
        entries_remove(ini, comments_above(ini, at), at + 1);
    return 0;
}

uint32_t ini_put(IniFile *ini, const char *section, const char *key, const char *value)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_put_nolock(ini, section, key, value);
}

static uint32_t entry_copy_insert(IniFile *ini, uint32_t at, const IniEntry *e)
{
    return entry_insert(ini, at, e->section, e->key, e->value, e->comment, 1);
}

/* Merges the key line at other's index k, with the continuation and comment lines after it (up to the next key
 * line or section), into the section of ini that starts at head. */
static uint32_t merge_key(IniFile *ini, uint32_t head, const IniFile *other, uint32_t k, uint32_t k_end)
{
    uint32_t end = section_end(ini, head);
    uint32_t at = key_index(ini, head + 1, end, other->entries[k].key);
    if (at < end) {
        uint32_t stop = at + 1;
        while (stop < end && is_continuation(&ini->entries[stop]))
            stop++;
        entries_remove(ini, at, stop);
    } else {
        at = end;
    }
    for (uint32_t i = k; i < k_end; i++, at++)
        if (entry_copy_insert(ini, at, &other->entries[i]) != 0)
            return INI_FAIL;
    return 0;
}

uint32_t ini_merge_nolock(IniFile *ini, IniFile *other)
{
    if (!loaded(ini) || !loaded(other) || ini == other)
        return INI_FAIL;
    ini->dirty = 1;
    for (uint32_t s = 0; s < other->count; s = section_end(other, s)) {
        if (!is_section(&other->entries[s])) {
            continue;
        }
        uint32_t s_end = section_end(other, s);
        uint32_t head = section_index(ini, other->entries[s].section);
        if (head == ini->count) {
            for (uint32_t i = s; i < s_end; i++)
                if (entry_copy_insert(ini, ini->count, &other->entries[i]) != 0)
                    return INI_FAIL;
            continue;
        }
        for (uint32_t k = s + 1; k < s_end; k++) {
            if (!is_key(&other->entries[k]))
                continue;
            uint32_t k_end = k + 1;
            while (k_end < s_end && (is_continuation(&other->entries[k_end]) || is_comment(&other->entries[k_end])))
                k_end++;
            if (merge_key(ini, head, other, k, k_end) != 0)
                return INI_FAIL;
            k = k_end - 1;
        }
    }
    return 0;
}

uint32_t ini_merge(IniFile *ini, IniFile *other)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_merge_nolock(ini, other);
}

uint32_t ini_add_entry_locked(IniFile *ini, const char *section, const char *key, const char *value,
                              const char *comment, int copy)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    if (!loaded(ini))
        return INI_FAIL;
    return ini_add_entry(ini, section, key, value, comment, copy);
}

/* ---- writing ---- */

uint32_t ini_fprintf(Md5Context *digest, FILE *stream, const char *format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0)
        return INI_FAIL;
    char *piece = buf;
    if (static_cast<size_t>(n) >= sizeof buf) {
        /* A long piece is formatted again into a buffer of its own, so it is written whole. */
        piece = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (!piece)
            return INI_FAIL;
        va_start(ap, format);
        vsnprintf(piece, static_cast<size_t>(n) + 1, format, ap);
        va_end(ap);
    }
    size_t written = fwrite(piece, 1, static_cast<size_t>(n), stream);
    if (digest)
        MD5Update(digest, piece, static_cast<uint32_t>(n));
    if (piece != buf)
        free(piece);
    return written == static_cast<size_t>(n) ? 0 : INI_FAIL;
}

/* Length of the longest key among the key lines after the section entry at head, up to the next section. */
static int key_width(const IniFile *ini, uint32_t head)
{
    size_t width = 0;
    for (uint32_t i = head + 1; i < ini->count && !is_section(&ini->entries[i]); i++)
        if (is_key(&ini->entries[i]) && strlen(ini->entries[i].key) > width)
            width = strlen(ini->entries[i].key);
    return width > 4096 ? 4096 : static_cast<int>(width);
}

/* True when the next entry after at that is not a comment line is a section entry. */
static bool section_follows(const IniFile *ini, uint32_t at)
{
    for (uint32_t i = at + 1; i < ini->count; i++)
        if (!is_comment(&ini->entries[i]))
            return is_section(&ini->entries[i]);
    return false;
}

uint32_t ini_write(IniFile *ini, FILE *stream)
{
    if (!loaded(ini) || !stream)
        return INI_FAIL;
    Md5Context md5;
    MD5Init(&md5);
    uint32_t rc = 0;
    bool in_section = false;
    int width = 0;
    for (uint32_t i = 0; i < ini->count; i++) {
        const IniEntry *e = &ini->entries[i];
        if (is_section(e)) {
            if (in_section)
                rc |= ini_fprintf(&md5, stream, "\n");
            rc |= ini_fprintf(&md5, stream, "[%s]", e->section);
            width = key_width(ini, i);
            in_section = true;
        } else if (is_key(e)) {
            const char *value = e->value ? e->value : "";
            if (width > 0)
                rc |= ini_fprintf(&md5, stream, "%-*.*s = %s", width, width, e->key, value);
            else
                rc |= ini_fprintf(&md5, stream, "%s = %s", e->key, value);
        } else if (is_continuation(e)) {
            rc |= ini_fprintf(&md5, stream, "  %s", e->value);
        } else if (is_comment(e)) {
            if (in_section && is_leading_comment(e) && section_follows(ini, i)) {
                rc |= ini_fprintf(&md5, stream, "\n");
                in_section = false;
            }
            rc |= ini_fprintf(&md5, stream, ";%s", e->comment);
        }
        if (!is_comment(e) && e->comment)
            rc |= ini_fprintf(&md5, stream, "\t;%s", e->comment);
        rc |= ini_fprintf(&md5, stream, "\n");
    }
    MD5Final(ini->digest, &md5);
    return rc ? INI_FAIL : 0;
}

uint32_t ini_commit_nolock(IniFile *ini)
{
    if (!loaded(ini))
        return INI_FAIL;
    if (!ini->dirty)
        return 0;
    FILE *f = fopen(ini->path, "w");
    if (!f)
        return INI_FAIL;
    /* A write that fails (a full disk) is a failure, and the changes stay dirty for another try. */
    uint32_t rc = ini_write(ini, f);
    if (fclose(f) != 0 || rc != 0)
        return INI_FAIL;
    ini->dirty = 0;
    return 0;
}

uint32_t ini_commit(IniFile *ini)
{
    if (!ini)
        return INI_FAIL;
    IniLock guard(ini);
    return ini_commit_nolock(ini);
}
