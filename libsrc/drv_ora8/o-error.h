/* o-error: error records taken from OCI, error retrieval for the client (engine slot 2), and the two text
 * converters over OCI's character-set calls for clients that speak UTF-16.
 *
 *   ErrList_PostOCI       post every record of an OCI error context to a list
 *   ORA_GetOCIError       the next record of an OCI error context, or none
 *   ORA_GetErrors         slot 2: every record of a handle's list as client texts; the list is emptied
 *   ORA_ErrList_HandOver  move a failed connect's records to the environment's list, owned by this thread
 *   ORA_ThreadTag         the calling thread's owner tag
 *   ORA_ToUnicode         database character set -> UTF-8 through UTF-16
 *   ORA_FromUnicode       UTF-8 -> database character set through UTF-16
 *   ORA_OCIFailed         1 only for OCI_ERROR, the one status that carries records
 *
 * The environment's list is shared by every client. A failed connect's records are tagged with the calling
 * thread and handed over under the environment record's lock in one step: a client reads (and a later
 * failing connect of the same thread replaces) only its own records and untagged ones, so two connects
 * failing at once never see each other's records. */
#ifndef BRV_DRV_ORA8_O_ERROR_H
#define BRV_DRV_ORA8_O_ERROR_H

#include <cstdint>

#include "drv_ora8/db-private.h"
#include "records/errlist.h"

struct ErrorAnswer;

/* The client form of a record. */
#define ORA_ERROR_FORMAT "[Oracle Server]%s[SQLSTATE:%s]"

/* When keep is 0, ErrList_Free first; then the context's next record number := 1 and every record that
 * ORA_GetOCIError yields is appended. A null list or context: nothing happens. */
void ErrList_PostOCI(ErrorList *list, OciErrCtx *ctx);

/* Posts the error table's row with its message replaced by text (as ErrList_PostIndex empties the list
 * unless keep is set). Nothing when memory runs out. */
void ErrList_PostText(ErrorList *list, uint32_t row, const char *text);

/* A new record for the context's next record (the message without its line end, the SQLSTATE mapped from
 * the Oracle number, converted for a UTF-16 client), the next record number advanced; none when OCI has no
 * further record or memory runs out. */
ErrorRecord *ORA_GetOCIError(OciErrCtx *ctx);

/* Slot 2. The list of the cursor, connection or environment behind the handle (21 for none); answer gets
 * the first record's native error and one formatted text per record (an empty message leaves its slot
 * empty); texts and the array are malloc'd and become the caller's. 16 when memory runs out: the list then
 * stays as it was. On an environment handle only the calling thread's own and untagged records are read. */
uint32_t ORA_GetErrors(uint32_t handle, ErrorAnswer *answer);

/* Under env's lock: when its list's keep flag is 0, the calling thread's own and untagged records are freed;
 * then every record of from is tagged with the calling thread and appended. from is left empty. */
void ORA_ErrList_HandOver(EnvRecord *env, ErrorList *from);

/* A non-zero tag naming the calling thread. */
uint64_t ORA_ThreadTag();

/* Converts src (database character set) to UTF-8 in dest (size bytes, terminated). -1 for a missing source
 * or destination, -2 when memory or OCI fails, else 0 when it fitted and -1 when it was cut; *length (may
 * be null) gets the bytes written. dest may be src. */
int32_t ORA_ToUnicode(OCIEnv *env, const char *src, char *dest, uint32_t size, uint16_t *length);

/* A new text (malloc) in the database character set for a UTF-8 text, or none. */
char *ORA_FromUnicode(OCIEnv *env, const char *utf8);

/* 1 for OCI_ERROR, 0 for every other status. */
int ORA_OCIFailed(int32_t status);

#endif
