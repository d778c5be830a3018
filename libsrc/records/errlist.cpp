/* errlist: error records and lists; see errlist.h. */
#include "records/errlist.h"

#include <cstdlib>
#include <cstring>

#include "util/rescode.h"

// Builds heap records from error table rows and chains them in singly linked lists. Posting a row
// may first empty the list, then makes the record and links it at the tail, from where the list
// owns it. No function here takes a lock, so callers must serialise use of a shared list.
ErrorRecord *ErrRec_FromIndex(uint32_t row)
{
    if (row >= ERRTAB_ROWS)
        row = RC_GENERAL_ERROR; /* never read past the table, whatever a caller passes */
    auto *record = static_cast<ErrorRecord *>(calloc(1, sizeof(ErrorRecord)));
    if (record == nullptr)
        return nullptr;
    // strncpy writes no NUL when the message fills all 2048 characters; the zeroed extra byte from
    // calloc ends it.
    strncpy(record->message, ErrorTable[row].message, ERRREC_MESSAGE_MAX);
    record->sqlstate = ErrorTable[row].sqlstate;
    return record;
}

void ErrList_Append(ErrorList *list, ErrorRecord *record)
{
    if (list == nullptr || record == nullptr)
        return;
    record->next = nullptr;
    ErrorRecord **tail = &list->head;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = record;
}

void ErrList_Free(ErrorList *list)
{
    if (list == nullptr)
        return;
    ErrorRecord *record = list->head;
    while (record != nullptr) {
        // The link must be read before free releases the record that holds it.
        ErrorRecord *next = record->next;
        free(record);
        record = next;
    }
    list->head = nullptr;
}

void ErrList_PostIndex(ErrorList *list, uint32_t row)
{
    if (list == nullptr)
        return;
    if (list->keep == 0)
        ErrList_Free(list);
    ErrList_Append(list, ErrRec_FromIndex(row));
}
