/* sc_s_cat: the tables and columns of a statement exactly as the database's catalog spells them, read through
 * the catalog slots on the cursor's helper cursor (10 rows per fetch); the identifier rules; the select list
 * with its wildcards expanded; the ORDER BY columns; the parameter descriptions of the layer's own
 * statements; the column attributes answered for the driver; and the rewrite of a forward-only SELECT so
 * that it returns its key columns.
 *
 * Names are looked up exactly: the wildcards "_" and "%" of a table or owner name are escaped before they
 * reach the catalog, so that a name is never taken as a pattern. */
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/xdr_types.h"
#include "scrs/ks.h"
#include "scrs/sc_s.h"
#include "scrs/sql/qtemplate.h"
#include "util/charset.h"
#include "util/log.h"

namespace {

// Also the end test of scs_p_GetTblColDescs: a batch shorter than this is the last one, so the
// fetch and the test must share the constant.
constexpr uint16_t CAT_FETCH_ROWS = 10;

/* Copies at most SCS_NAME_MAX bytes of text into a 509-byte field. */
void put_name(char *field, const char *text)
{
    // The field must have room for SCS_NAME_MAX bytes and the terminator. Null gives an empty
    // field, and a longer text is cut.
    size_t n = text != nullptr ? strnlen(text, SCS_NAME_MAX) : 0;
    if (n != 0)
        memcpy(field, text, n);
    field[n] = '\0';
}

void put_text(char *field, size_t room, const std::string &text)
{
    // room counts the terminator: with 509 bytes of room at most 508 bytes of text are kept.
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

void apply_case(std::string &t, uint32_t rule, uint32_t multibyte)
{
    // Rule 1 makes upper case and rule 2 lower case. Other rules leave the text as it is.
    if (rule != 1 && rule != 2)
        return;
    if (multibyte) {
        std::string buf = t;
        // UTF-8 text can grow when its case changes, so it gets three times its length plus one:
        // 10 bytes work in a buffer of 31. The added bytes are zero, which lets the copy back end
        // at the real end of the text.
        buf.resize(t.size() * 3 + 1);
        if (rule == 1)
            utf8_toupper(&buf[0], static_cast<uint32_t>(buf.size()));
        else
            utf8_tolower(&buf[0], static_cast<uint32_t>(buf.size()));
        t = buf.c_str();
        return;
    }
    // The cast to unsigned char is required, since toupper and tolower are undefined for negative
    // character values.
    for (char &c : t)
        c = static_cast<char>(rule == 1 ? toupper(static_cast<unsigned char>(c)) : tolower(static_cast<unsigned char>(c)));
}

/* Removes the quotes of a quoted text; true when it was quoted. */
bool unquote(std::string &t, uint8_t quote)
{
    // The opening quote alone decides; a closing one is removed if it is there. With the double
    // quote as quote character, both "Emp" and "Emp without its last quote give Emp. A quote
    // character of 0 means that nothing counts as quoted.
    if (quote == 0 || t.size() < 2 || static_cast<uint8_t>(t[0]) != quote)
        return false;
    t = t.substr(1, t.size() - (static_cast<uint8_t>(t.back()) == quote ? 2 : 1));
    return true;
}

std::string quoted(const std::string &t, uint8_t quote)
{
    if (quote == 0)
        return t;
    return std::string(1, static_cast<char>(quote)) + t + std::string(1, static_cast<char>(quote));
}

/* A name passed to a catalog call that takes patterns: its wildcards escaped so that it matches itself. */
std::string exact(const std::string &t)
{
    // A_B% becomes A\_B\%. The backslash is escaped as well, because it is the escape character
    // itself.
    std::string out;
    for (char c : t) {
        if (c == '_' || c == '%' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

/* The quotes removed, the rule of the identifier applied. */
std::string lookup_text(const std::string &written, const SCS_CURSOR *s)
{
    // The quotes must come off before the case rule is chosen, because their presence selects
    // between the rule for quoted and the one for plain identifiers.
    std::string t = written;
    bool q = unquote(t, s->quote_char);
    apply_case(t, q ? s->quoted_id_case : s->id_case, s->multibyte);
    return t;
}

uint32_t fetch_rows(SCS_CURSOR *s, Dataset *rows)
{
    return ENGINE_CALL_BELOW(s->lower->table, Fetch, uint32_t, (s->helper_cursor, CAT_FETCH_ROWS, rows));
}

/* The text of a catalog cell in UTF-8 (at most SCS_NAME_MAX bytes); false for a type without text. */
bool cell_text(const SCS_CURSOR *s, const DatasetColumn *col, uint32_t row, std::string *out)
{
    const char *text = nullptr;
    const uint16_t *wide = nullptr;
    uint32_t len = 0;
    if (scs_p_CatValueGet(col, row, &text, &wide, &len) != RC_OK)
        return false;
    // The length is capped at SCS_NAME_MAX units, and one UTF-16 unit needs at most three bytes in
    // UTF-8, so three times the name size holds the longest name.
    char buf[SCS_NAME_SIZE * 3];
    if (wide != nullptr) {
        uint16_t consumed = 0;
        uint32_t n = ucs2_to_utf8_n(wide, buf, len, sizeof buf - 1, &consumed);
        buf[n < sizeof buf ? n : sizeof buf - 1] = '\0';
        out->assign(buf);
    } else if (s->multibyte) {
        // The cell gives a pointer and a length and need not end in a zero byte, so it is copied
        // before the conversion, which takes a terminated string.
        std::string narrow(text, len);
        ansi_to_utf8_buf(buf, narrow.c_str(), sizeof buf);
        out->assign(buf);
    } else {
        out->assign(text, len);
    }
    // The limit is applied again after the conversion, since a name of permitted length can be
    // longer in UTF-8.
    if (out->size() > SCS_NAME_MAX)
        out->resize(SCS_NAME_MAX);
    return true;
}

/* A number of a catalog cell, by its C type; 0 for a null or another type. */
int64_t cell_number(const DatasetColumn *col, uint32_t row)
{
    // A column without indicators counts as null here, unlike in scs_p_CatValueGet, which then
    // reads the value.
    if (col->ind == nullptr || col->ind[row] != IND_VALUE || col->data == nullptr)
        return 0;
    const uint8_t *p = col->data + static_cast<size_t>(row) * col->elem_size;
    // The values are copied out with memcpy because a cell may start at an address that is not
    // aligned for its type.
    switch (col->ctype) {
    case CT_SHORT: { int16_t v; memcpy(&v, p, 2); return v; }
    case CT_USHORT: { uint16_t v; memcpy(&v, p, 2); return v; }
    case CT_LONG: { int32_t v; memcpy(&v, p, 4); return v; }
    case CT_ULONG: { uint32_t v; memcpy(&v, p, 4); return v; }
    case CT_TINYINT: return static_cast<int8_t>(*p);
    case CT_UTINYINT: case CT_BIT: return *p;
    case CT_DOUBLE: { double v; memcpy(&v, p, 8); return static_cast<int64_t>(v); }
    case CT_FLOAT: { float v; memcpy(&v, p, 4); return static_cast<int64_t>(v); }
    // Some catalogs deliver numbers as text. Decimal digits are read up to the first other
    // character; wide text gives 0.
    default: {
        const char *text = nullptr;
        const uint16_t *wide = nullptr;
        uint32_t len = 0;
        if (scs_p_CatValueGet(col, row, &text, &wide, &len) != RC_OK || text == nullptr)
            return 0;
        return strtoll(std::string(text, len).c_str(), nullptr, 10);
    }
    }
}

bool cell_null(const DatasetColumn *col, uint32_t row)
{
    // Missing indicators count as null, so resolve_table keeps the qualifier or owner as it was
    // written in the statement.
    return col->ind == nullptr || col->ind[row] == IND_NULL;
}

/* One table reference resolved through the catalog; retry: the owner is the user's name. */
uint32_t resolve_table(SCS_CURSOR *s, SCR_TABLEREF *ref, bool retry, bool *again)
{
    *again = false;
    std::string owner;
    std::string w = ref->owner != nullptr ? ref->owner : "";
    // An owner that was not written is left open with "%" on the first attempt, so the table is
    // found under whichever owner has it. The retry narrows the search to the user's own name.
    if (w.empty())
        owner = retry ? lookup_text(s->user_name != nullptr ? s->user_name : "", s) : "%";
    else
        owner = exact(lookup_text(w, s));
    std::string table = exact(lookup_text(ref->name != nullptr ? ref->name : "", s));
    std::string qualifier = ref->qualifier != nullptr ? ref->qualifier : "";
    if (owner.empty())
        owner = "%";
    std::string empty;
    // The structure holds bare pointers into the strings above, which must therefore stay alive
    // and unchanged until the call returns. A missing qualifier is passed as null, not as an empty
    // text.
    TablesNames names{};
    names.catalog = qualifier.empty() ? nullptr : &qualifier[0];
    names.schema = &owner[0];
    names.table = &table[0];
    names.table_type = &empty[0];
    uint32_t rc = ENGINE_CALL_BELOW(s->lower->table, DDTables, uint32_t, (s->helper_cursor, &names));
    if (rc != RC_OK) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", ref->name);
        return rc;
    }
    Dataset rows{};
    // One fetch is enough, as it matters only whether there are no rows, one or more. The helper
    // cursor is closed before the result is tested, so it is free for the next catalog call even
    // after a failure.
    rc = fetch_rows(s, &rows);
    (void)ENGINE_CALL_BELOW(s->lower->table, CloseCursor, uint32_t, (s->helper_cursor));
    if (rc != RC_OK) {
        Dataset_Free(&rows);
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "scs_p_GetTblDescs: Couldn't fetch table descriptors.");
        return rc;
    }
    if (rows.nrows == 0) {
        Dataset_Free(&rows);
        scs_p_PostError(s, RC_TABLE_NOT_FOUND);
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "scs_p_GetTblDescs: Table %s does not exist.", ref->name);
        return RC_TABLE_NOT_FOUND;
    }
    // Two rows mean that two owners have a table of this name. If the statement gave no owner and
    // a user name is known, the caller is asked to try again with it: the return code is RC_OK and
    // *again is true, so both must be looked at. In the retry itself the ambiguity is an error.
    if (rows.nrows > 1 || rows.ncols < 3) {
        Dataset_Free(&rows);
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.", ref->name);
        if (retry || s->user_name == nullptr || !w.empty())
            return RC_DUPLICATE_TABLE_NAME;
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "Trying current username (%s) as owner qualifier.", s->user_name);
        *again = true;
        return RC_OK;
    }
    // The texts are copied out before the rows are freed. Qualifier and owner may be null or
    // empty, for databases without them; the table name must be readable.
    std::string q, o, n;
    bool okq = !cell_null(&rows.cols[0], 0) && cell_text(s, &rows.cols[0], 0, &q) && !q.empty();
    bool oko = !cell_null(&rows.cols[1], 0) && cell_text(s, &rows.cols[1], 0, &o) && !o.empty();
    bool okn = cell_text(s, &rows.cols[2], 0, &n);
    Dataset_Free(&rows);
    if (!okn)
        return RC_GENERAL_ERROR;
    // The names go back quoted, so that their exact spelling is kept wherever they are used in
    // SQL. The copy is made before the old string is freed, so a failure leaves the field valid.
    auto replace = [&](char **field, const std::string &v) -> bool {
        std::string t = quoted(v, s->quote_char);
        if (t.size() > SCS_NAME_MAX)
            t.resize(SCS_NAME_MAX);
        char *copy = strdup(t.c_str());
        if (copy == nullptr)
            return false;
        free(*field);
        *field = copy;
        return true;
    };
    if ((okq && !replace(&ref->qualifier, q)) || (oko && !replace(&ref->owner, o)) || !replace(&ref->name, n))
        return RC_NO_MEMORY;
    return RC_OK;
}

bool names_equal(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

} // namespace

uint32_t scs_p_GetTblDescs(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        bool again = false;
        // There are at most two attempts per table, since the retry does not ask for another. The
        // first failure ends the loop, with the earlier references already rewritten.
        uint32_t rc = resolve_table(s, &refs[i], false, &again);
        if (rc == RC_OK && again)
            rc = resolve_table(s, &refs[i], true, &again);
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
}

// On success exactly one of *text and *wide is set, and it points into the row data, so it is
// valid only until the dataset is freed. The length counts bytes for text and 16-bit units for
// wide text, and the text need not be terminated.
uint32_t scs_p_CatValueGet(const DatasetColumn *col, uint32_t row, const char **text, const uint16_t **wide,
                           uint32_t *length)
{
    *text = nullptr;
    *wide = nullptr;
    *length = 0;
    if (col == nullptr || col->data == nullptr)
        return RC_GENERAL_ERROR;
    const uint8_t *p = col->data + static_cast<size_t>(row) * col->elem_size;
    // Every length passes through this cap, so callers can size their buffers by SCS_NAME_MAX.
    auto cap = [](uint64_t n) { return static_cast<uint32_t>(n > uint64_t{SCS_NAME_MAX} ? uint64_t{SCS_NAME_MAX} : n); };
    if (col->ind != nullptr && col->ind[row] == IND_NULL) {
        *text = "";
        return RC_OK;
    }
    switch (col->ctype) {
    case CT_CHAR:
        *text = reinterpret_cast<const char *>(p);
        *length = cap(strnlen(*text, col->elem_size));
        return RC_OK;
    // The cell holds a small descriptor with a pointer to the data, not the data itself. A null
    // buffer is returned as empty text.
    case CT_LONGCHAR: {
        DatasetLongCell lc;
        memcpy(&lc, p, sizeof lc);
        *text = lc.buffer != nullptr ? static_cast<const char *>(lc.buffer) : "";
        *length = lc.buffer != nullptr ? cap(lc.length) : 0;
        return RC_OK;
    }
    case CT_STRING:
        *text = reinterpret_cast<const char *>(p);
        *length = cap(strnlen(*text, col->elem_size));
        return RC_OK;
    // The first byte is the length. With cells of 11 bytes a length of 10 fits, while 11 would
    // reach into the next cell and is taken as 0. The two-byte and four-byte forms below follow
    // the same rule.
    case CT_VARCHAR8:
        *text = reinterpret_cast<const char *>(p + 1);
        *length = cap(col->elem_size > 1 && p[0] <= col->elem_size - 1 ? p[0] : 0);
        return RC_OK;
    case CT_VARCHAR16: {
        uint16_t n;
        memcpy(&n, p, 2);
        *text = reinterpret_cast<const char *>(p + 2);
        *length = cap(col->elem_size >= 2 && n <= col->elem_size - 2 ? n : 0);
        return RC_OK;
    }
    case CT_VARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        *text = reinterpret_cast<const char *>(p + 4);
        *length = cap(col->elem_size >= 4 && n <= col->elem_size - 4 ? n : 0);
        return RC_OK;
    }
    case CT_WCHAR:
    case CT_WSTRING: {
        *wide = reinterpret_cast<const uint16_t *>(p);
        uint32_t n = 0;
        // A wide cell filled to its end has no terminator, so the count stops at the cell size: 20
        // bytes give at most 10 units.
        while (n < col->elem_size / 2) {
            uint16_t c;
            memcpy(&c, p + 2 * n, 2);
            if (c == 0)
                break;
            n++;
        }
        *length = cap(n);
        return RC_OK;
    }
    case CT_LONGWCHAR: {
        DatasetLongCell lc;
        memcpy(&lc, p, sizeof lc);
        // *wide must not stay null for an empty value, because callers tell wide from narrow text
        // by that pointer.
        static const uint16_t none = 0;
        *wide = lc.buffer != nullptr ? static_cast<const uint16_t *>(lc.buffer) : &none;
        *length = lc.buffer != nullptr ? cap(lc.length) : 0;
        return RC_OK;
    }
    // The prefix counts units, not bytes. A cell of 24 bytes has 20 after the prefix, so a count
    // above 10 is taken as 0.
    case CT_WVARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        *wide = reinterpret_cast<const uint16_t *>(p + 4);
        *length = cap(col->elem_size >= 4 && n <= (col->elem_size - 4) / 2 ? n : 0);
        return RC_OK;
    }
    default:
        return RC_GENERAL_ERROR;
    }
}

