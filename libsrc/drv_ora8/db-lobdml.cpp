/* db-lobdml: the LOB rewrite of INSERT and UPDATE statements; see db-lobdml.h.
 *
 * The statement text is scanned with its quoted texts ('...' with '' inside, "..." names) and comments
 * (-- to the line end, slash-star to star-slash) skipped, so that a ":1" inside them is never taken for a
 * placeholder. */
#include "drv_ora8/db-lobdml.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_ora8/db-lob.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-sql.h"
#include "util/log.h"
#include "util/rescode.h"
#include "util/utalloc.h"

namespace {

// Stops at the terminating null, so a caller may test the returned character directly even at the
// end of the text.
const char *skip_ws(const char *p)
{
    while (*p && isspace((unsigned char)*p))
        p++;
    return p;
}

// These characters end a keyword match in word_at and delimit a name in word_before. The dot is
// left out, so for "t.DOC" word_before yields only "DOC", which is what the descriptions' column
// names are compared with.
bool is_word_char(char c)
{
    return isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#';
}

// Case-insensitive keyword test that also looks at the character after the word: "VALUES(" matches
// VALUES, "VALUES2" does not. p[n] is read only after n characters matched, so it is at worst the
// terminating null.
bool word_at(const char *p, const char *w)
{
    size_t n = strlen(w);
    return strncasecmp(p, w, n) == 0 && !is_word_char(p[n]);
}

/* The text after the target table's name of an INSERT INTO or UPDATE (white space skipped), or none. */
const char *after_table(const char *text, std::string *table)
{
    const char *p = skip_ws(text);
    if (word_at(p, "INSERT")) {
        p = skip_ws(p + 6);
        if (!word_at(p, "INTO"))
            return nullptr;
        p = skip_ws(p + 4);
    } else if (word_at(p, "UPDATE")) {
        p = skip_ws(p + 6);
    } else {
        return nullptr;
    }
    const char *start = p;
    while (*p && *p != '(' && !isspace((unsigned char)*p)) {
        // A quoted part is jumped over whole, so a blank or "(" inside the quotes does not end the
        // name. The quotes stay in *table, because the name is handed to the describe call as
        // written.
        if (*p == '"') {
            const char *e = strchr(p + 1, '"');
            if (!e)
                return nullptr;
            p = e + 1;
        } else {
            p++;
        }
    }
    if (p == start)
        return nullptr;
    if (table)
        table->assign(start, (size_t)(p - start));
    return skip_ws(p);
}

/* Compares a column name as written (quotes stripped, *quoted := 1 when it had them) with a description's
 * name, ignoring case. */
bool same_name(const std::string &written, const char *desc_name, uint32_t *quoted)
{
    std::string n = written;
    *quoted = 0;
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"') {
        n = n.substr(1, n.size() - 2);
        *quoted = 1;
    }
    return strcasecmp(n.c_str(), desc_name) == 0;
}

// Answers the index of the first description that matches, or -1. As a side effect it records
// whether the statement quoted the name, which db_RebuildDMLStmt uses when it writes the RETURNING
// list.
int32_t match_desc(const std::string &written, OciColDesc *descs, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t quoted = 0;
        if (same_name(written, descs[i].name, &quoted)) {
            descs[i].quoted_name = quoted;
            return (int32_t)i;
        }
    }
    return -1;
}

/* The name just before p (white space skipped backwards), bounded by text. */
std::string word_before(const char *text, const char *p)
{
    // The callers' p stands on the "=" of an assignment. A quoted name is returned with both
    // quotes, so that same_name can strip them and note that they were there; the result is empty
    // when no name precedes, as with "<=".
    while (p > text && isspace((unsigned char)p[-1]))
        p--;
    const char *end = p;
    if (p > text && p[-1] == '"') {
        p--;
        while (p > text && p[-1] != '"')
            p--;
        if (p > text)
            p--;
    } else {
        while (p > text && is_word_char(p[-1]))
            p--;
    }
    return std::string(p, (size_t)(end - p));
}

