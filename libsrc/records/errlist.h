/* errlist: error records and the error lists that every environment, connection and cursor record carries.
 * Operations of every layer post records to the list of the handle concerned; the client fetches and empties
 * a list with engine slot 2. Records stand in posting order, the head being the oldest; lists have no length
 * limit. Records made from a row of the error table carry native error 0; records pulled from OCI are made by
 * the driver (drv_ora8) and appended with ErrList_Append.
 *
 *   ErrRec_FromIndex     a new record for a row of the error table
 *   ErrList_Append       append a record at the tail
 *   ErrList_Free         free every record (the keep flag stays)
 *   ErrList_PostIndex    post a row: empty the list first unless keep is set, then append the row's record */
#ifndef BRV_RECORDS_ERRLIST_H
#define BRV_RECORDS_ERRLIST_H

#include <cstdint>

enum { ERRREC_MESSAGE_MAX = 2048 }; /* characters of a record's message, without its NUL */

/* One error of an error list. Made zeroed with the runtime library and freed by the list that holds it. */
struct ErrorRecord {
    ErrorRecord *next;                    /* the following record of the list, or none */
    int32_t native_error;                 /* the Oracle error number; 0 for a record made from a row */
    char message[ERRREC_MESSAGE_MAX + 1]; /* NUL-terminated */
    const char *sqlstate;                 /* a SQLSTATE text of ErrorTable: never owned, never freed */
    uint64_t owner;                       /* 0: any reader; else the thread whose failed connect handed it to
                                           * the environment's list, and the only one that reads it there */
};

/* The list embedded in EnvRecord, ConnRecord and CursorRecord. */
struct ErrorList {
    uint32_t keep;      /* 0: posting a new error empties the list first; else new records follow the old */
    ErrorRecord *head;  /* the oldest record, or none */
    uint32_t carried;   /* carried with the list when its records are handed to another list; no use of its own */
};

/* A new record for a row: its message copied, its SQLSTATE the row's own text, native error 0, no link.
 * None when memory runs out. A row outside the table makes the record of row 15 ("General error"). */
ErrorRecord *ErrRec_FromIndex(uint32_t row);

/* Appends record at the tail of list. Either argument null: nothing happens. */
void ErrList_Append(ErrorList *list, ErrorRecord *record);

/* Frees every record and empties the head; the keep flag is not touched. */
void ErrList_Free(ErrorList *list);

/* When keep is 0, ErrList_Free first; then appends ErrRec_FromIndex(row). A null list: nothing happens. No
 * memory for the record: nothing is appended. */
void ErrList_PostIndex(ErrorList *list, uint32_t row);

#endif