uint32_t scs_p_GetTblColDescs(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t skip_long, ItemList *out)
{
    if (s == nullptr || refs == nullptr || out == nullptr)
        return RC_GENERAL_ERROR;
    for (uint32_t i = 0; i < count; i++) {
        SCR_TABLEREF &ref = refs[i];
        std::string q = ref.qualifier ? ref.qualifier : "";
        std::string o = ref.owner ? ref.owner : "";
        std::string n = ref.name ? ref.name : "";
        // scs_p_GetTblDescs left quoted names, while the catalog compares bare ones. No case rule
        // is applied, since the spelling already comes from the catalog.
        unquote(q, s->quote_char);
        unquote(o, s->quote_char);
        unquote(n, s->quote_char);
        // A missing name part becomes "%" and matches everything; a present one is escaped so that
        // it matches itself.
        o = o.empty() ? "%" : exact(o);
        n = n.empty() ? "%" : exact(n);
        std::string pattern = "%";
        ColumnsNames names{};
        names.catalog = q.empty() ? nullptr : &q[0];
        names.schema = &o[0];
        names.table = &n[0];
        names.column = &pattern[0];
        uint32_t rc = ENGINE_CALL_BELOW(s->lower->table, DDColumns, uint32_t, (s->helper_cursor, &names));
        if (rc != RC_OK) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
            return rc;
        }
        uint32_t seen = 0;
        // A table of 25 columns arrives as 10, 10 and 5 rows. One of 20 needs a third fetch that
        // returns none, because only a short batch ends the loop.
        for (;;) {
            Dataset rows{};
            rc = fetch_rows(s, &rows);
            if (rc != RC_OK) {
                Dataset_Free(&rows);
                (void)ENGINE_CALL_BELOW(s->lower->table, CloseCursor, uint32_t, (s->helper_cursor));
                log_printf(LOGL_ERROR, __FILE__, __LINE__, "scs_p_GetTblColDescs: Couldn't fetch column descriptors.");
                return rc;
            }
            uint32_t got = rows.nrows;
            seen += got;
            for (uint32_t r = 0; r < got && rc == RC_OK; r++) {
                // Cells up to index 8 are read below, so fewer than nine columns cannot be a
                // usable answer.
                if (rows.ncols < 9) {
                    rc = RC_GENERAL_ERROR;
                    break;
                }
                auto type = static_cast<int16_t>(cell_number(&rows.cols[4], r));
                // Skipped columns have already been counted in seen, so a table that has nothing
                // but such columns is not mistaken for a missing one.
                if (skip_long && (type == -1 || type == -4 || type == -10))
                    continue;
                std::string name;
                if (!cell_text(s, &rows.cols[3], r, &name)) {
                    rc = RC_GENERAL_ERROR;
                    break;
                }
                // The table, owner, qualifier and alias come from the reference and not from the
                // row. They are thus byte for byte the same in all descriptions of that table,
                // which the exact comparisons elsewhere rely on.
                SCS_COLDESC d{};
                put_text(d.column, sizeof d.column, quoted(name, s->quote_char));
                put_name(d.qualifier, ref.qualifier);
                put_name(d.owner, ref.owner);
                put_name(d.table, ref.name);
                put_name(d.alias, ref.alias);
                d.sql_type = type;
                d.size = static_cast<uint32_t>(cell_number(&rows.cols[6], r));
                d.digits = type == 2 || type == 3 ? static_cast<int16_t>(cell_number(&rows.cols[8], r)) : 0;
                d.item_kind = SCS_ITEM_COLUMN;
                rc = list_Append(out, &d) ? RC_OK : RC_NO_MEMORY;
            }
            // The batch is released before the error is looked at, so success and failure share
            // one path.
            Dataset_Free(&rows);
            if (rc != RC_OK) {
                (void)ENGINE_CALL_BELOW(s->lower->table, CloseCursor, uint32_t, (s->helper_cursor));
                return rc;
            }
            if (got < CAT_FETCH_ROWS)
                break;
        }
        (void)ENGINE_CALL_BELOW(s->lower->table, CloseCursor, uint32_t, (s->helper_cursor));
        // No row at all means that the catalog does not know the table under this name, and the
        // caller must not go on with an empty description.
        if (seen == 0)
            return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

SCS_COLDESC *scs_p_TblDescFind(SCS_COLDESC *descs, uint32_t count, const SCS_COLDESC *key, uint32_t *index)
{
    // An empty table or owner in the key matches anything, and the first hit wins: an unqualified
    // column found in two tables is taken from the one listed first. The result points into the
    // array passed in.
    for (uint32_t i = 0; i < count; i++) {
        SCS_COLDESC &d = descs[i];
        if (!names_equal(d.column, key->column))
            continue;
        if (key->table[0] != '\0' && !names_equal(d.table, key->table))
            continue;
        if (key->owner[0] != '\0' && !names_equal(d.owner, key->owner))
            continue;
        if (index != nullptr)
            *index = i;
        return &d;
    }
    return nullptr;
}

void scs_p_QualifyColName(uint32_t tables, const SCS_COLDESC *col, char *out, size_t room)
{
    std::string t;
    // One table needs no prefix. With two or more the alias comes first, because SQL no longer
    // accepts the table's own name once it has an alias: alias e gives e."ID", and without an
    // alias it is "HR"."EMP"."ID".
    if (tables < 2)
        t = col->column;
    else if (col->alias[0] != '\0')
        t = std::string(col->alias) + "." + col->column;
    else if (col->owner[0] != '\0')
        t = std::string(col->owner) + "." + col->table + "." + col->column;
    else if (col->table[0] != '\0')
        t = std::string(col->table) + "." + col->column;
    else
        t = col->column;
    put_text(out, room, t);
}

void scs_p_IdentNormalize(char *text, uint8_t quote, uint32_t quoted_case, uint32_t id_case, uint32_t multibyte,
                          uint32_t requote)
{
    // The text is rewritten in place, so its buffer must have SCS_NAME_SIZE bytes. Empty names
    // stay empty and do not turn into a pair of quotes.
    if (text == nullptr || text[0] == '\0')
        return;
    std::string t = text;
    bool q = unquote(t, quote);
    apply_case(t, q ? quoted_case : id_case, multibyte);
    if (quote != 0 && requote) {
        // Quotes change which case rule applies. With rule 1 for both kinds, emp becomes "EMP".
        // With rule 1 for plain and 2 for quoted names, it becomes EMP without quotes, since
        // quoting would place it under the opposite rule and name something else.
        bool bare = !q && ((id_case == 3 && id_case != quoted_case) || (id_case == 1 && quoted_case == 2) ||
                           (id_case == 2 && quoted_case == 1));
        if (!bare)
            t = quoted(t, quote);
    }
    put_text(text, SCS_NAME_SIZE, t);
}

uint32_t scs_p_IdentEqual(const char *a, const char *b, uint8_t quote, uint32_t quoted_case, uint32_t id_case,
                          uint32_t multibyte)
{
    // An empty name equals nothing, not even another empty name.
    if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0')
        return 0;
    auto norm = [&](const char *x) {
        std::string t = x;
        bool q = unquote(t, quote);
        // Each side is folded by its own rule and then compared. With rule 1 for plain names and 3
        // for quoted ones, emp equals "EMP" but not "emp". Rule 4 folds to upper case for the
        // comparison, although apply_case leaves such names alone.
        uint32_t rule = q ? quoted_case : id_case;
        if (rule == 2)
            apply_case(t, 2, multibyte);
        else if (rule == 1 || rule == 4)
            apply_case(t, 1, multibyte);
        return t;
    };
    return norm(a) == norm(b) ? 1 : 0;
}

uint32_t scs_p_RequoteIdent(const char *column, const char *dbms_name)
{
    std::string c = column != nullptr ? column : "";
    std::string d = dbms_name != nullptr ? dbms_name : "";
    apply_case(c, 2, 0);
    apply_case(d, 2, 0);
    // On Oracle ROWID and ROWNUM are pseudo-columns, and in quotes they would be looked up as
    // ordinary columns. The test looks for the word anywhere in the name, after folding both texts
    // to lower case.
    bool pseudo = c.find("rowid") != std::string::npos || c.find("rownum") != std::string::npos;
    return pseudo && d.find("oracle") != std::string::npos ? 0 : 1;
}

/* Normalises a column name, re-quoted unless it is a pseudo-column. */
static void normalize_column(SCS_CURSOR *s, char *column)
{
    scs_p_IdentNormalize(column, s->quote_char, s->quoted_id_case, s->id_case, s->multibyte,
                         scs_p_RequoteIdent(column, s->dbms_name));
}

static void normalize_name(SCS_CURSOR *s, char *name)
{
    scs_p_IdentNormalize(name, s->quote_char, s->quoted_id_case, s->id_case, s->multibyte, 1);
}

uint32_t scs_p_SelectColsGet(SCS_CURSOR *s, ItemList *out, ItemList **items_out)
{
    // Cleared first, so the caller can free its pointer whatever the outcome.
    if (items_out != nullptr)
        *items_out = nullptr;
    ItemList *items = list_New(sizeof(SCS_COLDESC));
    if (items == nullptr)
        return RC_NO_MEMORY;
    uint32_t rc = SCR_SelListGet(&s->analysis, items);
    if (rc != RC_OK) {
        list_Free(&items, nullptr);
        return rc;
    }
    auto *refs = s->tables != nullptr ? reinterpret_cast<SCR_TABLEREF *>(s->tables->items) : nullptr;
    uint32_t ntables = s->tables != nullptr ? s->tables->count : 0;
    uint32_t result = RC_OK;
    for (uint32_t i = 0; i < items->count && rc == RC_OK; i++) {
        auto *item = static_cast<SCS_COLDESC *>(list_Item(items, i));
        switch (item->item_kind) {
        // A plain star adds the columns of all tables in the order of the FROM list, which is the
        // order the database returns them in.
        case SCS_ITEM_ALL:
            rc = scs_p_GetTblColDescs(s, refs, ntables, 0, out);
            break;
        case SCS_ITEM_TABLE_ALL: {
            SCR_TABLEREF *found = nullptr;
            // An alias is compared as it was written and goes before a table name, as in SQL. Only
            // when no alias fits is the name brought to the catalog's spelling and compared with
            // the resolved tables.
            for (uint32_t t = 0; t < ntables && found == nullptr; t++)
                if (refs[t].alias != nullptr && refs[t].alias[0] != '\0' && strcmp(refs[t].alias, item->table) == 0)
                    found = &refs[t];
            if (found == nullptr) {
                // The name is normalised in a copy, so the list handed back through items_out
                // keeps it as written.
                char norm[SCS_NAME_SIZE];
                memcpy(norm, item->table, sizeof norm);
                normalize_name(s, norm);
                for (uint32_t t = 0; t < ntables && found == nullptr; t++)
                    if (refs[t].name != nullptr && strcmp(refs[t].name, norm) == 0)
                        found = &refs[t];
            }
            if (found == nullptr) {
                log_printf(LOGL_DEBUG, __FILE__, __LINE__,
                           "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s", item->table);
                // This goes into result and not rc, so the loop goes on with the remaining items.
                // The error is returned at the end, by which time the caller may also own the item
                // list and must free it.
                result = RC_GENERAL_ERROR;
                break;
            }
            rc = scs_p_GetTblColDescs(s, found, 1, 0, out);
            break;
        }
        case SCS_ITEM_EXPRESSION:
        case SCS_ITEM_COLUMN:
            rc = list_Append(out, item) ? RC_OK : RC_NO_MEMORY;
            break;
        default:
            result = RC_GENERAL_ERROR;
            break;
        }
    }
    if (rc != RC_OK) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_SelectColsGet failed");
        list_Free(&items, nullptr);
        return rc;
    }
    if (items_out != nullptr)
        *items_out = items;
    else
        list_Free(&items, nullptr);
    return result;
}