/* 1 when name reads the same unquoted: an upper-case identifier. */
bool plain_name(const char *name)
{
    // An empty name fails here as well, since the terminating null is not an upper-case letter.
    if (!isupper((unsigned char)name[0]))
        return false;
    for (const char *p = name; *p; p++)
        if (!(isupper((unsigned char)*p) || isdigit((unsigned char)*p) || *p == '_' || *p == '$' || *p == '#'))
            return false;
    return true;
}

} // namespace

// Finds the next ":" followed by a digit outside literals and comments; ":name" and ":=" are
// passed over. A null text answers null. The scan treats text as its beginning, so a caller that
// resumes must pass a position that is not inside a literal or comment.
const char *db_FindPlaceholder(const char *text)
{
    const char *p = text;
    while (p && *p) {
        const char *q = SqlScan_SkipLiteral(text, p);
        if (q != p) {
            p = q;
            continue;
        }
        if (*p == ':' && isdigit((unsigned char)p[1]))
            return p;
        p++;
    }
    return nullptr;
}

// Searches from text itself, so handing it a position that db_FindPlaceholder returned gives the
// character after that placeholder's last digit. Null when none is left.
const char *db_SkipPlaceholder(const char *text)
{
    const char *p = db_FindPlaceholder(text);
    if (!p)
        return nullptr;
    p++;
    while (isdigit((unsigned char)*p))
        p++;
    return p;
}

// Position, from 1, of the VALUES item that holds ":n", or 0. Only commas at depth 0 of the first
// parenthesis count: in "VALUES (:1, SUBSTR(:2, 1, 4), :3)" the commas inside SUBSTR are passed at
// depth 1, so n = 3 answers 3 and not 5.
uint32_t db_PlaceholderValuePos(uint32_t n, const char *text)
{
    const char *p = strchr(text, '(');
    if (!p)
        return 0;
    p++;
    uint32_t item = 1;
    int depth = 0;
    while (*p) {
        if (const char *q = SqlScan_SkipLiteral(text, p); q != p) {
            p = q;
            continue;
        }
        if (*p == '(') {
            depth++;
        } else if (*p == ')') {
            // The closing parenthesis of the value list itself: whatever follows it belongs to no
            // item.
            if (depth == 0)
                return 0;
            depth--;
        } else if (*p == ',' && depth == 0) {
            item++;
        } else if (*p == ':' && isdigit((unsigned char)p[1])) {
            uint32_t v = 0;
            int digits = 0;
            p++;
            while (isdigit((unsigned char)*p)) {
                // Digits past the ninth are consumed but not added, which keeps v within 32 bits;
                // such a number is then rejected by the digits test below.
                if (++digits <= 9)
                    v = v * 10 + (uint32_t)(*p - '0');
                p++;
            }
            if (digits <= 9 && v == n)
                return item;
            // p already stands behind the number, perhaps on a comma or parenthesis that still has
            // to be counted, so the p++ at the loop's end must be bypassed.
            continue;
        }
        p++;
    }
    return 0;
}

