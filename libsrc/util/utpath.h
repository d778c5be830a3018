/* utpath: file-name extensions and the temporary directory.
 *
 * Both '/' and '\\' separate path components. The extension is the part after the last '.' of the last
 * component, provided that dot is not the component's first character. */
#ifndef BRV_UTIL_UTPATH_H
#define BRV_UTIL_UTPATH_H

#include <cstddef>

enum {
    PATH_EXT_REMOVE = 0,  /* drop the extension */
    PATH_EXT_REPLACE = 1, /* replace the extension, or add one */
    PATH_EXT_DEFAULT = 2, /* add the extension only when there is none */
    PATH_EXT_ROOM = 256,  /* the usual size of a result buffer */
};

/* Writes the path changed by mode into out (room bytes with the NUL). Returns 0, or -1 (out emptied when it
 * has room) for an empty path, an unknown mode or a result that does not fit. */
int path_set_ext(char *out, size_t room, const char *path, const char *extension, int mode);

/* Writes the temporary directory, ending with '/', into out: $TMPDIR when it is an absolute path, else /tmp.
 * Returns the length written, or 0 (out emptied when it has room) when it does not fit. */
size_t path_temp_dir(char *out, size_t room);

#endif