uint32_t scs_p_SelectCol_ColDescComplete(SCS_CURSOR *s)
{
    if (s->select_columns == nullptr || s->table_columns == nullptr)
        return RC_OK;
    uint32_t ntables = s->tables != nullptr ? s->tables->count : 0;
    for (uint32_t i = 0; i < s->select_columns->count; i++) {
        auto *c = static_cast<SCS_COLDESC *>(list_Item(s->select_columns, i));
        // The text of an expression is not an identifier; normalising it would put quotes around
        // it and change its case.
        if (c->item_kind != SCS_ITEM_COLUMN)
            continue;
        normalize_column(s, c->column);
        normalize_name(s, c->table);
        normalize_name(s, c->owner);
        for (uint32_t j = 0; j < s->table_columns->count; j++) {
            auto *t = static_cast<SCS_COLDESC *>(list_Item(s->table_columns, j));
            if (!scs_p_IdentEqual(c->column, t->column, s->quote_char, s->quoted_id_case, s->id_case, s->multibyte))
                continue;
            // With one table, or with no table written, the column name is enough. Otherwise the
            // written prefix must be the table's name or its alias, so e.ID finds ID of the table
            // with alias e.
            if (!(ntables < 2 || c->table[0] == '\0' || strcmp(c->table, t->table) == 0 ||
                  (t->alias[0] != '\0' && strcmp(t->alias, c->table) == 0)))
                continue;
            // All the names are taken from the catalog, so that scs_p_IsKeyColumn and the search
            // for missing keys can compare byte for byte. The type, size and digits are left as
            // they were.
            memcpy(c->table, t->table, sizeof c->table);
            memcpy(c->alias, t->alias, sizeof c->alias);
            memcpy(c->owner, t->owner, sizeof c->owner);
            memcpy(c->qualifier, t->qualifier, sizeof c->qualifier);
            memcpy(c->column, t->column, sizeof c->column);
            break;
        }
    }
    return RC_OK;
}