// Maps a placeholder to the index of the LOB column it feeds, or -1 to leave it an ordinary bind.
// UPDATE works backwards from pos to the name before "="; INSERT ignores pos and looks for the
// number k in the value list. The k-th placeholder therefore has to be written ":k". A match may
// also set quoted_name in the description.
int32_t db_PlaceholderColumn(const char *stmt, uint32_t k, const char *pos, OciColDesc *descs, uint32_t count)
{
    const char *p = skip_ws(stmt);
    if (word_at(p, "UPDATE")) {
        const char *q = pos;
        while (q > stmt && isspace((unsigned char)q[-1]))
            q--;
        // Only a placeholder directly after "=" is taken as a target. In "SET DOC = UPPER(:1)" the
        // character before it is "(", so it stays an ordinary bind.
        if (q == stmt || q[-1] != '=')
            return -1;
        std::string name = word_before(stmt, q - 1);
        // The two extra characters are the quotes, which are still part of the name here.
        if (name.empty() || name.size() > DBLOB_NAME_MAX + 2)
            return -1;
        return match_desc(name, descs, count);
    }
    const char *rest = after_table(stmt, nullptr);
    if (!rest)
        return -1;
    if (word_at(rest, "SELECT"))
        return -1;
    if (word_at(rest, "VALUES")) {
        uint32_t at = db_PlaceholderValuePos(k, rest);
        if (at == 0)
            return -1;
        // Without a column list the values follow the table's column order, so the item position
        // is compared with table_col_index. That index counts the table's non-LOB columns too,
        // although descs holds none of them.
        for (uint32_t i = 0; i < count; i++)
            if (descs[i].table_col_index == at) {
                // The statement spells no name here; whether RETURNING needs quotes is then
                // decided by plain_name alone.
                descs[i].quoted_name = 0;
                return (int32_t)i;
            }
        return -1;
    }
    if (*rest != '(')
        return -1;
    /* the column list */
    std::vector<std::string> names;
    const char *q = rest + 1;
    for (;;) {
        q = skip_ws(q);
        const char *start = q;
        if (*q == '"') {
            const char *e = strchr(q + 1, '"');
            if (!e)
                return -1;
            q = e + 1;
        } else {
            while (*q && *q != ',' && *q != ')' && !isspace((unsigned char)*q))
                q++;
        }
        names.emplace_back(start, (size_t)(q - start));
        q = skip_ws(q);
        if (*q == ',') {
            q++;
            continue;
        }
        if (*q == ')')
            break;
        // Anything but a comma or ")" after a name means this is no plain column list. "INSERT
        // INTO t (SELECT a FROM b)" ends here, after "SELECT" was collected as a name.
        return -1;
    }
    q = skip_ws(q + 1);
    if (word_at(q, "SELECT") || !word_at(q, "VALUES"))
        return -1;
    uint32_t at = db_PlaceholderValuePos(k, q);
    // More values than listed columns: there is no name to pair the item with.
    if (at == 0 || at > names.size())
        return -1;
    if (names[at - 1].size() > DBLOB_NAME_MAX + 2)
        return -1;
    return match_desc(names[at - 1], descs, count);
}

// Describes one table column into a new OciColDesc that the caller frees. With lob_only, a column
// that is neither CLOB nor BLOB answers RC_OK with *out null, so the caller has to test both.
// *status is written only when an OCI call fails.
uint32_t db_TblColDescGet(OCIParam *col, uint32_t lob_only, OCIError *errhp, sword *status, OciColDesc **out)
{
    if (!out)
        return RC_GENERAL_ERROR;
    *out = nullptr;
    // Zeroed memory matters: placeholder 0 means "fed by no placeholder" and returning_order 0
    // "not in the RETURNING list" until db_RebuildDMLStmt assigns them.
    auto *od = static_cast<OciColDesc *>(calloc(1, sizeof(OciColDesc)));
    if (!od)
        return RC_NO_MEMORY;
    ub2 type = 0;
    sword st = OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, errhp);
    if (st == OCI_SUCCESS && lob_only && type != SQLT_CLOB && type != SQLT_BLOB) {
        free(od);
        return RC_OK;
    }
    od->ora_type = type;
    OraText *name = nullptr;
    ub4 name_len = 0;
    ub2 size = 0;
    sb2 prec = 0;
    sb1 scale = 0;
    ub1 nullable = 0, form = 0;
    ub2 csid = 0;
    // From here each attribute is read only while st is still OCI_SUCCESS, so the first failure
    // survives to the single check below and is the status reported.
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &name, &name_len, OCI_ATTR_NAME, errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &form, nullptr, OCI_ATTR_CHARSET_FORM, errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(col, OCI_DTYPE_PARAM, &csid, nullptr, OCI_ATTR_CHARSET_ID, errhp);
    if (st != OCI_SUCCESS) {
        if (status)
            *status = st;
        free(od);
        return RC_GENERAL_ERROR;
    }
    // OCI hands out the name with a length and not as a terminated string; it is cut to
    // OCICOL_NAME_MAX and terminated in the copy.
    size_t n = name && name_len < OCICOL_NAME_MAX ? name_len : (name ? OCICOL_NAME_MAX : 0);
    if (n)
        memcpy(od->name, name, n);
    od->name[n] = 0;
    od->size = size ? size : 1;
    od->precision = prec;
    od->scale = scale;
    od->nullable = nullable;
    od->charset_form = form;
    od->charset_id = csid;
    *out = od;
    return RC_OK;
}

