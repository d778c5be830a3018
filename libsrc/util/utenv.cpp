/* utenv: env_set and errno_text (see utenv.h). */
#include "util/utenv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string.h>
#include <unistd.h>

extern char **environ;

namespace {

std::mutex env_lock;
char **env_array = nullptr; /* our array while environ still points at it */
char **env_texts = nullptr; /* every entry text made here, for reuse; never released */
size_t env_text_count = 0;
char ***env_retired = nullptr; /* arrays of ours that were replaced; kept, since readers may be in them */
size_t env_retired_count = 0;

size_t array_length(char **a)
{
    size_t n = 0;
    while (a != nullptr && a[n] != nullptr)
        n++;
    return n;
}

bool entry_is(const char *entry, const char *name, size_t n)
{
    return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

/* An entry text equal to the given one: one made earlier, or a new one remembered for later reuse. */
char *entry_text(const char *entry)
{
    for (size_t i = 0; i < env_text_count; i++) {
        if (strcmp(env_texts[i], entry) == 0)
            return env_texts[i];
    }
    char *copy = strdup(entry);
    if (copy == nullptr)
        return nullptr;
    auto **grown = static_cast<char **>(realloc(env_texts, (env_text_count + 1) * sizeof(char *)));
    if (grown == nullptr) {
        free(copy);
        return nullptr;
    }
    env_texts = grown;
    env_texts[env_text_count++] = copy;
    return copy;
}

/* A new array holding the current entries except those named, with room for one more at the end. */
char **copy_without(const char *name, size_t n, size_t *length)
{
    size_t count = array_length(environ);
    auto **a = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (a == nullptr)
        return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < count; i++) {
        if (name == nullptr || !entry_is(environ[i], name, n))
            a[k++] = environ[i];
    }
    *length = k;
    return a;
}

/* Makes a (new) array current. The array it replaces is left alone, as a reader may still be walking it; one
 * of ours is remembered so that it stays reachable. */
void publish(char **a)
{
    if (env_array != nullptr) {
        auto ***grown = static_cast<char ***>(realloc(env_retired, (env_retired_count + 1) * sizeof(char **)));
        if (grown != nullptr) {
            env_retired = grown;
            env_retired[env_retired_count++] = env_array;
        }
    }
    env_array = a;
    __atomic_store_n(&environ, a, __ATOMIC_RELEASE);
}

} // namespace

int env_set(const char *name, const char *value)
{
    if (name == nullptr || name[0] == '\0' || strchr(name, '=') != nullptr)
        return -1;
    size_t n = strlen(name);
    std::lock_guard<std::mutex> guard(env_lock);

    if (value == nullptr || value[0] == '\0') {
        size_t found = 0;
        for (size_t i = 0; environ != nullptr && environ[i] != nullptr; i++)
            found += entry_is(environ[i], name, n);
        if (found == 0)
            return 0;
        size_t length = 0;
        char **a = copy_without(name, n, &length);
        if (a == nullptr)
            return -1;
        publish(a);
        return 0;
    }

    if (n + 1 > ENV_ENTRY_MAX)
        return -1;
    char entry[ENV_ENTRY_MAX + 1];
    snprintf(entry, sizeof entry, "%s=%s", name, value);
    char *text = entry_text(entry);
    if (text == nullptr)
        return -1;

    if (environ == nullptr || environ != env_array) {
        /* First call, the runtime's own setenv has replaced the array since, or the environment was cleared
         * (no array at all): work on a private copy. */
        size_t length = 0;
        char **a = copy_without(nullptr, 0, &length);
        if (a == nullptr)
            return -1;
        publish(a);
    }
    for (size_t i = 0; environ[i] != nullptr; i++) {
        if (entry_is(environ[i], name, n)) {
            /* one pointer store: a reader sees the old entry or the new one */
            __atomic_store_n(&environ[i], text, __ATOMIC_RELEASE);
            return 0;
        }
    }
    size_t length = 0;
    char **a = copy_without(nullptr, 0, &length);
    if (a == nullptr)
        return -1;
    a[length] = text;
    publish(a);
    return 0;
}

const char *errno_text(int number)
{
    static thread_local char buffer[64];
    if (number >= 0) {
        const char *text = strerror_r(number, buffer, sizeof buffer);
        if (text != nullptr && strncmp(text, "Unknown error", 13) != 0)
            return text;
    }
    snprintf(buffer, sizeof buffer, "Unknown error %u", static_cast<unsigned>(number));
    return buffer;
}
