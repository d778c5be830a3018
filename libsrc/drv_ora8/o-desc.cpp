/* o-desc: column and parameter description of the driver front (engine slots 12, 15, 16, 51) and parameter
 * descriptions by probing. */
#include "drv_ora8/o-desc.h"

#include <cstdlib>
#include <cstring>

#include "drv_ora8/db-curs.h"
#include "drv_ora8/o-exec.h"
#include "records/engine.h"
#include "scrs/sql/scr_param.h"
#include "util/log.h"

namespace {

// Looks a client's handle up in CursorMap. A handle the map does not know comes back as null,
// which the slots below turn into RC_BAD_ARGUMENT.
CursorRecord *ora_cursor(uint32_t handle)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
}

/* A copy of an optional text; false when the copy cannot be made. */
bool ora_dup_text(const char *src, char **dst)
{
    *dst = nullptr;
    // An absent text counts as success with a null copy, so callers can tell it from a failed
    // allocation, which also leaves null but answers false.
    if (!src)
        return true;
    size_t n = strlen(src) + 1;
    *dst = static_cast<char *>(malloc(n));
    if (!*dst)
        return false;
    memcpy(*dst, src, n);
    return true;
}

/* The copy of slot 15 or 16: count and array out (each may be none). 0 or 16. */
uint32_t ora_hand_out(const ColumnDesc *src, uint16_t n, uint16_t *count, ColumnDesc **descs)
{
    // A count of 0 must skip the copy: ORA_ColDescCopy answers null for it, which would be taken
    // here for exhausted memory.
    if (descs && n > 0) {
        *descs = ORA_ColDescCopy(src, n);
        if (!*descs)
            return RC_NO_MEMORY;
    }
    // The count is written only once the copy exists, so a failure leaves the 0 and null that
    // ora_describe_start stored.
    if (count)
        *count = n;
    return RC_OK;
}

// One attribute's default. A negative attribute marks the entry as withheld, and value counts only
// for kinds other than ATTR_TEXT.
struct ColAttrTemplateRow {
    int16_t attribute;
    int16_t kind;
    int32_t value;
};

/* The default entries of the column-attribute list, in the order of the table. The searchable entry is
 * withheld (negative) unless a layer answers it. */
const ColAttrTemplateRow kColAttrTemplate[COLATTR_TEMPLATE_ROWS] = {
    {COLATTR_AUTO_UNIQUE, ATTR_INT, 0},     {COLATTR_CASE_SENSITIVE, ATTR_INT, 0},
    {-COLATTR_SEARCHABLE, ATTR_INT, 0},     {COLATTR_UPDATABLE, ATTR_INT, 2},
    {COLATTR_TYPE_NAME, ATTR_TEXT, 0},      {COLATTR_LITERAL_PREFIX, ATTR_TEXT, 0},
    {COLATTR_LITERAL_SUFFIX, ATTR_TEXT, 0}, {COLATTR_KEY_COLUMN, ATTR_INT, 0},
    {COLATTR_ROW_VERSION, ATTR_INT, 0},     {COLATTR_EXPRESSION, ATTR_INT, 0},
};

// The entry starts zeroed, so a text entry that is never filled holds null and ora_free_table can
// pass it to free.
AttrEntry ora_template_entry(const ColAttrTemplateRow &row, uint16_t column)
{
    AttrEntry e{};
    e.column = column;
    e.attribute = row.attribute;
    e.kind = row.kind;
    if (row.kind != ATTR_TEXT)
        e.value.i = row.value;
    return e;
}

char *ora_text_copy(const char *text)
{
    char *copy = nullptr;
    ora_dup_text(text, &copy);
    return copy;
}

// The table owns its texts. The kind is tested first because value holds a pointer only in text
// entries; in the others it is a number.
void ora_free_table(AttrEntry *table, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        if (table[i].kind == ATTR_TEXT)
            free(table[i].value.text);
    }
    free(table);
}

/* The start of a describe slot: no descriptions handed out yet, and the cursor (none: not in the map). */
CursorRecord *ora_describe_start(uint32_t cursor, uint16_t *count, ColumnDesc **descs)
{
    // The outputs are cleared before the handle is looked up, so an early failure return also
    // leaves the caller with 0 and null.
    if (count)
        *count = 0;
    if (descs)
        *descs = nullptr;
    return ora_cursor(cursor);
}

} // namespace

/* ---- texts ---- */