// Puts an empty-LOB constructor in place of each placeholder that feeds a LOB column, renumbers
// the others and appends RETURNING ... INTO. With B a CLOB, "INSERT INTO T (A,B,C) VALUES
// (:1,:2,:3)" becomes "INSERT INTO T (A,B,C) VALUES (:1,EMPTY_CLOB(),:2) RETURNING B INTO :3". The
// total number of binds stays the same and the LOB locators take the last positions, on which
// db_BindLOBReturning relies.
uint32_t db_RebuildDMLStmt(DB_Curs *c, char **text)
{
    const char *src = *text;
    OciColDesc *descs = c->res;
    uint32_t count = c->nres;
    std::string out;
    uint32_t k = 0, m = 0;
    const char *p = src;
    while (const char *ph = db_FindPlaceholder(p)) {
        out.append(p, (size_t)(ph - p));
        k++;
        // The lookup runs on the untouched source with the original number k, because out already
        // carries shifted numbers.
        int32_t idx = db_PlaceholderColumn(src, k, ph, descs, count);
        // A column gets one constructor and one RETURNING entry; a further placeholder that maps
        // to the same column stays an ordinary bind.
        if (idx >= 0 && descs[idx].placeholder == 0) {
            m++;
            // The offset is that of the constructor in the rewritten text, taken before it is
            // appended; db_LOBNullVariant replaces it there. placeholder keeps the original
            // number, which is the parameter's column in the dataset.
            descs[idx].text_pos = (uint32_t)out.size();
            out += descs[idx].ora_type == SQLT_BLOB ? "EMPTY_BLOB()" : "EMPTY_CLOB()";
            descs[idx].placeholder = (uint16_t)k;
            descs[idx].returning_order = (uint16_t)m;
        } else {
            // m LOB placeholders have dropped out so far, so the ordinary ones close up: in the
            // example above, k = 3 and m = 1 give ":2".
            out += ":" + std::to_string(k - m);
        }
        p = db_SkipPlaceholder(ph);
    }
    out += p;
    if (m > 0) {
        out += " RETURNING ";
        for (uint32_t r = 1; r <= m; r++) {
            const OciColDesc *d = nullptr;
            for (uint32_t i = 0; i < count; i++)
                if (descs[i].returning_order == r && descs[i].placeholder)
                    d = &descs[i];
            if (!d) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_RebuildDMLStmt: Couldn't find OciColDesc for LOB.");
                return RC_GENERAL_ERROR;
            }
            if (r > 1)
                out += ", ";
            /* a name that only quotes can write (lower case, other characters) is quoted even when the
             * statement reached it by position */
            out += d->quoted_name || !plain_name(d->name) ? "\"" + std::string(d->name) + "\"" : std::string(d->name);
        }
        out += " INTO ";
        // With k = 5 and m = 2 the ordinary binds use :1 to :3 and this writes ":4, :5", in the
        // same order as the names.
        for (uint32_t r = k - m + 1; r <= k; r++) {
            if (r > k - m + 1)
                out += ", ";
            out += ":" + std::to_string(r);
        }
        char *copy = strdup(out.c_str());
        if (!copy)
            return RC_NO_MEMORY;
        // The old text is released only once the copy exists, so *text stays valid when memory
        // runs out. It must be heap memory that free accepts.
        free(*text);
        *text = copy;
    }
    /* only the targets that a placeholder feeds stay */
    uint32_t kept = 0;
    // Compacts the array in place. If only the second of three targets is fed, it moves to slot 0,
    // slots 1 and 2 are cleared, nres becomes 1 and nres_spare grows by 2.
    for (uint32_t i = 0; i < count; i++) {
        if (descs[i].placeholder == 0) {
            db_IntermBuffFree(&descs[i]);
            continue;
        }
        if (kept != i)
            descs[kept] = descs[i];
        kept++;
    }
    // A moved entry leaves its old bytes behind; clearing the tail keeps two slots from holding
    // the same buffer pointers.
    if (kept < count)
        memset(&descs[kept], 0, (size_t)(count - kept) * sizeof(OciColDesc));
    c->nres_spare = (uint16_t)(c->nres_spare + (count - kept));
    c->nres = (uint16_t)kept;
    return RC_OK;
}

