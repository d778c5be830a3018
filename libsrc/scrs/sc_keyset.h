/* sc_keyset: the cursor-state operations of keysets: key discovery for a cursor, the full keyset of a
 * keyset-driven cursor, the key windows of mixed and dynamic cursors, the re-reading of rows by their keys
 * in every direction with their row statuses, the values of optimistic concurrency and the row locks.
 *
 *   KS_GetKeyColDescs      key columns of the statement's tables (cached per connection)
 *   KS_OrderByKeysAdd      the key ORDER BY of the statement
 *   KS_GetKeySet_KSD       every key of the result, in the statement's order made total by the keys
 *   KS_RefetchByKeys       which keys of a range still find a row
 *   KS_GetKeySetWindow     one window of keys (first, last, next, prior, relative)
 *   scs_p_GetKeysetBounds  the first and last key row of the window
 *   scs_p_FetchKeyset      a rowset of a keyset-driven cursor (or of a mixed cursor's window)
 *   scs_p_FetchMixed       a rowset of a mixed cursor, reading windows as the rowset moves out of them
 *   scs_p_FetchDynamic     a rowset of a dynamic cursor: a fresh window of keys at every fetch
 *   scs_p_FetchDynamicRows one window of a dynamic cursor and its rows, retried while other users change it
 *   scs_p_GetOptConcColVals, scs_p_ValuesSelectBuild, scs_p_ValuesRefresh   values of optimistic concurrency
 *   scs_p_MarkDeletedRows  rows whose keys no longer find a row become status 1, with an empty row in place
 *   scs_p_GetResultColDescs, scs_p_GetColDesc   the result columns of the cursor below
 *   scs_p_LockRows         locks of a rowset by updating each key to itself
 *
 * Row numbers held by the keyset are relative to its window start: the first key row of a rowset at
 * absolute key r is key row r - window start, for the statuses as for the key dataset.
 *
 * A dynamic cursor's windows are as wide as its rowset; the keyset size the client set is left as it is,
 * so that a later change of cursor type never finds a window size it did not ask for.
 *
 * Results are those of ks.h, and 38 (fetch type out of range), 81 (a row could not be locked, or values short
 * of the window), 82 (an empty window), 85 and 86 (before the start, beyond the end), 101 (three attempts of a
 * dynamic window disagreed with the rows read). */
#ifndef BRV_SCRS_SC_KEYSET_H
#define BRV_SCRS_SC_KEYSET_H

#include <cstdint>

#include "records/records.h"
#include "scrs/ks.h"
#include "scrs/sc_s.h"
#include "scrs/ks_window.h"
#include "util/rowstat.h"

/* Prepares text on the cursor below unless that cursor holds exactly this statement prepared already. */
uint32_t ks_p_PrepareBelow(SCS_CURSOR *s, uint32_t cursor, const char *text);

/* A new result of a mixed or dynamic cursor starts with no window: its first NEXT reads the first one. */
void ks_p_WindowReset(SCS_CURSOR *s);

/* Keys per window of the cursor: the rowset size for a dynamic cursor, else the keyset size. */
uint32_t ks_p_WindowSize(const SCS_CURSOR *s);

#endif