const char *ORA_TypeName(int16_t t)
{
    // Codes 11 and 104 share one name. An unknown code gives an empty text, not null, so
    // ORA_ColAttrValue can copy the result without a test.
    switch (t) {
    case 1: return "VARCHAR2";
    case 2: return "NUMBER";
    case 3: return "INTEGER";
    case 4: return "FLOAT";
    case 5: return "STRING";
    case 6: return "VARNUM";
    case 8: return "LONG";
    case 9: return "VARCHAR";
    case 11:
    case 104: return "ROWID";
    case 12: return "DATE";
    case 15: return "VARRAW";
    case 23: return "RAW";
    case 24: return "LONG RAW";
    case 68: return "UNSIGNED INT";
    case 94: return "LONG VARCHAR";
    case 95: return "LONG VARRAW";
    case 96: return "CHAR";
    case 97: return "CHARZ";
    case 100: return "BINARY_FLOAT";
    case 101: return "BINARY_DOUBLE";
    case 102: return "CURSOR";
    case 105: return "LABEL";
    case 106: return "OSLABEL";
    case 108: return "OBJECT";
    case 110: return "REF";
    case 112: return "CLOB";
    case 113: return "BLOB";
    case 114: return "BFILE";
    case 115: return "CFILE";
    case 116: return "RSET";
    case 122: return "COLLECTION";
    case 184: return "ANSI DATE";
    case 185: return "TIME";
    case 186: return "TIME WITH TIME ZONE";
    case 187: return "TIMESTAMP";
    case 188: return "TIMESTAMP WITH TIME ZONE";
    case 189: return "INTERVAL YEAR TO MONTH";
    case 190: return "INTERVAL DAY TO SECOND";
    case 232: return "TIMESTAMP WITH LOCAL TZ";
    default: return "";
    }
}

// Character types are quoted alike on both sides, so suffix makes no difference to them. Binary
// types open with 0x and close with nothing: type 23 gives "0x" for suffix 0 and "" for suffix 1.
// Types in neither group, such as NUMBER (2), have no delimiters.
const char *ORA_LiteralPrefix(int16_t t, uint32_t suffix)
{
    switch (t) {
    case 1:
    case 5:
    case 8:
    case 9:
    case 94:
    case 96:
    case 97:
    case 104:
    case 105:
    case 106:
    case 112: return "'";
    case 15:
    case 23:
    case 24:
    case 95:
    case 113: return suffix ? "" : "0x";
    default: return "";
    }
}

ColumnDesc *ORA_ColDescCopy(const ColumnDesc *src, uint16_t n)
{
    if (!src || n == 0)
        return nullptr;
    // Zeroed memory matters for the failure path: coldesc_Free is given all n entries, and those
    // the loop has not reached must hold null texts.
    ColumnDesc *d = static_cast<ColumnDesc *>(calloc(n, sizeof(ColumnDesc)));
    if (!d)
        return nullptr;
    for (uint16_t i = 0; i < n; i++) {
        d[i] = src[i];
        // The structure assignment also copied the source's text pointers. They are cleared before
        // the first duplication, so that if, say, the schema copy fails, the cleanup does not free
        // the table and base_column texts that belong to src.
        d[i].catalog = d[i].schema = d[i].table = d[i].base_column = nullptr;
        if (!ora_dup_text(src[i].catalog, &d[i].catalog) || !ora_dup_text(src[i].schema, &d[i].schema) ||
            !ora_dup_text(src[i].table, &d[i].table) ||
            !ora_dup_text(src[i].base_column, &d[i].base_column)) {
            coldesc_Free(d, n);
            return nullptr;
        }
    }
    return d;
}

/* ---- slots ---- */

uint32_t ORA_SetParams(uint32_t cursor, Dataset *params)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr) {
        // The dataset was handed over with the call, so it is released here too; the caller must
        // not use it after this failure.
        engine_release_SetParams(cursor, params);
        return RC_BAD_ARGUMENT;
    }
    // Passing the dataset the cursor already holds must not release it, since the same pointer is
    // stored again just below.
    if (cr->params != params)
        engine_release_SetParams(cursor, cr->params);
    cr->params = params;
    return RC_OK;
}

uint32_t ORA_DescribeColumns(uint32_t cursor, uint16_t *count, ColumnDesc **descs)
{
    CursorRecord *cr = ora_describe_start(cursor, count, descs);
    if (!cr)
        return RC_BAD_ARGUMENT;
    // With catalog_mode 2 no describe is run, and the columns already on the cursor are handed out
    // as they stand.
    if (cr->catalog_mode != 2) {
        if (cr->db && (cr->db->kind == DBCURS_KIND_INSERT || cr->db->kind == DBCURS_KIND_UPDATE) &&
            (cr->state & CURS_PREPARED))
            return RC_OK;
        /* a procedure call describes its results through its own describe */
        if (!(cr->state & CURS_DESCRIBED) && (cr->state & CURS_PREPARED) &&
            !(cr->state & CURS_PROC_PREPARED)) {
            // The describe is run once per prepared statement: CURS_DESCRIBED is set only after
            // success, so a failed describe is tried again at the next call.
            uint32_t rc = DB_DescribeOutput(cr->db, 1);
            if (rc != RC_OK)
                return rc;
            cr->state |= CURS_DESCRIBED;
        }
    }
    // Result columns win over parameters. The parameter descriptions are answered only for a
    // procedure call that has no columns; otherwise the call succeeds with count 0.
    if (cr->ncols > 0)
        return ora_hand_out(cr->cols, cr->ncols, count, descs);
    if ((cr->request.flags & REQ_F_PROCCALL) && cr->nparams > 0)
        return ora_hand_out(cr->param_descs, cr->nparams, count, descs);
    return RC_OK;
}

