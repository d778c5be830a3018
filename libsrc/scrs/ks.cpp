/* ks: key discovery through the catalog of the layer below, the per-connection key-column cache, the key
 * statements (keyset query, key-equality condition, key ORDER BY) and key parameter sets. */
#include "scrs/ks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "records/xdr_types.h"
#include "scrs/sc_s.h"
#include "util/charset.h"
#include "util/dsops.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/rescode.h"
#include "util/uttext.h"

/* ---- the record ---- */

uint32_t KS_Alloc(KS_KEYSET **keyset)
{
    if (keyset == nullptr)
        return RC_GENERAL_ERROR;
    // calloc leaves every field null or zero, so ks_p_Clear, KS_Reset and KS_Free can run on a
    // record that was never filled.
    auto *ks = static_cast<KS_KEYSET *>(calloc(1, sizeof(KS_KEYSET)));
    if (ks == nullptr)
        return RC_NO_MEMORY;
    DSC_Init(&ks->cache);
    ks->keys = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (ks->keys == nullptr) {
        free(ks);
        *keyset = nullptr;
        return RC_NO_MEMORY;
    }
    *keyset = ks;
    return RC_OK;
}

// Empties the key rows, the row status array and the cache, but keeps key_columns and the Dataset
// struct that keys points to, so the same record can be filled again for the same statement.
// KS_Reset drops the column list as well, and KS_Free the struct and the record.
void ks_p_Clear(KS_KEYSET *keyset)
{
    if (keyset == nullptr)
        return;
    if (keyset->keys != nullptr)
        Dataset_Free(keyset->keys);
    free(keyset->status);
    keyset->status = nullptr;
    keyset->status_count = 0;
    keyset->window_start = 0;
    DSC_Close(&keyset->cache);
}

void KS_Reset(KS_KEYSET *keyset)
{
    if (keyset == nullptr)
        return;
    ks_p_Clear(keyset);
    list_Free(&keyset->key_columns, nullptr);
}

void KS_Free(KS_KEYSET **keyset)
{
    if (keyset == nullptr || *keyset == nullptr)
        return;
    // KS_Reset has to come first: it still reaches the rows through keys, and free on keys
    // afterwards releases only the struct that KS_Alloc allocated.
    KS_Reset(*keyset);
    free((*keyset)->keys);
    free(*keyset);
    *keyset = nullptr;
}

/* ---- the key-column cache ---- */

enum { KS_CACHE_BUCKETS = 31 };

// The 16 matches the length of the MD5 digest from ks_p_TableListDigest, which serves as the key
// in ks_p_GetKeyColDescs. The values are ItemLists of SCS_COLDESC that belong to the table.
HashTable *KS_KeyCacheCreate()
{
    return hash_create(KS_CACHE_BUCKETS, 16);
}

static int ks_p_CacheItemFree(void *value, const void *, void *)
{
    auto *list = static_cast<ItemList *>(value);
    list_Free(&list, nullptr);
    return 0;
}

// The lists are released in a walk of their own before hash_destroy, because the table holds them
// only as plain pointers and ks_p_CacheItemFree is the code that knows their type.
void KS_KeyCacheDestroy(HashTable *cache)
{
    if (cache == nullptr)
        return;
    hash_foreach(cache, ks_p_CacheItemFree, nullptr);
    hash_destroy(cache);
}

// Digests qualifier, owner and name of each table in list order, so the same tables in another
// order give another key. A null part and an empty part digest alike.
void ks_p_TableListDigest(const ItemList *tables, unsigned char digest[16])
{
    Md5Context md5;
    MD5Init(&md5);
    static const unsigned char separator = 0;
    for (uint32_t i = 0; tables != nullptr && i < tables->count; i++) {
        const auto *t = static_cast<const SCR_TABLEREF *>(list_Item(tables, i));
        const char *parts[] = {t->qualifier, t->owner, t->name};
        for (const char *p : parts) {
            if (p != nullptr)
                MD5Update(&md5, p, static_cast<uint32_t>(strlen(p)));
            // The zero byte after each part keeps the boundaries in the digest: owner "AB" with
            // name "C" and owner "A" with name "BC" would otherwise feed the same bytes and share
            // a cache entry.
            MD5Update(&md5, &separator, 1);
        }
    }
    MD5Final(digest, &md5);
}

/* ---- reading catalog cells ---- */