uint32_t scs_p_OrderColsGet(SCS_CURSOR *s)
{
    list_Free(&s->order_by, nullptr);
    s->order_by = list_New(sizeof(SCS_ORDERCOL));
    if (s->order_by == nullptr)
        return RC_NO_MEMORY;
    uint32_t rc = SCR_OrderByColsGet(&s->analysis, s->order_by);
    if (rc != RC_OK)
        return rc;
    // The flags are merged again after the columns are read, so a position flag that the analysis
    // holds by now is seen by the test below.
    s->stmt_flags |= s->analysis.flags;
    if (s->stmt_flags & SCR_F_ORDER_BY_POS) {
        ItemList *sel = list_New(sizeof(SCS_COLDESC));
        if (sel == nullptr)
            return RC_NO_MEMORY;
        // A position counts the columns after expansion. In SELECT t.*, x with three columns in t,
        // ORDER BY 4 means x, so the expanded list is needed here.
        rc = scs_p_SelectColsGet(s, sel, nullptr);
        uint32_t ntables = s->keyset != nullptr ? s->keyset->tables : 0;
        if (ntables == 0 && s->tables != nullptr)
            ntables = s->tables->count;
        for (uint32_t i = 0; rc == RC_OK && i < s->order_by->count; i++) {
            auto *o = static_cast<SCS_ORDERCOL *>(list_Item(s->order_by, i));
            // Position 0 marks a column given by name, which is handled in the loop further down.
            if (o->position == 0)
                continue;
            if (o->position > sel->count) {
                rc = RC_SYNTAX_ERROR;
                break;
            }
            auto *c = static_cast<SCS_COLDESC *>(list_Item(sel, o->position - 1u));
            // An expression has no column that a fetch could compare or look up, so ordering by
            // its position is refused.
            if (c->item_kind == SCS_ITEM_EXPRESSION) {
                rc = RC_ORDER_BY_EXPRESSION;
                break;
            }
            memcpy(o->column, c->column, sizeof o->column);
            memcpy(o->table, c->table, sizeof o->table);
            memcpy(o->alias, c->alias, sizeof o->alias);
            memcpy(o->owner, c->owner, sizeof o->owner);
            memcpy(o->qualifier, c->qualifier, sizeof o->qualifier);
            o->sql_type = c->sql_type;
            o->size = c->size;
            o->digits = c->digits;
            // The text is the name as it must stand in SQL, with a prefix when more than one table
            // is involved.
            scs_p_QualifyColName(ntables, c, o->text, sizeof o->text);
        }
        // Freed before the test of rc, so the errors raised inside the loop do not leak the list.
        list_Free(&sel, nullptr);
        if (rc != RC_OK)
            return rc;
    }
    auto *refs = s->tables != nullptr ? reinterpret_cast<SCR_TABLEREF *>(s->tables->items) : nullptr;
    uint32_t ntables = s->tables != nullptr ? s->tables->count : 0;
    for (uint32_t i = 0; i < s->order_by->count; i++) {
        auto *o = static_cast<SCS_ORDERCOL *>(list_Item(s->order_by, i));
        normalize_column(s, o->column);
        if (o->table[0] == '\0')
            continue;
        SCR_TABLEREF *by_alias = nullptr;
        for (uint32_t t = 0; t < ntables && by_alias == nullptr; t++)
            if (refs[t].alias != nullptr && refs[t].alias[0] != '\0' && strcmp(refs[t].alias, o->table) == 0)
                by_alias = &refs[t];
        if (by_alias != nullptr) {
            // The order matters: the alias is saved from the table field before the real table
            // name overwrites it. After this, order_names_key can compare the column with key
            // columns, which carry real table names.
            memcpy(o->alias, o->table, sizeof o->alias);
            put_name(o->table, by_alias->name);
            put_name(o->owner, by_alias->owner);
        } else {
            normalize_name(s, o->table);
            normalize_name(s, o->owner);
        }
    }
    return RC_OK;
}