// Describes the target table, gathers its LOB columns in c->res and has db_RebuildDMLStmt rewrite
// *text. RC_OK does not mean a rewrite took place: a target that cannot be described or has no LOB
// column leaves the text alone. What the caller can go by is c->nres, the number of LOB targets
// that placeholders feed.
uint32_t db_Check4LOBParams(DB_Curs *c, char **text)
{
    CursorRecord *cr = c->cursor;
    std::string table;
    if (!*text || !after_table(*text, &table))
        return RC_GENERAL_ERROR;
    if (table.size() > DBLOB_NAME_MAX * 2 + 5)
        return RC_OK; /* no table of that length can be described: the statement stays as it is */
    OCIDescribe *dsc = nullptr;
    OCIError *errhp = c->err->errhp;
    sword st = OCIHandleAlloc(c->conn->envhp, reinterpret_cast<void **>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_Check4LOBParams: OCIDescriptorAlloc() failed.");
        return RC_GENERAL_ERROR;
    }
    uint32_t rc = RC_OK;
    st = OCIDescribeAny(c->conn->svchp, errhp, const_cast<char *>(table.c_str()), (ub4)table.size(),
                        OCI_OTYPE_NAME, 1, OCI_PTYPE_TABLE, dsc);
    // The name may be a view, which the table lookup does not find; a second try asks for that
    // type before giving up.
    if (st != OCI_SUCCESS)
        st = OCIDescribeAny(c->conn->svchp, errhp, const_cast<char *>(table.c_str()), (ub4)table.size(),
                            OCI_OTYPE_NAME, 1, OCI_PTYPE_VIEW, dsc);
    if (st != OCI_SUCCESS) {
        OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
        return RC_OK; /* not described: the statement stays as it is */
    }
    OCIParam *obj = nullptr, *cols = nullptr;
    ub2 ncols = 0;
    st = OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &obj, nullptr, OCI_ATTR_PARAM, errhp);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_Check4LOBParams: OCIAttrGet(OCI_ATTR_PARAM) failed.");
        rc = RC_GENERAL_ERROR;
    }
    if (rc == RC_OK && (st = OCIAttrGet(obj, OCI_DTYPE_PARAM, &ncols, nullptr, OCI_ATTR_NUM_COLS, errhp)) !=
                           OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_Check4LOBParams: OCIAttrGet(OCI_ATTR_NUM_COLS) failed.");
        rc = RC_GENERAL_ERROR;
    }
    if (rc == RC_OK && (st = OCIAttrGet(obj, OCI_DTYPE_PARAM, &cols, nullptr, OCI_ATTR_LIST_COLUMNS, errhp)) !=
                           OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "db_Check4LOBParams: OCIAttrGet(OCI_ATTR_LIST_COLUMNS) failed.");
        rc = RC_GENERAL_ERROR;
    }
    uint32_t found = 0;
    if (rc == RC_OK)
        db_ColDescsFree(c); /* an INSERT or UPDATE has no result columns: the array holds only LOB targets */
    for (ub2 i = 1; rc == RC_OK && i <= ncols; i++) {
        OCIParam *col = nullptr;
        st = OCIParamGet(cols, OCI_DTYPE_PARAM, errhp, reinterpret_cast<void **>(&col), i);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "db_Check4LOBParams: OCIAttrGet(OCI_ATTR_DATA_TYPE) failed.");
            rc = RC_GENERAL_ERROR;
            break;
        }
        OciColDesc *od = nullptr;
        sword cst = OCI_SUCCESS;
        rc = db_TblColDescGet(col, 1, errhp, &cst, &od);
        if (rc != RC_OK) {
            st = cst;
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_Check4LOBParams: db_TblColDescGet() failed");
            break;
        }
        if (!od)
            continue;
        // Column positions count from 1, as OCIParamGet expects them, and db_PlaceholderColumn
        // compares them with item positions that also start at 1.
        od->table_col_index = i;
        if (c->nres_spare == 0 && (rc = db_ColDescsGrow(c, 10)) != RC_OK) {
            free(od);
            break;
        }
        // The structure is copied by value and only its shell freed, so anything it points to now
        // belongs to the array slot.
        c->res[c->nres++] = *od;
        c->nres_spare--;
        free(od);
        found++;
    }
    if (rc == RC_OK && found > 0)
        rc = db_RebuildDMLStmt(c, text);
    if (rc == RC_GENERAL_ERROR)
        db_PostOCI(&cr->errors, c->err, st);
    OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
    return rc;
}

