/* dirfind: directory searches and the path splitter (see dirfind.h).
 *
 * A search reads the whole directory when it opens: it keeps the names that match the pattern, sorted, and
 * closes the directory at once, so no descriptor stays open between dir_findfirst and dir_findnext. Each
 * entry's attributes, size and time come from stat (lstat for a link that leads nowhere) when it is taken. */
#include "util/dirfind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

// Emulates DOS-style file searches on a POSIX file system and splits paths into drive, directory,
// name and extension. dir_findfirst ties a context to the address of the caller's block, and the
// matching step opens a search on first use, then takes names from its sorted list until one
// passes the attribute mask. dir_findnext continues from the same position, so it needs a block
// that has been through dir_findfirst. Contexts stay in one shared list and are reused when the
// same block starts another search. The path functions are independent of that state.
struct DirSearch {
    std::string directory;          /* with a trailing '/', or empty for the working directory */
    std::vector<std::string> names; /* matching entries, in byte order */
    size_t next;                    /* the next name to take */
};

namespace {

FindContext *g_contexts; /* newest first */

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Folds ASCII letters only; bytes of multi-byte characters must match exactly.
unsigned char fold(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

/* '*' any run, '?' one character, case folded; a pattern rest of ".*" (or ".", "*") matches the end. */
bool wild_match(const char *p, const char *s)
{
    const char *star_p = nullptr;
    const char *star_s = nullptr;
    while (*s != 0) {
        if (*p == '*') {
            // Remembers the position after the star and first lets it match nothing; only the
            // latest star is ever retried.
            star_p = ++p;
            star_s = s;
        } else if (*p != 0 && (*p == '?' || fold(*p) == fold(*s))) {
            p++;
            s++;
        } else if (star_p != nullptr) {
            // On a mismatch the star takes one more character and matching resumes after it. With
            // "*.c" and "a.b.c", the first dot matches but 'b' fails against 'c', so the star
            // grows until it covers "a.b".
            p = star_p;
            s = ++star_s;
        } else {
            return false;
        }
    }
    // The name is used up here. For "*.*" and "readme" the star has consumed everything and ".*"
    // remains; skipping the dot and the star makes a name without an extension match.
    if (*p == '.')
        p++;
    while (*p == '*')
        p++;
    return *p == 0;
}

/* Opens the search of a pattern: the matching names of its directory. Empty when the directory cannot be read
 * or nothing matches. */
DirSearch *search_open(const char *pattern)
{
    const char *name = pattern;
    for (const char *p = pattern; *p != 0; p++)
        if (is_separator(*p))
            name = p + 1;
    // A pattern ending in a separator names no entry, so nothing is opened.
    if (*name == 0)
        return nullptr;
    auto *search = new (std::nothrow) DirSearch();
    if (search == nullptr)
        return nullptr;
    // Keeps the trailing separator, so dir_find_match can append an entry name directly.
    search->directory.assign(pattern, static_cast<size_t>(name - pattern));
    std::replace(search->directory.begin(), search->directory.end(), '\\', '/');
    DIR *dir = opendir(search->directory.empty() ? "." : search->directory.c_str());
    if (dir == nullptr) {
        delete search;
        return nullptr;
    }
    while (struct dirent *entry = readdir(dir))
        if (wild_match(name, entry->d_name))
            search->names.emplace_back(entry->d_name);
    closedir(dir);
    if (search->names.empty()) {
        delete search;
        return nullptr;
    }
    std::sort(search->names.begin(), search->names.end());
    search->next = 0;
    return search;
}

uint32_t entry_attributes(const std::string &name, const struct stat &st)
{
    uint32_t attrib = 0;
    if (S_ISDIR(st.st_mode))
        attrib |= FA_DIREC;
    // Read-only means that no write bit is set for owner, group or others, whatever the calling
    // process itself may do.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attrib |= FA_RDONLY;
    // A leading dot marks an entry hidden, except for the two directory links "." and "..".
    if (name[0] == '.' && name != "." && name != "..")
        attrib |= FA_HIDDEN;
    return attrib == 0 ? uint32_t{FA_NORMAL} : attrib;
}

/* DOS date and time of a moment in local time; moments outside 1980 to 2107 are held at those ends. */
void dos_time(time_t when, uint16_t *date, uint16_t *time_of_day)
{
    // Packs year, month and day in one word and hours, minutes and half seconds in the other: 15
    // March 2024, 13:45:30 gives 44 * 512 + 3 * 32 + 15 = 22639 and 13 * 2048 + 45 * 32 + 15 =
    // 28079.
    struct tm tm {};
    if (localtime_r(&when, &tm) == nullptr || tm.tm_year < 80) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time_of_day = 0;
        return;
    }
    // tm_year counts from 1900, so 207 is 2107, the last year that fits in seven bits counted from
    // 1980.
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time_of_day = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time_of_day = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

bool accepted(uint32_t attrib, uint32_t mask)
{
    const uint32_t special = FA_HIDDEN | FA_SYSTEM | FA_DIREC;
    if ((mask & FA_LABEL) != 0 && (attrib & FA_LABEL) != 0)
        return true;
    // Ordinary and read-only files pass under any mask. An entry with several special attributes
    // needs just one of them in the mask, so a hidden directory passes when only FA_DIREC is asked
    // for.
    return (attrib & special) == 0 || (attrib & special & mask) != 0;
}

// Truncates silently; destination needs room for max + 1 bytes because the NUL comes on top of
// max.
void copy_part(char *destination, const char *start, size_t count, size_t max)
{
    if (destination == nullptr)
        return;
    size_t n = count < max ? count : max;
    memcpy(destination, start, n);
    destination[n] = 0;
}

} // namespace

FindContext *dir_find_context(FindBlock *block)
{
    FindContext *ctx = g_contexts;
    while (ctx != nullptr && ctx->key != block)
        ctx = ctx->next;
    if (ctx != nullptr) {
        // Restarting on the same block drops the names left from its previous search; the context
        // itself stays in the list.
        delete ctx->search;
        ctx->search = nullptr;
    } else {
        ctx = static_cast<FindContext *>(calloc(1, sizeof(FindContext)));
        if (ctx == nullptr)
            return nullptr;
        ctx->key = block;
        ctx->next = g_contexts;
        g_contexts = ctx;
    }
    block->context = ctx;
    return ctx;
}

int dir_find_match(FindBlock *block)
{
    FindContext *ctx = block->context;
    if (ctx == nullptr)
        return -1;
    // A null search means that none has been opened yet. An exhausted one is kept, so further
    // calls go on answering -1 instead of starting over.
    if (ctx->search == nullptr) {
        ctx->search = search_open(ctx->pattern);
        if (ctx->search == nullptr)
            return -1;
    }
    DirSearch *search = ctx->search;
    while (search->next < search->names.size()) {
        // The position moves on before the entry is tested, so vanished or rejected names are not
        // seen again.
        const std::string &name = search->names[search->next++];
        std::string path = search->directory + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
            continue; /* gone since the directory was read */
        uint32_t attrib = entry_attributes(name, st);
        if (!accepted(attrib, ctx->mask))
            continue;
        block->attrib = attrib;
        block->size = static_cast<uint32_t>(st.st_size);
        dos_time(st.st_mtime, &block->wr_date, &block->wr_time);
        str_copy_max(block->name, name.c_str(), FIND_NAME_MAX);
        return 0;
    }
    return -1;
}

// Answers 0 for a match, -1 for none and 8 with errno set to ENOMEM when no context can be made;
// dir_findfirst folds both failures into -1.
int dir_find_start(const char *pattern, uint32_t attributes, FindBlock *block)
{
    FindContext *ctx = dir_find_context(block);
    if (ctx == nullptr) {
        errno = ENOMEM;
        return 8;
    }
    ctx->search = nullptr;
    ctx->mask = attributes;
    ctx->pattern = pattern;
    return dir_find_match(block);
}

int dir_findfirst(const char *pattern, FindBlock *block, uint32_t attributes)
{
    if (pattern == nullptr || block == nullptr)
        return -1;
    return dir_find_start(pattern, attributes, block) == 0 ? 0 : -1;
}

int dir_findnext(FindBlock *block)
{
    if (block == nullptr)
        return -1;
    return dir_find_match(block);
}

// Rewrites the text in place, so path must be writable and not null.
char *path_to_backslash(char *path)
{
    for (char *p = path; *p != 0; p++)
        if (*p == '/')
            *p = '\\';
    return path;
}

// A null text is copied as an empty one. At most n bytes are copied before the NUL, so destination
// needs n + 1.
void str_copy_max(char *destination, const char *text, size_t n)
{
    if (destination == nullptr)
        return;
    if (text == nullptr)
        text = "";
    copy_part(destination, text, strlen(text), n);
}

// Tells whether the final dot belongs to a last component that is exactly "." or "..". In "a/.."
// the step back reaches the first dot, preceded by a separator, giving 1; in "a.." an ordinary
// letter precedes it, giving 0.
int path_is_dot_part(const char *path, const char *dot)
{
    if (dot < path || *dot != '.' || dot[1] != 0)
        return 0;
    const char *start = dot;
    if (start > path && start[-1] == '.')
        start--;
    if (start == path)
        return 1;
    char before = start[-1];
    // A colon counts as a boundary only as the second character, as in "C:..".
    return is_separator(before) || (before == ':' && start - path == 2) ? 1 : 0;
}

uint32_t path_split_ex(const char *path, char *drive, char *directory, char *name, char *extension)
{
    char *outputs[] = {drive, directory, name, extension};
    // Clearing the outputs before the null check means the caller gets empty parts even without a
    // path.
    for (char *out : outputs)
        if (out != nullptr)
            out[0] = 0;
    if (path == nullptr)
        return 0;
    while (*path == ' ' || *path == '\t')
        path++;
    size_t len = strnlen(path, PATH_SPLIT_INPUT);

    uint32_t flags = 0;
    size_t name_start = 0;
    size_t ext_start = len; /* len: no extension */
    // Scans backwards and stops at the last separator, so dots and wildcards in directory names
    // are ignored. The first dot met is the last one in the name: "file.tar.gz" splits into
    // "file.tar" and ".gz".
    for (size_t i = len; i > 0; i--) {
        char c = path[i - 1];
        if (is_separator(c) || (c == ':' && i - 1 == 1)) {
            name_start = i;
            break;
        }
        if (c == '*' || c == '?')
            flags |= PSPLIT_WILDCARD;
        if (c == '.' && ext_start == len)
            ext_start = i - 1;
    }
    if (ext_start == len - 1 && len > 0 && path_is_dot_part(path, path + ext_start)) {
        name_start = len; /* a final "." or ".." is directory */
        ext_start = len;
    }

    size_t dir_start = 0;
    // Only a letter makes a drive. For "1:x" the colon still ends the scan, so "1:" is returned as
    // the directory.
    if (len >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        copy_part(drive, path, 2, PATH_SPLIT_DRIVE);
        flags |= PSPLIT_DRIVE;
        dir_start = 2;
    }
    if (name_start > dir_start) {
        copy_part(directory, path + dir_start, name_start - dir_start, PATH_SPLIT_PART);
        flags |= PSPLIT_DIR;
    }
    // With a leading dot as the only dot, as in ".profile", both starts coincide: the name stays
    // empty and the whole text becomes the extension.
    if (ext_start > name_start) {
        copy_part(name, path + name_start, ext_start - name_start, PATH_SPLIT_PART);
        flags |= PSPLIT_NAME;
    }
    if (ext_start < len) {
        copy_part(extension, path + ext_start, len - ext_start, PATH_SPLIT_PART);
        flags |= PSPLIT_EXT;
    }
    return flags;
}

uint32_t path_split(const char *path, char *drive, char *directory, char *name, char *extension)
{
    return path_split_ex(path, drive, directory, name, extension);
}