void scs_p_ParamDescFromCol(const SCS_COLDESC *col, SCS_PARAMDESC *out)
{
    out->sql_type = col->sql_type;
    out->precision = col->size;
    // The column's size and digits become the precision and scale of the parameter.
    out->scale = static_cast<uint16_t>(col->digits);
    out->kind = 1;
    // The C type follows from the SQL type: -10, -9 and -8 share one, as do 6 and 8, and the types
    // from 9 to 93 listed here keep their own number. Types without a case, 2 and 3 among them,
    // are passed as 1.
    switch (col->sql_type) {
    case -10: case -9: case -8: out->ctype = -8; break;
    case -7: out->ctype = -7; break;
    case -6: out->ctype = -6; break;
    case -4: case -3: case -2: out->ctype = -2; break;
    case 4: out->ctype = 4; break;
    case 5: out->ctype = 5; break;
    case 6: case 8: out->ctype = 8; break;
    case 7: out->ctype = 7; break;
    case 9: case 10: case 11: case 91: case 92: case 93: out->ctype = col->sql_type; break;
    default: out->ctype = 1; break;
    }
}

uint32_t scs_p_AddParamDescs(SCS_CURSOR *s, const SCS_COLDESC *cols, uint32_t count, uint32_t with_app)
{
    // The sum is formed in 64 bits and checked first, because nown_params has 16 bits and would
    // wrap round.
    uint64_t total = static_cast<uint64_t>(s->nown_params) + count + (with_app ? s->napp_params : 0);
    if (total > 0xFFFF)
        return RC_NO_MEMORY;
    // At least one element is requested, since realloc with size 0 may free the block and return
    // null. After a failure the old array is still valid and still belongs to the cursor.
    auto *grown = static_cast<SCS_PARAMDESC *>(realloc(s->own_params, sizeof(SCS_PARAMDESC) * (total ? total : 1)));
    if (grown == nullptr)
        return RC_NO_MEMORY;
    uint32_t at = s->nown_params;
    // New descriptions follow those already there, and the application's come last: with 2
    // present, 1 added and 3 of the application, the new one gets index 2 and the others 3 to 5. A
    // count of 0 allows cols to be null.
    for (uint32_t i = 0; i < count; i++)
        scs_p_ParamDescFromCol(&cols[i], &grown[at++]);
    if (with_app && s->napp_params != 0) {
        memcpy(&grown[at], s->app_params, sizeof(SCS_PARAMDESC) * s->napp_params);
        at += s->napp_params;
    }
    s->own_params = grown;
    s->nown_params = static_cast<uint16_t>(at);
    return RC_OK;
}

