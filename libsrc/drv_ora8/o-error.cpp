/* o-error: OCI error records, error retrieval and the UTF-16 text converters; see o-error.h. */
#include "drv_ora8/o-error.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "drv_ora8/o-env.h"
#include "drv_ora8/o-errtab.h"
#include "records/xdr_types.h"
#include "util/charset.h"

namespace {

/* The environment record's lock, when the record has one. */
struct EnvListLock {
    EnvRecord *env;
    // The record must outlive this object, since the destructor reads lock_ready and the lock
    // again through env. lock_ready must also keep its value while the object exists, or the lock
    // and unlock calls would not pair up.
    explicit EnvListLock(EnvRecord *e) : env(e)
    {
        if (env->lock_ready)
            pthread_mutex_lock(&env->lock);
    }
    ~EnvListLock()
    {
        if (env->lock_ready)
            pthread_mutex_unlock(&env->lock);
    }
    // Not copyable, because a copy's destructor would unlock the same mutex a second time.
    EnvListLock(const EnvListLock &) = delete;
    EnvListLock &operator=(const EnvListLock &) = delete;
};

// Owner 0 marks an untagged record, which every thread may read; any other owner must equal the
// caller's tag.
bool ora_readable_by(const ErrorRecord *r, uint64_t tag)
{
    return r->owner == 0 || r->owner == tag;
}

/* Frees the records of list that the filter admits, keeping the others in order. */
void ora_free_readable(ErrorList *list, uint64_t tag)
{
    // link addresses the pointer that leads to the current record, at first the list head, so
    // unlinking the first record needs no special case. After a removal link stays where it is,
    // because it already leads to the next record.
    ErrorRecord **link = &list->head;
    while (*link != nullptr) {
        ErrorRecord *r = *link;
        if (ora_readable_by(r, tag)) {
            *link = r->next;
            free(r);
        } else {
            link = &r->next;
        }
    }
}

/* Fills answer from the records of list that tag may read (every record when tag is 0). */
uint32_t ora_answer_from(ErrorList *list, uint64_t tag, ErrorAnswer *answer)
{
    // The first pass only counts, so that the array can be allocated once at its exact size. With
    // nothing to report the answer keeps the zeros that ORA_GetErrors stored in it.
    uint32_t count = 0;
    const ErrorRecord *first = nullptr;
    for (const ErrorRecord *r = list->head; r != nullptr; r = r->next) {
        if (tag != 0 && !ora_readable_by(r, tag))
            continue;
        if (first == nullptr)
            first = r;
        count++;
    }
    if (count == 0)
        return RC_OK;
    auto **texts = static_cast<char **>(calloc(count, sizeof(char *)));
    if (texts == nullptr)
        return RC_NO_MEMORY;
    answer->native_error = first->native_error;
    answer->texts = texts;
    answer->count = count;
    uint32_t i = 0;
    // This pass must skip exactly the records the first one skipped, or i would run past the count
    // slots of texts.
    for (const ErrorRecord *r = list->head; r != nullptr; r = r->next) {
        if (tag != 0 && !ora_readable_by(r, tag))
            continue;
        if (r->message[0] != '\0') {
            // The first snprintf only measures. Message "x" with SQLSTATE "S1000" gives "[Oracle
            // Server]x[SQLSTATE:S1000]", which is 32 characters, so 33 bytes are allocated.
            int need = snprintf(nullptr, 0, ORA_ERROR_FORMAT, r->message, r->sqlstate ? r->sqlstate : "");
            char *text = need < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(need) + 1));
            if (text == nullptr)
                return RC_NO_MEMORY; /* the texts made so far are the answer's; the list stays */
            snprintf(text, static_cast<size_t>(need) + 1, ORA_ERROR_FORMAT, r->message,
                     r->sqlstate ? r->sqlstate : "");
            texts[i] = text;
        }
        // Advances for an empty message too, which leaves a null entry from calloc and keeps texts
        // in step with the records.
        i++;
    }
    // Records are freed only after every text has been made, so running out of memory earlier
    // loses none of them.
    if (tag == 0)
        ErrList_Free(list);
    else
        ora_free_readable(list, tag);
    return RC_OK;
}

} // namespace