uint32_t ORA_DescribeParams(uint32_t cursor, uint16_t *count, ColumnDesc **descs)
{
    CursorRecord *cr = ora_describe_start(cursor, count, descs);
    if (!cr)
        return RC_BAD_ARGUMENT;
    return ora_hand_out(cr->param_descs, cr->nparams, count, descs);
}

uint32_t ORA_DescribeColAttributes(uint32_t cursor, uint16_t *ncols, uint16_t *nattrs, ColumnDesc **cols,
                                   AttrEntry **attrs)
{
    if (!ncols || !nattrs || !cols || !attrs)
        return RC_BAD_ARGUMENT;
    *ncols = 0;
    *nattrs = 0;
    *cols = nullptr;
    *attrs = nullptr;
    uint32_t rc = ORA_DescribeColumns(cursor, ncols, cols);
    if (rc != RC_OK)
        return rc;
    CursorRecord *cr = ora_cursor(cursor);
    rc = ORA_BuildColAttrs(cr, nattrs, attrs, *cols, *ncols);
    if (rc != RC_OK) {
        // The descriptions were already handed out by ORA_DescribeColumns. They are taken back
        // here, so a failed call leaves the caller nothing to free.
        coldesc_Free(*cols, *ncols);
        *cols = nullptr;
        *ncols = 0;
    }
    return rc;
}

void ORA_ColAttrValue(const ColumnDesc *col, AttrEntry *e)
{
    int16_t t = col->ora_type;
    // The sign only says whether the entry is withheld. Dropping it lets a withheld entry reach
    // the same case as a visible one; -13 becomes 13, which has no case and keeps its template
    // value.
    int16_t id = e->attribute < 0 ? (int16_t)-e->attribute : e->attribute;
    switch (id) {
    case COLATTR_UPDATABLE: e->value.i = t == 104 ? 0 : 2; break;
    case COLATTR_AUTO_UNIQUE:
    case COLATTR_ROW_VERSION: e->value.i = 0; break;
    case COLATTR_CASE_SENSITIVE:
        e->value.i = (t == 1 || t == 8 || t == 96 || t == 104 || t == 105 || t == 112) ? 1 : 0;
        break;
    case COLATTR_TYPE_NAME: e->value.text = ora_text_copy(ORA_TypeName(t)); break;
    case COLATTR_LITERAL_PREFIX: e->value.text = ora_text_copy(ORA_LiteralPrefix(t, 0)); break;
    case COLATTR_LITERAL_SUFFIX: e->value.text = ora_text_copy(ORA_LiteralPrefix(t, 1)); break;
    case COLATTR_KEY_COLUMN:
    case COLATTR_EXPRESSION:
        /* only the scrollable cursor layer knows these: withheld unless it answers them */
        if (e->attribute > 0)
            e->attribute = (int16_t)-e->attribute;
        break;
    default: break;
    }
}

uint32_t ORA_BuildColAttrs(CursorRecord *cr, uint16_t *nattrs, AttrEntry **attrs, ColumnDesc *cols,
                           uint16_t ncols)
{
    *nattrs = 0;
    *attrs = nullptr;
    // The table is laid out by attribute, with ncols + 1 entries each: entry 0 holds the default,
    // entries 1 to ncols the columns. With 3 columns per is 4 and total 40, and column 3 of the
    // third attribute (a = 2) sits at 2 * 4 + 3 = 11.
    uint32_t per = (uint32_t)ncols + 1;
    uint32_t total = per * COLATTR_TEMPLATE_ROWS;
    AttrEntry *table = static_cast<AttrEntry *>(calloc(total, sizeof(AttrEntry)));
    if (!table)
        return RC_NO_MEMORY;
    for (uint32_t a = 0; a < COLATTR_TEMPLATE_ROWS; a++) {
        AttrEntry *row = table + a * per;
        row[0] = ora_template_entry(kColAttrTemplate[a], 0);
        for (uint16_t c = 1; c <= ncols; c++) {
            row[c] = ora_template_entry(kColAttrTemplate[a], c);
            // Without descriptions the column entries stay equal to their defaults.
            if (cols)
                ORA_ColAttrValue(&cols[c - 1], &row[c]);
        }
    }
    // This runs after the driver's own values are in, so the scrollable cursor layer can answer
    // the entries withheld above. Its function pointer is null when that layer is not installed.
    if (cr && (cr->scs.flags & SCS_F_KEY_INFO) && SCS_ColAttributes != nullptr) {
        for (uint16_t c = 1; c <= ncols; c++)
            SCS_ColAttributes(&cr->scs, c, cols ? &cols[c - 1] : nullptr, 15, (uint16_t)per,
                              COLATTR_TEMPLATE_ROWS, table);
    }
    // The table and its texts are freed right after this call, so the list has to hold texts of
    // its own, whether or not the build succeeded.
    uint32_t rc = attrlist_Build(total, table, nattrs, attrs, ATTR_COPY_OWN);
    ora_free_table(table, total);
    return rc;
}