uint32_t scs_p_IsKeyColumn(SCS_CURSOR *s, const SCS_COLDESC *col)
{
    ItemList *keys = s->keyset != nullptr ? s->keyset->key_columns : nullptr;
    for (uint32_t i = 0; keys != nullptr && i < keys->count; i++) {
        auto *k = static_cast<SCS_COLDESC *>(list_Item(keys, i));
        // All four names must agree, since two tables or owners can have key columns of the same
        // name. This works because scs_p_SelectCol_ColDescComplete has copied the catalog's names
        // into the selected columns.
        if (strcmp(k->column, col->column) == 0 && strcmp(k->table, col->table) == 0 &&
            strcmp(k->owner, col->owner) == 0 && strcmp(k->qualifier, col->qualifier) == 0)
            return 1;
    }
    return 0;
}

uint32_t scs_p_IsExpression(const SCS_COLDESC *col)
{
    return col->item_kind == SCS_ITEM_EXPRESSION ? 1 : 0;
}

static void replace_text(char **field, const char *text)
{
    // If the copy fails the old text stays, so the field is not left dangling.
    char *copy = strdup(text);
    if (copy == nullptr)
        return;
    free(*field);
    *field = copy;
}

uint32_t scs_p_ColAttributes(SCS_CURSOR *s, uint32_t column, ColumnDesc *desc, uint16_t mask, uint16_t per_attr,
                             uint16_t nattrs, AttrEntry *matrix)
{
    // Without key information, or with a column number outside the list, the call succeeds and
    // changes nothing, so the values already in the description stand. Columns are numbered from
    // 1.
    if (s == nullptr || (s->flags & SCS_F_KEY_INFO) == 0 || s->select_columns == nullptr || column == 0 ||
        column > s->select_columns->count)
        return RC_OK;
    auto *c = static_cast<SCS_COLDESC *>(list_Item(s->select_columns, column - 1));
    if (desc != nullptr) {
        // The mask chooses the names to replace: 1 is the column, 2 the table, 4 the schema and 8
        // the catalog.
        if (mask & 1)
            replace_text(&desc->base_column, c->column);
        if (mask & 2)
            replace_text(&desc->table, c->table);
        if (mask & 4)
            replace_text(&desc->schema, c->owner);
        if (mask & 8)
            replace_text(&desc->catalog, c->qualifier);
    }
    if (matrix != nullptr) {
        for (uint32_t a = 0; a < nattrs; a++) {
            // The matrix has one row of per_attr entries for each attribute, indexed by column
            // number. With per_attr 5, row 2 and column 3 the entry is 13. A column not below
            // per_attr would fall into the next row, hence the test that follows.
            uint64_t at = static_cast<uint64_t>(a) * per_attr + column;
            if (column >= per_attr)
                break;
            AttrEntry &e = matrix[at];
            if (e.attribute == -1053)
                e.value.i = static_cast<int32_t>(scs_p_IsKeyColumn(s, c));
            else if (e.attribute == -1055)
                e.value.i = static_cast<int32_t>(scs_p_IsExpression(c));
            else
                continue;
            // The sign is turned once the value is filled in, so a second pass over the same
            // matrix no longer matches this entry.
            e.attribute = static_cast<int16_t>(-e.attribute);
        }
    }
    return RC_OK;
}

