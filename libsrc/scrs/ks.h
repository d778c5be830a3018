/* ks: key columns and keysets of the scrollable cursor layer. Every row of a keyset-driven, mixed or dynamic
 * cursor is identified by the values of its key columns. This module finds the key columns of the tables a
 * SELECT reads (special columns, then the first unique index of the statistics, then the primary key, through
 * the catalog slots of the layer below on the helper cursor), caches them per connection, and builds the
 * statements that work with keys:
 *
 *   ks_p_KeySelectBuild   the select list becomes the key columns (the keyset query)
 *   KS_KeyWhereBuild      "( k1 = ? AND k2 = ? OR ... )" for n rows, ANDed with the statement's own WHERE
 *   KS_OrderByKeysAdd     the key columns missing from the ORDER BY are appended, so the order is total
 *   KS_KeyParamsFromRows  parameter sets of key values taken from rows of a key dataset
 *
 * The windows of keys of mixed and dynamic cursors, with their continuation conditions, are in ks_window.
 *
 * A key column must never hold NULL: a row whose key is null would never be found again by "k = ?" (it would
 * show as deleted) and never reached by a window's "k > ?". A source whose columns for a table include a
 * nullable one is therefore passed over for that table, and an index with a nullable column is skipped.
 *
 * Every statement builder leaves its result in the analysis's output text (SCR_ANALYSIS.errpos, which the
 * layer uses for the rewritten statement once an analysis succeeded). The layer's own text is spliced in
 * where the analyser left the substitution marker; the statement's own bytes are copied as they stand, never
 * read as template escapes.
 *
 * Results: 0, 15 (a missing argument, a statement without the marker, a name too long for its field, a
 * catalog answer of an unknown form), 16 (no memory), 84 (no key columns for a table), or a failure of the
 * layer below as it came. */
#ifndef BRV_SCRS_KS_H
#define BRV_SCRS_KS_H

#include <cstdint>

#include "records/engine.h"
#include "records/records.h"
#include "scrs/dsc.h"
#include "scrs/sql/itemlist.h"
#include "scrs/sql/scr.h"
#include "scrs/sql/scrcols.h"
#include "util/dataset.h"
#include "util/hash.h"

/* Row statuses held per key row. */
enum : uint16_t {
    KS_ROW_SUCCESS = 0,
    KS_ROW_DELETED = 1,
    KS_ROW_UPDATED = 2,
    KS_ROW_NOROW = 3,
    KS_ROW_ADDED = 4,
    KS_ROW_ERROR = 5,
};

/* Most parameter markers one key statement carries when the layer below does not say. */
constexpr uint32_t KS_DEFAULT_MAX_PARAMS = 255;

/* The keys of one cursor. The key dataset holds every key row while the keyset lives in memory, else the
 * current window of them (window_start is then the 0-based number of its first row). */
struct KS_KEYSET {
    uint16_t *status;      /* owned: one row status per key row held; null when no keys are held */
    uint32_t status_count; /* entries of status */
    Dataset *keys;         /* owned: the key rows */
    int32_t window_start;  /* first key row the keys dataset holds; -1 after a fill that went to files */
    uint8_t tables;        /* tables of the statement */
    ItemList *key_columns; /* owned: SCS_COLDESC of every table's key columns, in discovery order */
    DSC cache;             /* where the key rows live */
};

uint32_t KS_Alloc(KS_KEYSET **keyset);
void ks_p_Clear(KS_KEYSET *keyset);
void KS_Reset(KS_KEYSET *keyset);
void KS_Free(KS_KEYSET **keyset);

/* ---- key discovery ---- */

/* What key discovery needs of the cursor state: the layer below, the helper cursor on which the catalog
 * calls run, the identifier quote character (0: identifiers are not quoted), the identifier case rule of
 * unquoted names (1 upper, 2 lower, else kept) and the multibyte switch. */
struct KS_CATALOG {
    const EngineTable *lower;
    uint32_t helper;
    uint8_t quote;
    uint32_t ident_case;
    uint32_t multibyte;
};

/* The per-connection cache of key columns: a table keyed by the 16-byte digest of a table list, whose values
 * are ItemList copies of SCS_COLDESC. */
HashTable *KS_KeyCacheCreate();
void KS_KeyCacheDestroy(HashTable *cache);
/* The digest of a table list: qualifier, owner and name of every table in order, each part followed by a
 * separator byte, so that two different lists never give the same bytes. */
void ks_p_TableListDigest(const ItemList *tables, unsigned char digest[16]);