uint64_t ORA_ThreadTag()
{
    // Linux thread ids are positive, so a tag can't collide with 0, the mark of an untagged
    // record.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

int ORA_OCIFailed(int32_t status)
{
    return status == OCI_ERROR ? 1 : 0;
}

ErrorRecord *ORA_GetOCIError(OciErrCtx *ctx)
{
    if (ctx == nullptr || ctx->errhp == nullptr)
        return nullptr;
    auto *record = static_cast<ErrorRecord *>(calloc(1, sizeof(ErrorRecord)));
    if (record == nullptr)
        return nullptr;
    sb4 code = 0;
    // ctx->next is the record number OCI is asked for, counted from 1. Any answer but OCI_SUCCESS,
    // including the one for no further record, ends the caller's loop through the null result.
    if (OCIErrorGet(ctx->errhp, ctx->next, nullptr, &code, reinterpret_cast<OraText *>(record->message),
                    ERRREC_MESSAGE_MAX, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
        free(record);
        return nullptr;
    }
    record->message[ERRREC_MESSAGE_MAX] = '\0';
    // The message is converted in place. Only -2 discards the record; -1, a text cut to fit, is
    // accepted and the shortened message is kept.
    if (ctx->utf16 && ORA_ToUnicode(ctx->envhp, record->message, record->message, ERRREC_MESSAGE_MAX,
                                    nullptr) == -2) {
        free(record);
        return nullptr;
    }
    record->native_error = code;
    /* OCI ends each message with a line end; only that is taken off, so that a text cut to fit never loses
     * part of a character */
    size_t n = strlen(record->message);
    if (n > 0 && record->message[n - 1] == '\n')
        record->message[n - 1] = '\0';
    record->sqlstate = ORA_SqlStateOfOra(code);
    // Advanced only after a record has been made, so a failed call leaves the context at the same
    // record number.
    ctx->next++;
    return record;
}

void ErrList_PostText(ErrorList *list, uint32_t row, const char *text)
{
    if (!list)
        return;
    // The record is made before the list is emptied, so when no record can be had the earlier
    // errors stay.
    ErrorRecord *r = ErrRec_FromIndex(row);
    if (!r)
        return;
    // Copied before ErrList_Free below, so text may point into a record of this same list. A text
    // longer than the message field is cut.
    snprintf(r->message, sizeof r->message, "%s", text);
    if (!list->keep)
        ErrList_Free(list);
    ErrList_Append(list, r);
}

void ErrList_PostOCI(ErrorList *list, OciErrCtx *ctx)
{
    if (list == nullptr || ctx == nullptr)
        return;
    if (list->keep == 0)
        ErrList_Free(list);
    // OCI numbers its records from 1; ORA_GetOCIError moves the number on until it returns null.
    ctx->next = 1;
    while (ErrorRecord *record = ORA_GetOCIError(ctx))
        ErrList_Append(list, record);
}

void ORA_ErrList_HandOver(EnvRecord *env, ErrorList *from)
{
    if (env == nullptr || from == nullptr)
        return;
    uint64_t tag = ORA_ThreadTag();
    // Tagged before the records are linked into the shared list, so no other thread can meet them
    // there untagged and take them as its own.
    for (ErrorRecord *r = from->head; r != nullptr; r = r->next)
        r->owner = tag;
    EnvListLock lock(env);
    // Other threads' records stay even when keep is 0. This thread's older ones go even if from
    // turns out to be empty.
    if (env->errors.keep == 0)
        ora_free_readable(&env->errors, tag);
    // Finds the null link at the end, so the moved chain follows the existing records in its own
    // order.
    ErrorRecord **tail = &env->errors.head;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = from->head;
    // The records now belong to the environment's list; leaving from pointing at them would get
    // them freed twice.
    from->head = nullptr;
}

uint32_t ORA_GetErrors(uint32_t handle, ErrorAnswer *answer)
{
    if (answer == nullptr)
        return RC_BAD_ARGUMENT;
    answer->native_error = 0;
    answer->count = 0;
    answer->texts = nullptr;
    // Cursor and connection lists are read with tag 0, which takes every record whatever its
    // owner.
    if (auto *cursor = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle)))
        return ora_answer_from(&cursor->errors, 0, answer);
    if (auto *conn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle)))
        return ora_answer_from(&conn->errors, 0, answer);
    /* Under the environment mutex: the last close cannot free the record while its list is read. */
    pthread_mutex_lock(&ORA_EnvMutex);
    auto *env = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, handle));
    uint32_t rc = RC_BAD_ARGUMENT;
    if (env != nullptr) {
        // The inner block ends the record's lock before the mutex is released, keeping the lock
        // order of o-env.h.
        EnvListLock lock(env);
        rc = ora_answer_from(&env->errors, ORA_ThreadTag(), answer);
    }
    pthread_mutex_unlock(&ORA_EnvMutex);
    return rc;
}

int32_t ORA_ToUnicode(OCIEnv *env, const char *src, char *dest, uint32_t size, uint16_t *length)
{
    if (length != nullptr)
        *length = 0;
    if (src == nullptr || dest == nullptr)
        return -1;
    // Counts characters, not bytes. The buffer then holds count + 1 two-byte units: a
    // one-character text gets 4 bytes, a unit and its terminator.
    size_t count = OCIMultiByteStrlen(env, reinterpret_cast<const OraText *>(src));
    auto *wide = static_cast<ub2 *>(malloc(count * 2 + 2));
    if (wide == nullptr)
        return -2;
    size_t got = 0;
    if (OCICharSetToUnicode(env, wide, count + 1, reinterpret_cast<const OraText *>(src), strlen(src), &got) !=
        OCI_SUCCESS) {
        free(wide);
        return -2;
    }
    // Caps the index at count, the last unit of the buffer, whatever OCI reports.
    wide[got <= count ? got : count] = 0;
    // All of src has been read into wide by now, which is why dest may be the same buffer.
    uint32_t rc = ucs2_to_utf8_buf(wide, dest, size, length);
    free(wide);
    return rc == 0 ? 0 : -1;
}

char *ORA_FromUnicode(OCIEnv *env, const char *utf8)
{
    if (utf8 == nullptr)
        return nullptr;
    uint16_t *wide = utf8_to_ucs2_dup(utf8);
    if (wide == nullptr)
        return nullptr;
    size_t units = ucs2_len(wide);
    // Allows four bytes for each UTF-16 unit. The extra byte is not offered to OCI, so the zero
    // from calloc always ends the text.
    auto *out = static_cast<char *>(calloc(units * 4 + 1, 1));
    size_t got = 0;
    if (out == nullptr || OCIUnicodeToCharSet(env, reinterpret_cast<OraText *>(out), units * 4, wide, units,
                                              &got) != OCI_SUCCESS) {
        free(out);
        free(wide);
        return nullptr;
    }
    free(wide);
    return out;
}