uint32_t scs_p_SelListAddKeysnXpandWC(SCS_CURSOR *s, ItemList *items, uint32_t *changed)
{
    *changed = 0;
    bool wildcard = false;
    bool star = false;
    for (uint32_t i = 0; items != nullptr && i < items->count; i++) {
        auto *it = static_cast<SCS_COLDESC *>(list_Item(items, i));
        // A plain star already brings the key columns of every table. A star on one table does
        // not, because the keys of the other tables may still be missing, so it sets wildcard
        // alone.
        if (it->item_kind == SCS_ITEM_ALL)
            star = wildcard = true;
        else if (it->item_kind == SCS_ITEM_TABLE_ALL)
            wildcard = true;
    }
    ItemList *keys = s->keyset != nullptr ? s->keyset->key_columns : nullptr;
    std::vector<SCS_COLDESC> missing;
    // Keys are added only when key_info[1] asks for them. Otherwise the rewrite is limited to
    // expanding wildcards.
    if (s->key_info[1] && !star && keys != nullptr && s->select_columns != nullptr) {
        for (uint32_t k = 0; k < keys->count; k++) {
            auto *key = static_cast<SCS_COLDESC *>(list_Item(keys, k));
            bool present = false;
            for (uint32_t i = 0; i < s->select_columns->count && !present; i++) {
                auto *c = static_cast<SCS_COLDESC *>(list_Item(s->select_columns, i));
                present = strcmp(c->column, key->column) == 0 && strcmp(c->table, key->table) == 0 &&
                          strcmp(c->owner, key->owner) == 0 && strcmp(c->qualifier, key->qualifier) == 0;
            }
            if (!present)
                missing.push_back(*key);
        }
    }
    // With nothing to add or expand, the tree and the text stay untouched and *changed remains 0.
    if (missing.empty() && !wildcard)
        return RC_OK;
    // The select list in the tree gives way to a marker, which is found again in the rendered text
    // below. The rest of the statement is thus reproduced without being taken apart here.
    uint32_t rc = SCR_SelListToMarker(&s->analysis);
    if (rc != RC_OK)
        return rc;
    uint32_t ntables = s->tables != nullptr ? s->tables->count : 0;
    std::string list;
    char name[SCS_ORDERTEXT_SIZE];
    for (uint32_t i = 0; s->select_columns != nullptr && i < s->select_columns->count; i++) {
        auto *c = static_cast<SCS_COLDESC *>(list_Item(s->select_columns, i));
        if (!list.empty())
            list += ", ";
        // An expression keeps its own text in the column field and must not get a table prefix.
        if (c->item_kind == SCS_ITEM_EXPRESSION) {
            list += c->column;
        } else {
            scs_p_QualifyColName(ntables, c, name, sizeof name);
            list += name;
        }
    }
    // Missing keys go to the end, so the application's column numbers do not shift. They are
    // appended to select_columns too, which keeps that list in step with the result for
    // scs_p_ColAttributes.
    for (const SCS_COLDESC &k : missing) {
        scs_p_QualifyColName(ntables, &k, name, sizeof name);
        list += ", ";
        list += name;
        rc = list_Append(s->select_columns, &k) ? RC_OK : RC_NO_MEMORY;
        if (rc != RC_OK)
            return rc;
    }
    const char *text_now = s->analysis.root != nullptr ? pn_Text(s->analysis.root) : nullptr;
    if (text_now == nullptr)
        return RC_GENERAL_ERROR;
    std::string rendered = text_now;
    size_t at = rendered.find("\x01\x01\x01");
    if (at == std::string::npos)
        return RC_GENERAL_ERROR;
    // The three marker bytes become a template argument, and the template is then expanded with
    // the finished list as its single value.
    rendered.replace(at, 3, QT_ARG "\x01");
    std::string out;
    char *args[1] = {&list[0]};
    db_ExpandQueryTemplate(&out, rendered.c_str(), args, 1);
    char *text = strdup(out.c_str());
    if (text == nullptr)
        return RC_NO_MEMORY;
    // The rewritten statement is handed over in analysis.errpos, which owns it; analyse_key_info
    // prepares it from there.
    free(s->analysis.errpos);
    s->analysis.errpos = text;
    *changed = 1;
    return RC_OK;
}