// The in-bind callback of the RETURNING binds. OCI asks for input even though these binds only
// receive, so it gets a NULL value in one piece. The indicator is static because OCI reads it
// through the pointer after this function has returned.
sb4 cbf_no_data(void *, OCIBind *, ub4, ub4, void **bufpp, ub4 *alenp, ub1 *piecep, void **indpp)
{
    static int16_t null_ind = -1;
    *bufpp = nullptr;
    *alenp = 0;
    *indpp = &null_ind;
    *piecep = OCI_ONE_PIECE;
    return OCI_CONTINUE;
}

// Binds the locators that RETURNING delivers, to be called before each execute since it also
// discards the chains of the previous one. nparams counts every placeholder of the statement, LOB
// ones included, so the last positions are the RETURNING binds.
uint32_t db_BindLOBReturning(DB_Curs *c, uint32_t nparams)
{
    CursorRecord *cr = c->cursor;
    uint16_t lobs = 0;
    for (uint16_t i = 0; i < c->nres; i++)
        if (c->res[i].placeholder && c->res[i].returning_order)
            lobs++;
    // Runs over the old count, so it has to come before nreturning is overwritten and before the
    // array may be replaced.
    for (uint16_t i = 0; i < c->nreturning; i++)
        db_LOBChunkListFree(c->returning[i].chain);
    if (c->nreturning != lobs || !c->returning) {
        free(c->returning);
        free(c->lob_binds);
        c->returning = static_cast<DbReturning *>(s_alloc(lobs ? lobs : 1, sizeof(DbReturning)));
        c->lob_binds = static_cast<OCIBind **>(s_alloc(lobs ? lobs : 1, sizeof(OCIBind *)));
    }
    c->nreturning = lobs;
    c->nlob_binds = lobs;
    OCIError *errhp = c->err->errhp;
    for (uint16_t r = 1; r <= lobs; r++) {
        const OciColDesc *od = nullptr;
        for (uint16_t i = 0; i < c->nres; i++)
            if (c->res[i].returning_order == r && c->res[i].placeholder)
                od = &c->res[i];
        if (!od)
            return RC_GENERAL_ERROR;
        uint16_t i = (uint16_t)(r - 1);
        // The callbacks get the address of this element as their context, so the array must stay
        // in place until the execute is over. The chain starts empty.
        c->returning[i] = DbReturning{c, od->ora_type, nullptr};
        c->lob_binds[i] = nullptr;
        // With nparams = 5 and two LOBs the positions are 4 and 5. No buffer is given:
        // OCI_DATA_AT_EXEC makes OCI ask the callbacks registered below for it during the execute.
        sword st = OCIBindByPos(c->stmt, &c->lob_binds[i], errhp, nparams - lobs + 1 + i, nullptr, 8,
                                od->ora_type, nullptr, nullptr, nullptr, 0, nullptr, OCI_DATA_AT_EXEC);
        // An NCLOB column has the same type code as a CLOB and differs by its character set form,
        // which the bind must repeat.
        if (st == OCI_SUCCESS && od->charset_form == SQLCS_NCHAR) {
            ub1 form = SQLCS_NCHAR;
            st = OCIAttrSet(c->lob_binds[i], OCI_HTYPE_BIND, &form, 0, OCI_ATTR_CHARSET_FORM, errhp);
        }
        if (st == OCI_SUCCESS)
            st = OCIBindDynamic(c->lob_binds[i], errhp, &c->returning[i], cbf_no_data, &c->returning[i],
                                cbf_get_data);
        if (st != OCI_SUCCESS) {
            db_PostOCI(&cr->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
    }
    return RC_OK;
}

// Prepares a second statement in which the constructors of NULL parameters read NULL, so that the
// column becomes NULL and not an empty LOB. *out stays null with RC_OK when there is nothing to
// replace; otherwise the caller owns the handle. The binds keep their numbers, as the RETURNING
// list is unchanged.
uint32_t db_LOBNullVariant(DB_Curs *c, OCIStmt **out)
{
    *out = nullptr;
    CursorRecord *cr = c->cursor;
    const Dataset *ds = cr->params;
    const char *text = cr->request.translated;
    // The text is one for all rows of an execute, so NULL can be written into it only when there
    // is a single row.
    if (!ds || ds->nrows != 1 || !text)
        return RC_OK;
    std::string variant = text;
    bool any = false;
    /* from the last constructor to the first, so that the offsets before stay right */
    for (uint32_t r = c->nres; r > 0; r--) {
        const OciColDesc *d = nullptr;
        for (uint16_t i = 0; i < c->nres; i++)
            if (c->res[i].returning_order == r && c->res[i].placeholder)
                d = &c->res[i];
        if (!d || d->placeholder > ds->ncols || ds->cols[d->placeholder - 1].ind[0] != IND_NULL)
            continue;
        // Both constructors are 12 characters long. The comparison makes sure that the recorded
        // offset really points at one before text is replaced.
        if (variant.compare(d->text_pos, 12, d->ora_type == SQLT_BLOB ? "EMPTY_BLOB()" : "EMPTY_CLOB()") != 0)
            continue;
        // Shortens the text by 8 characters, which would shift the offset of every constructor
        // behind it.
        variant.replace(d->text_pos, 12, "NULL");
        any = true;
    }
    if (!any)
        return RC_OK;
    OCIStmt *st = nullptr;
    sword rc = OCIHandleAlloc(c->conn->envhp, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr);
    if (rc == OCI_SUCCESS)
        rc = OCIStmtPrepare(st, c->err->errhp, (const OraText *)variant.c_str(), (ub4)variant.size(),
                            OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBNullVariant: OCIStmtPrepare() failed");
        db_PostOCI(&cr->errors, c->err, rc);
        if (st)
            OCIHandleFree(st, OCI_HTYPE_STMT);
        return RC_GENERAL_ERROR;
    }
    *out = st;
    return RC_OK;
}