/* ---- parameter descriptions by probing ---- */

uint32_t ORA_DescribeParamsByParse(CursorRecord *cr)
{
    if (!(cr->state & CURS_PREPARED)) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "execute without prior prepare");
        return RC_SEQUENCE_ERROR;
    }
    if (cr->state & CURS_EXECUTED) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "Describe params work only before Execute");
        return RC_OK;
    }
    if (cr->nparams == 0 || !cr->param_descs || !cr->request.text)
        return RC_OK;
    SCR_PARAMDESC_ANALYSIS an;
    SCR_ParamDescInit(&an, "to_char(NULL)");
    uint32_t rc = RC_OK;
    bool probe = SCR_ParamDescAnalyse(&an, cr->request.text) == RC_OK;
    // Without a value map, probe columns are matched to parameters purely by position. One
    // uncovered marker would shift every later description, so no probe is run then.
    if (probe && !an.value_map && an.markers_covered != (int32_t)cr->nparams)
        probe = false;
    uint32_t pc = 0;
    if (probe && an.probe_count > 0) {
        // The probes run on a second cursor of the same connection, which leaves the client's
        // prepared statement and its state untouched.
        rc = ORA_CursorAlloc(cr->conn->handle, &pc);
        if (rc != RC_OK) {
            SCR_ParamDescFree(&an);
            return rc;
        }
    }
    // Both positions run on across all probes: the second probe continues with the parameter after
    // the last one the first probe described.
    uint16_t next = 0;    /* the next parameter to describe */
    uint32_t map_pos = 0; /* the next value-map character */
    for (int32_t i = 0; probe && i < an.probe_count && rc == RC_OK; i++) {
        rc = ORA_Prepare(pc, an.probes[i]);
        uint16_t n = 0;
        ColumnDesc *cols = nullptr;
        if (rc == RC_OK)
            rc = ORA_DescribeColumns(pc, &n, &cols);
        if (rc != RC_OK)
            break;
        for (uint16_t c = 0; c < n && next < cr->nparams; c++) {
            // Each result column uses up one map character, and only '?' stands for a parameter.
            // With the map "?x?", column 0 describes parameter 0, column 1 is skipped and column 2
            // describes parameter 1. At the end of the map the position stays put and further
            // columns are skipped.
            if (an.value_map) {
                char m = an.value_map[map_pos];
                if (m != '\0')
                    map_pos++;
                if (m != '?')
                    continue;
            }
            ColumnDesc *p = &cr->param_descs[next++];
            const ColumnDesc *col = &cols[c];
            p->ora_type = col->ora_type;
            p->sql_type = col->sql_type;
            p->display_size = col->display_size;
            p->ctype = col->ctype;
            p->octet_length = col->octet_length;
            p->column_size = col->column_size;
            p->decimal_digits = col->decimal_digits;
            // Only the low four bits are taken from the column; the parameter keeps its higher
            // ones. A parameter value of 0x12 and a column value of 0x01 give 0x11.
            p->nullable = (p->nullable & ~0xFu) | (col->nullable & 0xFu);
        }
        coldesc_Free(cols, n);
    }
    if (pc) {
        /* the reasons of a failed probe stay readable on the client's cursor */
        CursorRecord *probe_rec = ora_cursor(pc);
        if (rc != RC_OK && probe_rec) {
            ErrorRecord *e = probe_rec->errors.head;
            // The list is detached before the probe cursor is freed, so the records have one
            // owner, and each is unlinked before it is appended to the client's cursor.
            probe_rec->errors.head = nullptr;
            while (e) {
                ErrorRecord *next = e->next;
                e->next = nullptr;
                ErrList_Append(&cr->errors, e);
                e = next;
            }
        }
        ORA_CursorFree(pc);
    }
    SCR_ParamDescFree(&an);
    // A statement that was not probed also arrives here with rc 0: it is marked as described
    // although its descriptions are unchanged.
    if (rc == RC_OK)
        cr->params_described = 1;
    return rc;
}