/* A whole-number cell of the integer C types. 15 for any other C type. */
static uint32_t ks_p_CellInt(const Dataset *ds, uint32_t col, uint32_t row, int64_t *value, bool *is_null)
{
    // The dataset comes from a driver's catalog call, so a result with fewer columns than expected
    // ends here as an error and not as a read past cols.
    if (col >= ds->ncols || row >= ds->nrows)
        return RC_GENERAL_ERROR;
    const DatasetColumn &c = ds->cols[col];
    *is_null = c.ind[row] == IND_NULL;
    *value = 0;
    // A null cell succeeds with value 0 whatever its C type is, so callers that care must look at
    // is_null; the type check below applies to non-null cells only.
    if (*is_null)
        return RC_OK;
    const uint8_t *p = c.data + static_cast<uint64_t>(row) * c.elem_size;
    // The wider types go through memcpy because a cell's address is only row * elem_size into a
    // byte buffer and need not be aligned for the integer type.
    switch (c.ctype) {
    case CT_BIT: case CT_UTINYINT: *value = *p; break;
    case CT_TINYINT: *value = static_cast<int8_t>(*p); break;
    case CT_SHORT: { int16_t v; memcpy(&v, p, 2); *value = v; break; }
    case CT_USHORT: { uint16_t v; memcpy(&v, p, 2); *value = v; break; }
    case CT_LONG: { int32_t v; memcpy(&v, p, 4); *value = v; break; }
    case CT_ULONG: { uint32_t v; memcpy(&v, p, 4); *value = v; break; }
    default: return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* A name cell of the text C types as UTF-8 in out (at most SCS_NAME_MAX bytes): narrow text converted from
 * the ANSI code page with the multibyte switch, wide text always converted. Lengths above SCS_NAME_MAX are
 * cut. 15 for any other C type. A null cell gives "". */
static uint32_t ks_p_CellName(const Dataset *ds, uint32_t col, uint32_t row, uint32_t multibyte,
                              char out[SCS_NAME_SIZE])
{
    // Set before any check, so that every return, failing ones included, leaves a terminated
    // string in out.
    out[0] = 0;
    if (col >= ds->ncols || row >= ds->nrows)
        return RC_GENERAL_ERROR;
    const DatasetColumn &c = ds->cols[col];
    if (c.ind[row] == IND_NULL)
        return RC_OK;
    const uint8_t *p = c.data + static_cast<uint64_t>(row) * c.elem_size;
    const char *narrow = nullptr;
    const uint16_t *wide = nullptr;
    uint64_t n = 0;
    // Each case yields a start pointer, narrow or wide, and a length n counted in characters of
    // that width: terminated types are scanned within elem_size, counted types read a 1, 2 or 4
    // byte length prefix, and the long types follow the buffer pointer in their DatasetLongCell.
    switch (c.ctype) {
    case CT_CHAR:
        narrow = reinterpret_cast<const char *>(p);
        n = strnlen(narrow, c.elem_size);
        break;
    case CT_LONGCHAR: {
        DatasetLongCell cell;
        memcpy(&cell, p, sizeof cell);
        narrow = static_cast<const char *>(cell.buffer);
        n = narrow != nullptr ? cell.length : 0;
        break;
    }
    case CT_STRING:
        narrow = reinterpret_cast<const char *>(p);
        n = strnlen(narrow, c.elem_size);
        break;
    case CT_VARCHAR8: narrow = reinterpret_cast<const char *>(p + 1); n = p[0]; break;
    case CT_VARCHAR16: { uint16_t v; memcpy(&v, p, 2); narrow = reinterpret_cast<const char *>(p + 2); n = v; break; }
    case CT_VARCHAR32: { uint32_t v; memcpy(&v, p, 4); narrow = reinterpret_cast<const char *>(p + 4); n = v; break; }
    case CT_WCHAR:
    case CT_WSTRING: {
        wide = reinterpret_cast<const uint16_t *>(p);
        uint64_t max = c.elem_size / 2;
        while (n < max && wide[n] != 0)
            n++;
        break;
    }
    case CT_LONGWCHAR: {
        DatasetLongCell cell;
        memcpy(&cell, p, sizeof cell);
        wide = static_cast<const uint16_t *>(cell.buffer);
        n = wide != nullptr ? cell.length : 0;
        break;
    }
    case CT_WVARCHAR32: { uint32_t v; memcpy(&v, p, 4); wide = reinterpret_cast<const uint16_t *>(p + 4); n = v; break; }
    default:
        return RC_GENERAL_ERROR;
    }
    /* a counted length never reaches past the cell */
    uint64_t room = c.ctype == CT_LONGCHAR || c.ctype == CT_LONGWCHAR ? n : c.elem_size;
    // The prefix takes part of the cell, so it is subtracted before n is limited. A CT_VARCHAR16
    // cell of 12 bytes has room for 10 characters; a CT_WVARCHAR32 cell of 12 bytes has 8 bytes
    // left, which the halving below turns into 4 units.
    if (c.ctype == CT_VARCHAR8 || c.ctype == CT_VARCHAR16 || c.ctype == CT_VARCHAR32 || c.ctype == CT_WVARCHAR32)
        room = c.elem_size - (c.ctype == CT_VARCHAR8 ? 1 : c.ctype == CT_VARCHAR16 ? 2 : 4);
    // room is in bytes up to here while n counts 2-byte units for wide text. CT_LONGWCHAR is left
    // out because its room was taken from n and is in units already.
    if (wide != nullptr && c.ctype != CT_LONGWCHAR)
        room /= 2;
    if (n > room)
        n = room;
    if (n > SCS_NAME_MAX)
        n = SCS_NAME_MAX;
    if (wide != nullptr) {
        // n limits the units read and SCS_NAME_MAX the bytes written. Both are needed, since one
        // unit can take up to three bytes in UTF-8.
        uint32_t used = ucs2_to_utf8_n(wide, out, static_cast<uint32_t>(n), SCS_NAME_MAX, nullptr);
        out[used] = 0;
        return RC_OK;
    }
    // The narrow cell need not be terminated, so a terminated copy is made first for the
    // conversion. Without the multibyte switch the bytes go to out unchanged.
    char text[SCS_NAME_SIZE];
    memcpy(text, narrow, n);
    text[n] = 0;
    if (multibyte)
        ansi_to_utf8_buf(out, text, SCS_NAME_SIZE);
    else
        memcpy(out, text, n + 1);
    return RC_OK;
}

/* ---- catalog calls ---- */

/* A catalog name: unquoted when it begins with the quote character (kept as written inside), else with the
 * identifier case rule applied, so that an unquoted name finds the dictionary's own spelling. Null for an
 * empty name when empty_null is set. The caller frees. */
static char *ks_p_CatalogName(const KS_CATALOG *cat, const char *name, bool empty_null)
{
    if (name == nullptr || name[0] == 0)
        return empty_null ? nullptr : strdup("");
    // With no quote character a blank stands in for it, so a name starting with an ordinary letter
    // takes the case rule path.
    char quote = cat->quote != 0 ? static_cast<char>(cat->quote) : ' ';
    if (name[0] == quote)
        return str_unquote_dup(name, SQL_NTS, quote);
    char *copy = strdup(name);
    if (copy == nullptr)
        return nullptr;
    // With ident_case 1 the name Orders becomes ORDERS, with 2 it becomes orders, and with any
    // other value it stays as written. The unsigned char cast is needed because toupper and
    // tolower are undefined for negative char values.
    for (char *p = copy; *p; p++)
        if (cat->ident_case == 1)
            *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
        else if (cat->ident_case == 2)
            *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return copy;
}

/* The three names of a table reference for a catalog call. */
struct KsNames {
    char *qualifier = nullptr;
    char *owner = nullptr;
    char *name = nullptr;
    ~KsNames()
    {
        free(qualifier);
        free(owner);
        free(name);
    }
};

static uint32_t ks_p_NamesOf(const KS_CATALOG *cat, const SCR_TABLEREF *t, KsNames *n)
{
    n->qualifier = ks_p_CatalogName(cat, t->qualifier, true);
    n->owner = ks_p_CatalogName(cat, t->owner, false);
    n->name = ks_p_CatalogName(cat, t->name, false);
    // A null qualifier is a valid answer when the reference has none, so it counts as lost memory
    // only if there was text to copy. Owner and name are requested with empty_null false, so for
    // them null always means a failed allocation.
    bool lost = (n->qualifier == nullptr && t->qualifier != nullptr && t->qualifier[0] != 0) ||
                n->owner == nullptr || n->name == nullptr;
    return lost ? RC_NO_MEMORY : RC_OK;
}

/* Fetches every row of the catalog call on the helper cursor in blocks of 10 into rows. */
static uint32_t ks_p_FetchAll(const KS_CATALOG *cat, Dataset *rows)
{
    uint32_t rc = ENGINE_CALL_BELOW(cat->lower, Fetch, uint32_t, (cat->helper, 10, rows));
    if (rc != RC_OK)
        return rc;
    uint32_t got = rows->nrows;
    // A full block means there may be more, a shorter one ends the result. 23 rows take fetches of
    // 10, 10 and 3; 20 rows take 10, 10 and a last one of 0. On failure the rows gathered so far
    // stay in rows and the caller frees them.
    while (got == 10) {
        Dataset more{};
        rc = ENGINE_CALL_BELOW(cat->lower, Fetch, uint32_t, (cat->helper, 10, &more));
        if (rc == RC_OK) {
            got = more.nrows;
            if (got > 0)
                rc = Dataset_Append(rows, &more);
        }
        Dataset_Free(&more);
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
}

/* The catalog description of one column: SQL type, size, digits (kept for NUMERIC and DECIMAL) and whether
 * it may hold NULL. Exactly one row must answer. */
static uint32_t ks_p_ColumnInfo(const KS_CATALOG *cat, const SCS_COLDESC *col, int16_t *sql_type, uint32_t *size,
                                int16_t *digits, bool *nullable)
{
    char quote = cat->quote != 0 ? static_cast<char>(cat->quote) : ' ';
    char *qualifier = ks_p_CatalogName(cat, col->qualifier, true);
    // A table written without an owner is looked up under any owner. If two owners have a table
    // and column of that name, two rows answer and the single-row check below turns that into an
    // error.
    char *owner = col->owner[0] != 0 ? ks_p_CatalogName(cat, col->owner, false) : strdup("%");
    char *table = ks_p_CatalogName(cat, col->table, false);
    // The column name was stored by ks_p_KeyNameSet the way statements write it, quotes included,
    // so it is unquoted again for the catalog.
    char *column = str_unquote_dup(col->column, SQL_NTS, quote);
    uint32_t rc = RC_OK;
    if ((col->qualifier[0] != 0 && qualifier == nullptr) || owner == nullptr || table == nullptr ||
        column == nullptr)
        rc = RC_NO_MEMORY;
    if (rc == RC_OK) {
        ColumnsNames names{qualifier, owner, table, column};
        rc = ENGINE_CALL_BELOW(cat->lower, DDColumns, uint32_t, (cat->helper, &names));
        if (rc != RC_OK)
            log_printf(3, __FILE__, __LINE__, "KS_GetKeyColDescs: DRV_DDColumns failed.");
    }
    free(qualifier);
    free(owner);
    free(table);
    free(column);
    if (rc != RC_OK)
        return rc;
    Dataset rows{};
    rc = ENGINE_CALL_BELOW(cat->lower, Fetch, uint32_t, (cat->helper, 10, &rows));
    if (rc != RC_OK) {
        log_printf(3, __FILE__, __LINE__, "KS_GetKeyColDescs: Couldn't fetch column descriptors.");
    } else if (rows.nrows != 1) {
        log_printf(3, __FILE__, __LINE__, "KS_GetKeyColDescs: Too many column descriptors!");
        rc = RC_GENERAL_ERROR;
    } else {
        int64_t type = 0, sz = 0, dg = 0, nl = 0;
        bool n1, n2, n3, n4;
        // The positions are 0-based columns of the ODBC SQLColumns result: data type, column size,
        // decimal digits and nullability. The outputs are written only once all four have been
        // read.
        rc = ks_p_CellInt(&rows, 4, 0, &type, &n1);
        if (rc == RC_OK)
            rc = ks_p_CellInt(&rows, 6, 0, &sz, &n2);
        if (rc == RC_OK)
            rc = ks_p_CellInt(&rows, 8, 0, &dg, &n3);
        if (rc == RC_OK)
            rc = ks_p_CellInt(&rows, 10, 0, &nl, &n4);
        if (rc == RC_OK) {
            *sql_type = static_cast<int16_t>(type);
            *size = static_cast<uint32_t>(sz);
            *digits = type == 2 || type == 3 ? static_cast<int16_t>(dg) : 0;
            /* NULLABLE: 0 no nulls, 1 nullable, 2 unknown; only "no nulls" makes a sound key */
            *nullable = n4 || nl != 0;
        }
    }
    // Runs after a failed fetch or a wrong row count too, since the helper cursor is shared by
    // every catalog call and must be free for the next one. rc keeps the earlier result.
    ENGINE_CALL_BELOW(cat->lower, CloseCursor, uint32_t, (cat->helper));
    Dataset_Free(&rows);
    return rc;
}

/* The column name as the statements write it: enclosed in the quote character unless there is none or the
 * column is a pseudo-column. 15 when the quoted name does not fit its field. */
static uint32_t ks_p_KeyNameSet(const KS_CATALOG *cat, const char *name, bool pseudo, SCS_COLDESC *col)
{
    if (cat->quote == 0 || pseudo) {
        size_t n = strlen(name);
        if (n > SCS_NAME_MAX)
            return RC_GENERAL_ERROR;
        memcpy(col->column, name, n + 1);
        return RC_OK;
    }
    char *q = str_quote(name, SQL_NTS, static_cast<char>(cat->quote));
    if (q == nullptr)
        return RC_NO_MEMORY;
    // The length is checked after quoting, because the quotes count towards the field: a name of
    // exactly SCS_NAME_MAX bytes fits when written plain but not when enclosed.
    size_t n = strlen(q);
    uint32_t rc = n > SCS_NAME_MAX ? RC_GENERAL_ERROR : RC_OK;
    if (rc == RC_OK)
        memcpy(col->column, q, n + 1);
    free(q);
    return rc;
}

/* Copies the table fields of a reference, as written, into a key column. 15 when one does not fit. */
static uint32_t ks_p_TableFieldsSet(const SCR_TABLEREF *t, SCS_COLDESC *col)
{
    // Pairs each target field with its source text. A null source is stored as an empty string,
    // which is what ks_p_ColumnInfo tests for when it decides whether an owner or qualifier was
    // given.
    struct {
        char *field;
        const char *text;
    } f[] = {{col->table, t->name}, {col->alias, t->alias}, {col->owner, t->owner}, {col->qualifier, t->qualifier}};
    for (auto &x : f) {
        const char *text = x.text != nullptr ? x.text : "";
        size_t n = strlen(text);
        if (n > SCS_NAME_MAX)
            return RC_GENERAL_ERROR;
        memcpy(x.field, text, n + 1);
    }
    return RC_OK;
}

/* The rows one source gives for one table are taken as candidates; the table's key is accepted only when
 * every candidate column is sure to hold a value. */
struct KsCandidate {
    SCS_COLDESC col;
    bool pseudo;
};

/* Appends the candidates to the key columns when none of them may hold NULL (pseudo-columns need no check).
 * *accepted tells whether they were taken. */
static uint32_t ks_p_AcceptCandidates(const KS_CATALOG *cat, KS_KEYSET *keyset, ItemList *cand, bool *accepted)
{
    *accepted = false;
    if (cand->count == 0)
        return RC_OK;
    // All candidates are checked before the first is appended. One nullable column rejects the
    // whole set with RC_OK and *accepted false, so a multi-column key is never taken in part and
    // the caller can go on to the next index or source.
    for (uint32_t i = 0; i < cand->count; i++) {
        auto *c = static_cast<KsCandidate *>(list_Item(cand, i));
        if (c->pseudo)
            continue;
        int16_t type = 0, digits = 0;
        uint32_t size = 0;
        bool nullable = true;
        uint32_t rc = ks_p_ColumnInfo(cat, &c->col, &type, &size, &digits, &nullable);
        if (rc != RC_OK)
            return rc;
        if (nullable)
            return RC_OK;
        // A type of 0 means the source gave none, as with statistics and primary keys. The
        // description just read for the nullability check fills it in, which saves
        // ks_p_GetKeyColDescs a second catalog call for the column.
        if (c->col.sql_type == 0) {
            c->col.sql_type = type;
            c->col.size = size;
            c->col.digits = digits;
        }
    }
    for (uint32_t i = 0; i < cand->count; i++)
        if (!list_Append(keyset->key_columns, &static_cast<KsCandidate *>(list_Item(cand, i))->col))
            return RC_NO_MEMORY;
    *accepted = true;
    return RC_OK;
}

enum KsSource { KS_SRC_SPECIAL, KS_SRC_STATISTICS, KS_SRC_PRIMARY };

struct KsSourceInfo {
    const char *failed;    /* the log line of a failed catalog call */
    const char *no_fetch;  /* the log line of a failed fetch */
    uint32_t name_col;     /* 0-based column of COLUMN_NAME */
};

// Indexed by KsSource, so the entries must stay in the order of the enumerators. COLUMN_NAME is
// the 2nd, 9th and 4th column of the three catalog results, hence 1, 8 and 3.
static const KsSourceInfo kSources[] = {
    {"KS_GetKeyColDescs_SpCols: DRV_DDSpecialColumns failed.",
     "KS_GetKeyColDescs_SpCols: Couldn't fetch column descriptors.", 1},
    {"KS_GetKeyColDescs_Stats: DRV_DDStatistics failed.",
     "KS_GetKeyColDescs_Stats: Couldn't fetch column descriptors.", 8},
    {"KS_GetKeyColDescs_PKeys: DRV_DDPrimaryKeys failed.",
     "KS_GetKeyColDescs_PKeys: Couldn't fetch column descriptors.", 3},
};

// Starts the catalog call for one table on the helper cursor; ks_p_Source fetches the rows and
// closes the cursor. The argument structs only borrow the strings of n.
static uint32_t ks_p_SourceCall(const KS_CATALOG *cat, KsSource src, const KsNames &n)
{
    switch (src) {
    case KS_SRC_SPECIAL: {
        SpecialColumnsNames names{n.qualifier, n.owner, n.name, 1, 0, 0};
        return ENGINE_CALL_BELOW(cat->lower, DDSpecialColumns, uint32_t, (cat->helper, &names));
    }
    case KS_SRC_STATISTICS: {
        StatisticsNames names{n.qualifier, n.owner, n.name, 0, 1};
        return ENGINE_CALL_BELOW(cat->lower, DDStatistics, uint32_t, (cat->helper, &names));
    }
    case KS_SRC_PRIMARY: {
        PrimaryKeysNames names{n.qualifier, n.owner, n.name};
        return ENGINE_CALL_BELOW(cat->lower, DDPrimaryKeys, uint32_t, (cat->helper, &names));
    }
    }
    return RC_GENERAL_ERROR;
}

/* Turns one catalog row into a candidate of the table. */
static uint32_t ks_p_CandidateOf(const KS_CATALOG *cat, KsSource src, const Dataset *rows, uint32_t r,
                                 const SCR_TABLEREF *t, KsCandidate *c, bool *has_name)
{
    char name[SCS_NAME_SIZE];
    uint32_t rc = ks_p_CellName(rows, kSources[src].name_col, r, cat->multibyte, name);
    *has_name = rc == RC_OK && name[0] != 0;
    if (!*has_name)
        return rc;
    // Besides clearing the text fields this sets sql_type to 0 and pseudo to false, which
    // ks_p_AcceptCandidates relies on for sources that report neither.
    memset(c, 0, sizeof *c);
    rc = ks_p_TableFieldsSet(t, &c->col);
    if (rc != RC_OK)
        return rc;
    c->col.item_kind = SCS_ITEM_COLUMN;
    if (src == KS_SRC_SPECIAL) {
        int64_t type = 0, size = 0, scale = 0, pseudo = 0;
        bool null_type, null_size, null_scale, null_pseudo;
        rc = ks_p_CellInt(rows, 2, r, &type, &null_type);
        if (rc == RC_OK)
            rc = ks_p_CellInt(rows, 4, r, &size, &null_size);
        if (rc == RC_OK)
            rc = ks_p_CellInt(rows, 6, r, &scale, &null_scale);
        if (rc == RC_OK)
            rc = ks_p_CellInt(rows, 7, r, &pseudo, &null_pseudo);
        if (rc != RC_OK)
            return rc;
        // A missing flag counts as an ordinary column, so the nullability check still applies to
        // it.
        c->pseudo = !null_pseudo && pseudo == 2;
        c->col.sql_type = static_cast<int16_t>(type);
        c->col.size = static_cast<uint32_t>(size);
        c->col.digits = type == 2 || type == 3 ? static_cast<int16_t>(scale) : 0;
    }
    return ks_p_KeyNameSet(cat, name, c->pseudo, &c->col);
}

/* One discovery source over the tables not yet done. */
static uint32_t ks_p_Source(const KS_CATALOG *cat, KsSource src, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                            uint32_t count, uint32_t *done)
{
    if (cat == nullptr || keyset == nullptr || keyset->key_columns == nullptr || done == nullptr)
        return RC_GENERAL_ERROR;
    uint32_t result = RC_OK;
    for (uint32_t i = 0; i < count; i++) {
        if (done[i])
            continue;
        const SCR_TABLEREF *t = &tables[i];
        KsNames n;
        uint32_t rc = ks_p_NamesOf(cat, t, &n);
        if (rc == RC_OK) {
            rc = ks_p_SourceCall(cat, src, n);
            if (rc != RC_OK)
                log_printf(3, __FILE__, __LINE__, "%s", kSources[src].failed);
        }
        // RC_NOT_CAPABLE from the layer below also leaves here, and ks_p_GetKeyColDescs answers it
        // by trying the next source.
        if (rc != RC_OK)
            return rc;
        Dataset rows{};
        rc = ks_p_FetchAll(cat, &rows);
        // The cursor is closed before any candidate is checked, because ks_p_AcceptCandidates runs
        // further catalog calls on the same helper cursor. That is also why the whole result is
        // fetched into rows first.
        ENGINE_CALL_BELOW(cat->lower, CloseCursor, uint32_t, (cat->helper));
        if (rc != RC_OK) {
            log_printf(3, __FILE__, __LINE__, "%s", kSources[src].no_fetch);
            Dataset_Free(&rows);
            return rc;
        }
        ItemList *cand = list_New(sizeof(KsCandidate));
        if (cand == nullptr) {
            Dataset_Free(&rows);
            return RC_NO_MEMORY;
        }
        bool accepted = false;
        for (uint32_t r = 0; rc == RC_OK && r < rows.nrows && !accepted; r++) {
            if (src == KS_SRC_STATISTICS) {
                /* a row with SEQ_IN_INDEX 1 starts the next index: the one before is tried as the key */
                int64_t seq = 0;
                bool seq_null = true;
                rc = ks_p_CellInt(&rows, 7, r, &seq, &seq_null);
                // With index rows A(1), B(2), C(1), the row of C finds A and B collected and tries
                // them as the key. If they are accepted the loop ends and C is not looked at; if
                // not, the list is emptied and C starts the next attempt.
                if (rc == RC_OK && !seq_null && seq == 1 && cand->count > 0) {
                    rc = ks_p_AcceptCandidates(cat, keyset, cand, &accepted);
                    cand->count = 0;
                    if (rc != RC_OK || accepted)
                        break;
                }
                if (rc != RC_OK)
                    break;
            }
            KsCandidate c;
            bool has_name = false;
            rc = ks_p_CandidateOf(cat, src, &rows, r, t, &c, &has_name);
            if (rc == RC_OK && has_name && !list_Append(cand, &c))
                rc = RC_NO_MEMORY;
        }
        // Special columns and primary keys describe one key, so their candidates are checked only
        // here. For statistics this tries the last index, which no later row with sequence 1
        // closes.
        if (rc == RC_OK && !accepted)
            rc = ks_p_AcceptCandidates(cat, keyset, cand, &accepted);
        list_Free(&cand, nullptr);
        Dataset_Free(&rows);
        if (rc != RC_OK)
            return rc;
        if (accepted)
            done[i] = 1;
        else
            result = RC_NO_KEY_COLUMNS;
    }
    return result;
}

uint32_t ks_p_KeysFromSpecialColumns(const KS_CATALOG *cat, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                                     uint32_t count, uint32_t *done)
{
    return ks_p_Source(cat, KS_SRC_SPECIAL, keyset, tables, count, done);
}

uint32_t ks_p_KeysFromStatistics(const KS_CATALOG *cat, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                                 uint32_t count, uint32_t *done)
{
    return ks_p_Source(cat, KS_SRC_STATISTICS, keyset, tables, count, done);
}

uint32_t ks_p_KeysFromPrimaryKeys(const KS_CATALOG *cat, KS_KEYSET *keyset, const SCR_TABLEREF *tables,
                                  uint32_t count, uint32_t *done)
{
    return ks_p_Source(cat, KS_SRC_PRIMARY, keyset, tables, count, done);
}

// Fills keyset->key_columns for the tables of a statement, from the cache when the same table list
// was seen before, else from special columns, then statistics, then primary keys. Tables found by
// a later source come later in the list, so its order need not follow the table order; the
// statement builders only depend on all of them walking this same list.
uint32_t ks_p_GetKeyColDescs(const KS_CATALOG *cat, KS_KEYSET *keyset, const ItemList *tables, HashTable *cache)
{
    if (cat == nullptr || keyset == nullptr || tables == nullptr)
        return RC_GENERAL_ERROR;
    // The count is stored in one byte and stops at 255, so that 256 tables do not wrap round to 0.
    keyset->tables = static_cast<uint8_t>(tables->count > 255 ? 255 : tables->count);
    unsigned char digest[16];
    ks_p_TableListDigest(tables, digest);
    list_Free(&keyset->key_columns, nullptr);
    keyset->key_columns = list_New(sizeof(SCS_COLDESC));
    if (keyset->key_columns == nullptr)
        return RC_NO_MEMORY;
    if (cache != nullptr) {
        auto *cached = static_cast<ItemList *>(hash_get(cache, digest));
        // The columns are appended to the keyset's own list, and the cached list stays with the
        // table. The cached entries already have position 0, since the copy is made after the
        // reset further down.
        if (cached != nullptr)
            return list_AppendAll(keyset->key_columns, cached) ? RC_OK : RC_NO_MEMORY;
    }
    uint32_t count = tables->count;
    // One flag per table, carried through all three sources, so each later source asks only about
    // tables that still have no key. At least one element is allocated because calloc of zero
    // bytes may return null, which would look like lack of memory.
    auto *done = static_cast<uint32_t *>(calloc(count > 0 ? count : 1, sizeof(uint32_t)));
    if (done == nullptr)
        return RC_NO_MEMORY;
    const auto *refs = reinterpret_cast<const SCR_TABLEREF *>(tables->items);
    bool complete = false;
    uint32_t rc = ks_p_KeysFromSpecialColumns(cat, keyset, refs, count, done);
    // Only these two results lead to the next source; any other failure ends the search. If
    // primary keys still leave a table without a key, that result goes to the caller and nothing
    // is cached.
    if (rc == RC_NO_KEY_COLUMNS || rc == RC_NOT_CAPABLE) {
        rc = ks_p_KeysFromStatistics(cat, keyset, refs, count, done);
        if (rc == RC_NO_KEY_COLUMNS || rc == RC_NOT_CAPABLE)
            rc = ks_p_KeysFromPrimaryKeys(cat, keyset, refs, count, done);
        complete = rc == RC_OK;
    }
    /* the types of columns found by statistics or primary keys (the nullability check usually gave them) */
    for (uint32_t i = 0; complete && rc == RC_OK && i < keyset->key_columns->count; i++) {
        auto *c = static_cast<SCS_COLDESC *>(list_Item(keyset->key_columns, i));
        if (c->sql_type != 0)
            continue;
        // The nullable answer is ignored here, because ks_p_AcceptCandidates has already rejected
        // nullable columns.
        bool nullable = false;
        rc = ks_p_ColumnInfo(cat, c, &c->sql_type, &c->size, &c->digits, &nullable);
    }
    free(done);
    if (rc != RC_OK)
        return rc;
    for (uint32_t i = 0; i < keyset->key_columns->count; i++)
        static_cast<SCS_COLDESC *>(list_Item(keyset->key_columns, i))->position = 0;
    if (cache != nullptr) {
        ItemList *copy = list_New(sizeof(SCS_COLDESC));
        // Once hash_put succeeds the table owns the copy and KS_KeyCacheDestroy frees it. A
        // failure to cache does not fail the call, as the keyset has its own complete list by
        // then.
        if (copy != nullptr && list_AppendAll(copy, keyset->key_columns) && hash_put(cache, digest, copy) != nullptr)
            return RC_OK;
        list_Free(&copy, nullptr); /* not cached: the next prepare asks the catalog again */
    }
    return RC_OK;
}

/* ---- statements ---- */

char *ks_p_QualifyColName(uint8_t tables, const SCS_COLDESC *column)
{
    /* room for owner "." table "." column, each at most a name field long */
    char name[3 * SCS_NAME_SIZE];
    scs_p_QualifyColName(tables, column, name, sizeof name);
    return strdup(name);
}

// Renders the statement tree and puts text in place of the first marker, leaving the finished
// statement in analysis->errpos. An empty text simply removes the marker, which
// ks_p_OrderByKeysAdd makes use of.
uint32_t ks_p_ExpandAtMarker(SCR_ANALYSIS *analysis, const char *text)
{
    if (analysis == nullptr || analysis->root == nullptr || text == nullptr)
        return RC_GENERAL_ERROR;
    const char *rendered = pn_Text(analysis->root);
    const char *mark = strstr(rendered, PN_MARKER);
    if (mark == nullptr)
        return RC_GENERAL_ERROR;
    size_t before = static_cast<size_t>(mark - rendered);
    size_t mark_len = sizeof(PN_MARKER) - 1;
    size_t after = strlen(mark + mark_len);
    size_t n = strlen(text);
    auto *out = static_cast<char *>(malloc(before + n + after + 1));
    if (out == nullptr)
        return RC_NO_MEMORY;
    memcpy(out, rendered, before);
    memcpy(out + before, text, n);
    // The extra byte copies the terminator along with the tail.
    memcpy(out + before + n, mark + mark_len, after + 1);
    // The old text is released only once the new one is complete, so a failure above leaves errpos
    // as it was.
    free(analysis->errpos);
    analysis->errpos = out;
    return RC_OK;
}

/* Appends the qualified key column c to out. */
static bool ks_p_AppendKey(std::string *out, uint8_t tables, const SCS_COLDESC *c)
{
    char *q = ks_p_QualifyColName(tables, c);
    if (q == nullptr)
        return false;
    out->append(q);
    free(q);
    return true;
}

uint32_t ks_p_KeySelectBuild(SCR_ANALYSIS *analysis, const KS_KEYSET *keyset)
{
    if (analysis == nullptr || keyset == nullptr || keyset->key_columns == nullptr)
        return RC_GENERAL_ERROR;
    uint32_t rc = SCR_SelListToMarker(analysis);
    if (rc != RC_OK)
        return rc;
    // The previous text is dropped at once, so that a failure while the list is built cannot leave
    // an older statement to be taken for the key query.
    free(analysis->errpos);
    analysis->errpos = nullptr;
    // std::string reports lack of memory by an exception; it is turned into a result code here so
    // that none leaves the function. The other two builders do the same.
    try {
        std::string list;
        for (uint32_t i = 0; i < keyset->key_columns->count; i++) {
            if (i > 0)
                list += ", ";
            if (!ks_p_AppendKey(&list, keyset->tables,
                                static_cast<const SCS_COLDESC *>(list_Item(keyset->key_columns, i))))
                return RC_NO_MEMORY;
        }
        return ks_p_ExpandAtMarker(analysis, list.c_str());
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

// Builds a condition that matches any of the given number of rows. The markers run key column by
// key column within a row and then row by row, the same order in which KS_KeyParamsFromRows lays
// out its values.
uint32_t KS_KeyWhereBuild(SCR_ANALYSIS *analysis, const KS_KEYSET *keyset, uint32_t rows)
{
    if (analysis == nullptr || keyset == nullptr || keyset->key_columns == nullptr || rows == 0 ||
        keyset->key_columns->count == 0)
        return RC_GENERAL_ERROR;
    uint32_t rc = scr_p_WhereToMarker(analysis);
    if (rc != RC_OK)
        return rc;
    try {
        std::string one;
        for (uint32_t i = 0; i < keyset->key_columns->count; i++) {
            if (i > 0)
                one += " AND ";
            if (!ks_p_AppendKey(&one, keyset->tables,
                                static_cast<const SCS_COLDESC *>(list_Item(keyset->key_columns, i))))
                return RC_NO_MEMORY;
            one += " = ?";
        }
        // For keys a and b, two rows and no WHERE clause, the text is " WHERE ( a = ? AND b = ? OR
        // a = ? AND b = ? )". AND binds tighter than OR, so the rows need no brackets of their
        // own; the outer pair keeps the ORs apart from a condition the statement already has.
        std::string cond = (analysis->flags & SCR_F_WHERE) ? "( " : " WHERE ( ";
        // The 4 is the length of " OR " and the 2 that of the closing " )".
        cond.reserve(cond.size() + rows * (one.size() + 4) + 2);
        for (uint32_t r = 0; r < rows; r++) {
            if (r > 0)
                cond += " OR ";
            cond += one;
        }
        cond += " )";
        return ks_p_ExpandAtMarker(analysis, cond.c_str());
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

uint32_t ks_p_OrderByKeysAdd(SCR_ANALYSIS *analysis, const KS_KEYSET *keyset, uint32_t order_count,
                             uint32_t max_order)
{
    if (analysis == nullptr || keyset == nullptr || keyset->key_columns == nullptr)
        return RC_GENERAL_ERROR;
    uint32_t rc = scr_p_OrderByToMarker(analysis);
    if (rc != RC_OK)
        return rc;
    bool had_order = (analysis->flags & SCR_F_ORDER_BY) != 0;
    // order_count counts only when the statement really has an ORDER BY; otherwise the limit
    // applies to the key columns alone.
    uint32_t existing = had_order ? order_count : 0;
    try {
        std::string text = had_order ? "" : " ORDER BY ";
        uint32_t added = 0;
        for (uint32_t i = 0; i < keyset->key_columns->count; i++) {
            const auto *c = static_cast<const SCS_COLDESC *>(list_Item(keyset->key_columns, i));
            if (c->position != 0)
                continue;
            // A max_order of 0 means no limit. With 2 existing terms, a limit of 3 and keys a and
            // b, only a is added and b is left out.
            if (max_order != 0 && existing + added >= max_order)
                break;
            if (had_order || added > 0)
                text += ", ";
            if (!ks_p_AppendKey(&text, keyset->tables, c))
                return RC_NO_MEMORY;
            added++;
        }
        // When no key column was added, the bare keyword would make invalid SQL, so the marker is
        // replaced by nothing.
        if (!had_order && added == 0)
            text.clear();
        return ks_p_ExpandAtMarker(analysis, text.c_str());
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

/* ---- key values ---- */


/* Length in bytes of a fixed or terminated text cell's value (wide: units x 2). */
static uint32_t ks_p_TextBytes(const DatasetColumn &c, const uint8_t *p)
{
    if (c.ctype == CT_CHAR || c.ctype == CT_STRING)
        return static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(p), c.elem_size));
    // Counts 2-byte units up to the first zero unit or the end of the cell, testing byte by byte
    // so that p needs no alignment. Wide "ab" in a 10-byte cell gives 4.
    uint32_t n = 0, max = c.elem_size / 2;
    while (n < max && (p[2 * n] != 0 || p[2 * n + 1] != 0))
        n++;
    return 2 * n;
}

// Turns k key rows starting at first into one row of m parameter sets, one output column per
// value. When fewer than m rows are available the last one is repeated, so a statement built for m
// rows can run with fewer, and the repeated OR terms match nothing new.
uint32_t KS_KeyParamsFromRows(const Dataset *source, uint32_t first, uint32_t m, uint32_t k, Dataset **result,
                              int32_t plus_terminator, int32_t measure_text, int32_t skip_null,
                              uint16_t *null_count, uint16_t **null_flags)
{
    if (source == nullptr || source->cols == nullptr || source->ncols == 0 || result == nullptr || m == 0 ||
        k == 0 || m < k || first >= source->nrows)
        return RC_GENERAL_ERROR;
    uint16_t ncols = source->ncols;
    // The last source row in use, needed for the null scan; it stops at the end of the dataset
    // when fewer than k rows remain.
    uint32_t last = first + k - 1 < source->nrows ? first + k - 1 : source->nrows - 1;
    uint16_t *flags = nullptr;
    uint16_t flagged = 0;
    if (skip_null) {
        if (null_count == nullptr || null_flags == nullptr)
            return RC_GENERAL_ERROR;
        flags = static_cast<uint16_t *>(calloc(ncols, sizeof(uint16_t)));
        if (flags == nullptr)
            return RC_NO_MEMORY;
        for (uint16_t c = 0; c < ncols; c++)
            for (uint32_t r = first; r <= last && !flags[c]; r++)
                if (source->cols[c].ind[r] == IND_NULL) {
                    // One null in any of the rows used drops the column from every set, so all
                    // sets keep the same shape. The scan of a column stops at its first null, so
                    // flagged counts columns and not cells.
                    flags[c] = 1;
                    flagged++;
                }
        *null_count = flagged;
        *null_flags = flags;
    }
    uint32_t per_set = static_cast<uint32_t>(ncols - flagged);
    uint64_t total = static_cast<uint64_t>(m) * per_set;
    // A dataset counts its columns in 16 bits. 1000 sets of 66 values would need 66000 columns and
    // are refused, where a cast would have wrapped.
    if (total > 0xFFFF)
        return RC_GENERAL_ERROR;
    auto *out = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (out == nullptr || Dataset_Init(out, static_cast<uint16_t>(total)) != RC_OK) {
        free(out);
        return RC_NO_MEMORY;
    }
    out->ncols = static_cast<uint16_t>(total);
    out->row_cap = 1;
    out->nrows = 1;
    uint32_t j = 0;
    uint32_t rc = RC_OK;
    for (uint32_t s = 0; s < m && rc == RC_OK; s++) {
        uint32_t row = first + j;
        // Each set starts at a multiple of per_set, and dropped columns take no slot. With 3 kept
        // columns, the second set fills output columns 3 to 5.
        uint32_t oc = s * per_set;
        for (uint16_t c = 0; c < ncols && rc == RC_OK; c++) {
            if (flags != nullptr && flags[c])
                continue;
            const DatasetColumn &src = source->cols[c];
            const uint8_t *p = src.data + static_cast<uint64_t>(row) * src.elem_size;
            DatasetColumn &dst = out->cols[oc++];
            dst.ctype = src.ctype;
            uint32_t width = src.elem_size;
            uint32_t copy = src.elem_size;
            bool null_cell = src.ind[row] == IND_NULL;
            // width becomes the size of the output cell and copy the number of bytes taken from
            // the source; they differ by the terminator. Terminated types are always cut to their
            // text, while CT_CHAR and CT_WCHAR keep the full cell unless measure_text is set. A
            // 10-byte CT_CHAR cell holding "ab", with both switches on, gives width 3 and copy 2.
            if (src.ctype == CT_STRING) {
                width = ks_p_TextBytes(src, p) + 1;
                copy = width - 1;
            } else if (src.ctype == CT_WSTRING) {
                width = ks_p_TextBytes(src, p) + 2;
                copy = width - 2;
            } else if (src.ctype == CT_CHAR) {
                if (measure_text)
                    width = copy = ks_p_TextBytes(src, p);
                if (plus_terminator)
                    width += 1;
            } else if (src.ctype == CT_WCHAR) {
                if (measure_text)
                    width = copy = ks_p_TextBytes(src, p);
                if (plus_terminator)
                    width += 2;
            }
            // Measured text can be empty, and a cell still needs at least one byte. copy stays 0,
            // so nothing is read from the source.
            if (width == 0)
                width = 1;
            // A long type stores a DatasetLongCell in its cell, so the 16 has to cover that
            // struct, which is copied in whole below.
            dst.elem_size = ctype_HasBuffer(src.ctype) ? 16 : width;
            rc = Dataset_ColAlloc(&dst, 1);
            if (rc != RC_OK)
                break;
            dst.ind[0] = src.ind[row];
            // A null value passes on only its indicator; the column is still allocated so that the
            // set keeps its full number of parameters.
            if (null_cell)
                continue;
            // The buffer behind a long cell is duplicated, so the result stays valid when the
            // source dataset is freed or refilled, and each side frees its own. Wide lengths count
            // units, hence the doubling.
            if (ctype_HasBuffer(src.ctype)) {
                DatasetLongCell cell;
                memcpy(&cell, p, sizeof cell);
                size_t bytes = src.ctype == CT_LONGWCHAR ? static_cast<size_t>(cell.length) * 2 : cell.length;
                DatasetLongCell mine{cell.length, nullptr};
                if (cell.buffer != nullptr) {
                    // malloc of zero bytes may return null, which would be taken for lack of
                    // memory, so an empty value still gets one byte.
                    mine.buffer = malloc(bytes > 0 ? bytes : 1);
                    if (mine.buffer == nullptr) {
                        rc = RC_NO_MEMORY;
                        break;
                    }
                    memcpy(mine.buffer, cell.buffer, bytes);
                }
                memcpy(dst.data, &mine, sizeof mine);
            } else {
                memcpy(dst.data, p, copy < src.elem_size ? copy : src.elem_size);
            }
        }
        // Moves to the next source row until k rows have been used or the dataset ends, then stays
        // there. With 5 source rows, first 3, m 4 and k 3, the sets take rows 3, 4, 4 and 4.
        if (j < k - 1 && first + j < source->nrows - 1)
            j++;
    }
    if (rc != RC_OK) {
        Dataset_Free(out);
        free(out);
        *result = nullptr;
        return rc;
    }
    *result = out;
    return RC_OK;
}

// Splits a rowset into blocks whose key parameters fit beside the application's own. With rowset
// 100, max_params 255, app_params 5 and 3 key columns, 250 parameters are left, which gives 83
// rows per block, so 2 blocks with 17 rows in the last.
void ks_p_BlocksCalc(uint32_t rowset, uint32_t max_params, uint32_t app_params, uint32_t key_columns,
                     uint32_t *blocks, uint32_t *last_rows, uint32_t *block_rows)
{
    // The comparison guards the unsigned subtraction, which would wrap to a huge value when the
    // application's parameters alone reach the limit.
    uint32_t room = max_params > app_params ? max_params - app_params : 0;
    uint32_t per = key_columns > 0 ? room / key_columns : rowset;
    if (per > rowset)
        per = rowset;
    // A block has at least one row, which also keeps the division below from dividing by zero. A
    // rowset of 0 then gives 0 blocks.
    if (per == 0)
        per = 1;
    uint32_t n = rowset / per, rest = rowset % per;
    *blocks = n + (rest != 0 ? 1 : 0);
    *last_rows = rest != 0 ? rest : per;
    *block_rows = per;
}