uint32_t scs_p_SetKeyParamDescs(SCS_CURSOR *s, uint32_t cursor, uint32_t repeats, uint32_t with_app)
{
    if (!s->paramdesc_switch)
        return RC_OK;
    // Only the count goes back to 0. The array is kept and resized by scs_p_AddParamDescs.
    s->nown_params = 0;
    const ItemList *keys = s->keyset != nullptr ? s->keyset->key_columns : nullptr;
    uint32_t rc = RC_OK;
    // The whole key is described once per repeat, then the application's parameters follow. Key
    // (a, b) with 2 repeats and 3 application parameters gives a, b, a, b and then those 3, so 7
    // in all; the markers in the statement must stand in the same order.
    for (uint32_t r = 0; rc == RC_OK && keys != nullptr && r < repeats; r++)
        for (uint32_t k = 0; rc == RC_OK && k < keys->count; k++)
            rc = scs_p_AddParamDescs(s, static_cast<const SCS_COLDESC *>(list_Item(keys, k)), 1, 0);
    if (rc == RC_OK && with_app)
        rc = scs_p_AddParamDescs(s, nullptr, 0, 1);
    if (rc != RC_OK)
        return rc;
    // The cast requires SCS_PARAMDESC to have the same layout as the engine's ParamDesc, so a
    // change to one has to be made in the other.
    return ENGINE_CALL_BELOW(s->lower->table, SetParamDescs, uint32_t,
                             (cursor, s->nown_params, reinterpret_cast<ParamDesc *>(s->own_params)));
}