/* Fills keyset->key_columns for the tables (items SCR_TABLEREF): from the cache when it holds the list,
 * else from the catalog (special columns, then statistics, then primary keys, each only for the tables not
 * yet done), completing the SQL types of columns found by statistics or primary keys with the columns
 * catalog; a complete discovery is put in the cache. 84 when some table has no key. */
uint32_t ks_p_GetKeyColDescs(const KS_CATALOG *cat, KS_KEYSET *keyset, const ItemList *tables,
                             HashTable *cache);

/* One discovery source each, for the tables whose done flag is 0; a table that yields its key is marked
 * done. 84 when a table gave no usable column. */
uint32_t ks_p_KeysFromSpecialColumns(const KS_CATALOG *cat, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                                     uint32_t count, uint32_t *done);
uint32_t ks_p_KeysFromStatistics(const KS_CATALOG *cat, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                                 uint32_t count, uint32_t *done);
uint32_t ks_p_KeysFromPrimaryKeys(const KS_CATALOG *cat, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                                  uint32_t count, uint32_t *done);

/* Over the cursor state: the catalog calls run on its helper cursor below, the cache is its connection's.
 * The three sources take done flags per table (none: every table is still to do). */
uint32_t KS_GetKeyColDescs(SCS_CURSOR *s, ItemList *tables);
uint32_t KS_GetKeyColDescs_SpCols(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done);
uint32_t KS_GetKeyColDescs_Stats(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done);
uint32_t KS_GetKeyColDescs_PKeys(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done);

/* ---- statements ---- */

/* The column as a statement writes it (scs_p_QualifyColName: with one table the column alone; with more,
 * alias "." column, else owner "." table "." column, else table "." column, else the column), as a copy the
 * caller frees; null when no memory. */
char *ks_p_QualifyColName(uint8_t tables, const SCS_COLDESC *column);

/* Replaces the marker of the analysis's rendered statement by text; the result becomes the output text. */
uint32_t ks_p_ExpandAtMarker(SCR_ANALYSIS *analysis, const char *text);

uint32_t ks_p_KeySelectBuild(SCR_ANALYSIS *analysis, const KS_KEYSET *keyset);
uint32_t KS_KeyWhereBuild(SCR_ANALYSIS *analysis, const KS_KEYSET *keyset, uint32_t rows);
/* order_count: items of the statement's ORDER BY; max_order: most ORDER BY columns allowed (0 no limit). */
uint32_t ks_p_OrderByKeysAdd(SCR_ANALYSIS *analysis, const KS_KEYSET *keyset, uint32_t order_count,
                             uint32_t max_order);
/* The keys not yet in the ORDER BY are added, up to the cursor's most ORDER BY columns. */
uint32_t KS_OrderByKeysAdd(SCR_ANALYSIS *analysis, SCS_CURSOR *s);

/* ---- key values ---- */

/* Builds one row of m parameter sets from source rows first .. first + k - 1 (sets beyond the k rows repeat
 * the last one). plus_terminator gives text columns room for their NUL; measure_text sizes fixed text to its
 * value; skip_null leaves out every column null in one of the k rows (their count to *null_count, a flag per
 * source column to *null_flags, which the caller frees). */
uint32_t KS_KeyParamsFromRows(const Dataset *source, uint32_t first, uint32_t m, uint32_t k, Dataset **result,
                              int32_t plus_terminator, int32_t measure_text, int32_t skip_null,
                              uint16_t *null_count, uint16_t **null_flags);

/* The full keyset of a keyset-driven cursor (and of updatable static cursors), fetched at execute. */
uint32_t KS_GetKeySet_KSD(SCS_CURSOR *s);
/* The key columns of the keys of the rowset from key row first that still find a row, in key order. */
uint32_t KS_RefetchByKeys(SCS_CURSOR *s, Dataset *keys, uint32_t first, Dataset **result);
/* One window of keys (ks_window.h): 82 when it is empty. */
uint32_t KS_GetKeySetWindow(SCS_CURSOR *s, uint16_t fetch_type, int32_t offset);
uint32_t scs_p_GetKeysetBounds(SCS_CURSOR *s, Dataset **bounds);

/* Block arithmetic of key re-queries: rows per block = min(rowset, (max_params - app_params) / key columns),
 * at least 1; blocks = rowset / that, plus one for a remainder; rows of the last block. */
void ks_p_BlocksCalc(uint32_t rowset, uint32_t max_params, uint32_t app_params, uint32_t key_columns,
                     uint32_t *blocks, uint32_t *last_rows, uint32_t *block_rows);

#endif
