/* utpath: file-name extensions and the temporary directory (see utpath.h). */
#include "util/utpath.h"

#include <cstdlib>
#include <cstring>

// Rewrites a path's extension and picks the temporary directory, putting each result in a buffer
// the caller supplies. A path change first finds the extension's dot, then decides how much to
// keep and whether to append. Results are measured before copying, so they are written whole or
// not at all.
static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* Offset of the extension's dot in path, or its length when it has no extension. */
static size_t extension_dot(const char *path, size_t n)
{
    size_t component = 0;
    for (size_t i = 0; i < n; i++) {
        if (is_separator(path[i]))
            component = i + 1;
    }
    // Stopping above component + 1 leaves out a leading dot: in "/a.b/.rc" the last component
    // starts at 5, so neither dot counts and the length 8 is returned.
    for (size_t i = n; i > component + 1; i--) {
        if (path[i - 1] == '.')
            return i - 1;
    }
    return n;
}

static int fail(char *out, size_t room)
{
    if (out != nullptr && room > 0)
        out[0] = '\0';
    return -1;
}

int path_set_ext(char *out, size_t room, const char *path, const char *extension, int mode)
{
    if (out == nullptr || path == nullptr)
        return fail(out, room);
    if (extension == nullptr)
        extension = "";
    size_t n = strlen(path);
    size_t dot = extension_dot(path, n);
    size_t keep;
    bool add;
    switch (mode) {
    case PATH_EXT_REMOVE:
        keep = dot;
        add = false;
        break;
    case PATH_EXT_REPLACE:
        keep = dot;
        add = true;
        break;
    case PATH_EXT_DEFAULT:
        keep = n;
        add = dot == n;
        break;
    default:
        return fail(out, room);
    }
    size_t e = add ? strlen(extension) + 1 : 0;
    // The >= reserves a byte for the NUL: "a.txt" replaced with "c" gives keep 1 and e 2, so room
    // must be at least 4.
    if (keep + e >= room)
        return fail(out, room);
    memmove(out, path, keep); /* out may be the path itself */
    if (add) {
        out[keep] = '.';
        memcpy(out + keep + 1, extension, e - 1);
    }
    out[keep + e] = '\0';
    return 0;
}

size_t path_temp_dir(char *out, size_t room)
{
    const char *dir = getenv("TMPDIR");
    if (dir == nullptr || dir[0] != '/')
        dir = "/tmp";
    size_t n = strlen(dir);
    // dir begins with '/' by now, so n is at least 1.
    bool slash = dir[n - 1] == '/';
    size_t total = n + (slash ? 0 : 1);
    if (out == nullptr || total >= room) {
        fail(out, room);
        return 0;
    }
    memcpy(out, dir, n);
    if (!slash)
        out[n] = '/';
    out[total] = '\0';
    return total;
}
