/* db-proc: analysis, description and call block of stored procedure calls. */
#include "drv_ora8/db-proc.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_ora8/db-types.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-sql.h"
#include "records/records.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

/* Past the white space and comments at p. */
const char *skip_space(const char *p)
{
    // White space and comments may alternate, so the loop goes on until a pass meets no comment:
    // SqlScan_SkipComment handing back p itself is the only way out. At the end of the text p
    // stays on the NUL.
    for (;;) {
        while (*p && isspace((unsigned char)*p))
            p++;
        const char *e = SqlScan_SkipComment(p);
        if (e == p)
            return p;
        p = e;
    }
}

/* A top-level argument of the call text: [start, end) with the white space around it removed. */
struct CallArg {
    // Both ends point into the call text and own nothing, so the text must outlive the argument.
    // An empty argument has start equal to end.
    const char *start;
    const char *end;
};

/* The top-level arguments of the list that opens at p ("("); false when it never closes. */
bool split_args(const char *p, std::vector<CallArg> *args, const char **close)
{
    args->clear();
    // paren stays at the opening parenthesis as the origin handed to SqlScan_SkipLiteral, while a
    // marks where the current argument begins.
    const char *paren = p;
    const char *a = ++p;
    // Counts only parentheses nested inside the list; its own opening one is already passed, so a
    // ")" met at depth 0 closes the list.
    int depth = 0;
    while (*p) {
        // A literal is jumped over whole, so a comma or parenthesis inside it neither splits an
        // argument nor changes the depth.
        if (const char *e = SqlScan_SkipLiteral(paren, p); e != p) {
            p = e;
            continue;
        }
        if (*p == '(') {
            // In "(:1, f(a, b), :2)" this raises depth to 1 before the comma between a and b,
            // which is therefore passed over; the result is three arguments, not four.
            depth++;
        } else if (*p == ')' || (*p == ',' && depth == 0)) {
            if (*p == ')' && depth > 0) {
                depth--;
                p++;
                continue;
            }
            // Comments ahead of an argument go with its leading white space; behind it only white
            // space is trimmed. The e > s test stops the trim at an empty argument.
            const char *s = skip_space(a), *e = p;
            while (e > s && isspace((unsigned char)e[-1]))
                e--;
            args->push_back(CallArg{s, e});
            if (*p == ')') {
                // "()" has pushed one empty argument by now, which is dropped so that the count is
                // 0. In "(,)" two empty ones stand and are kept.
                if (args->size() == 1 && s == e)
                    args->clear(); /* empty parentheses */
                if (close)
                    *close = p;
                return true;
            }
            a = p + 1;
        }
        p++;
    }
    return false;
}

/* ":" and digits, nothing else. */
bool is_placeholder(const CallArg &a)
{
    // The shortest placeholder is two characters, as in ":1". An expression such as ":1+1" fails
    // at the "+", so it counts as an argument that is no placeholder.
    if (a.end - a.start < 2 || a.start[0] != ':')
        return false;
    for (const char *p = a.start + 1; p < a.end; p++)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}

bool is_rset_type(uint16_t t)
{
    return t == SQLT_RSET || t == SQLT_CUR;
}

/* The position of the "=" of the return form, outside quotes; none when there is none. */
const char *return_equals(const char *text)
{
    for (const char *p = text; *p;) {
        if (const char *e = SqlScan_SkipLiteral(text, p); e != p) {
            p = e;
            continue;
        }
        if (*p == '=')
            return p;
        // An "=" behind the first parenthesis belongs to the arguments, as in "p(a => :1)", and
        // must not be taken for the return form.
        if (*p == '(')
            return nullptr;
        p++;
    }
    return nullptr;
}

// The callers pass as row the result code they are about to return, so the client gets a specific
// text along with that code.
void post_text(DB_Curs *c, uint32_t row, const char *text)
{
    ErrList_PostText(&c->cursor->errors, row, text);
}

/* Copies an OCI text attribute into dest (size bytes with the NUL). */
void copy_name(char *dest, size_t size, const OraText *name, ub4 len)
{
    // The attribute comes with a length and no NUL to rely on. A missing name becomes the empty
    // string and a long one is cut to size - 1 bytes; size must be at least 1.
    size_t n = name ? len : 0;
    if (n >= size)
        n = size - 1;
    if (n)
        memcpy(dest, name, n);
    dest[n] = 0;
}

/* Reads the argument elements of the object's parameter into the cursor's argument descriptions. */
uint32_t read_arguments(DB_Curs *c, OCIParam *obj)
{
    OCIError *eh = c->err->errhp;
    CursorRecord *cr = c->cursor;
    ub1 ptype = 0;
    OCIParam *list = nullptr;
    ub2 n = 0;
    // Each further call is made only while st is still OCI_SUCCESS, so the single test at the end
    // sees the status of the first failure.
    sword st = OCIAttrGet(obj, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, eh);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(obj, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, eh);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(list, OCI_DTYPE_PARAM, &n, nullptr, OCI_ATTR_NUM_PARAMS, eh);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetProcArgDescs: OCIAttrGet failed");
        db_PostOCI(&cr->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    bool function = ptype == OCI_PTYPE_FUNC;
    // The one extra element leaves room for the return value, which a function's list carries in
    // front of its arguments.
    if (n > DBPROC_MAX_ARGS + 1) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Internal table overflow");
        post_text(c, RC_NOT_CAPABLE, "Internal table overflow");
        return RC_NOT_CAPABLE;
    }
    // Slot 0 stands for the return value, so an argument's index equals its position in both kinds
    // of object. A function with two arguments has n = 3 and fills slots 0 to 2; a procedure with
    // two has n = 2, fills slots 1 and 2 and leaves slot 0 zeroed. narg_descs is 3 either way.
    OciColDesc *d = static_cast<OciColDesc *>(calloc((size_t)n + 1, sizeof(OciColDesc)));
    if (!d)
        return RC_NO_MEMORY;
    // The array is handed to the cursor before it is filled, so that db_GetProcArgDescs can
    // release it with db_ProcArgDescsFree when an element below fails.
    c->arg_descs = d;
    c->narg_descs = function ? n : (uint16_t)(n + 1);
    c->return_function = function ? 1 : 0;
    // The same index serves OCIParamGet and the array: the list of a function is read from element
    // 0, that of a procedure from element 1.
    uint32_t first = function ? 0 : 1, last = function ? (uint32_t)n : (uint32_t)n + 1;
    for (uint32_t i = first; i < last; i++) {
        OCIParam *arg = nullptr;
        OciColDesc *od = &d[i];
        OraText *name = nullptr;
        ub4 name_len = 0;
        ub4 mode = 0;
        ub2 pos = 0, type = 0, size = 0;
        ub1 prec = 0, is_null = 0;
        sb1 scale = 0;
        st = OCIParamGet(list, OCI_DTYPE_PARAM, eh, reinterpret_cast<void **>(&arg), i);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &name, &name_len, OCI_ATTR_NAME, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &pos, nullptr, OCI_ATTR_POSITION, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &mode, nullptr, OCI_ATTR_IOMODE, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(arg, OCI_DTYPE_PARAM, &is_null, nullptr, OCI_ATTR_IS_NULL, eh);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetProcArgDescs: OCIAttrGet failed");
            db_PostOCI(&cr->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
        copy_name(od->arg_name, sizeof od->arg_name, name, name_len);
        ConnRecord *conn = c->conn->conn;
        // The name is converted in place, with its own buffer as source and target, when the
        // client works in UTF-16. Only a result of -2 is treated as failure.
        if (conn && conn->utf16_client && od->arg_name[0] &&
            ORA_ToUnicode(c->conn->envhp, od->arg_name, od->arg_name, sizeof od->arg_name, nullptr) == -2) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetProcArgDescs: OCIAttrGet failed");
            return RC_GENERAL_ERROR;
        }
        od->position = pos;
        // Holds the OCI_TYPEPARAM_* mode, which count_arg_modes and make_param_descs compare
        // against later.
        od->direction = mode;
        od->ora_type = type;
        od->precision = prec;
        od->scale = scale;
        od->size = size;
        od->nullable = is_null;
        // A result set in slot 0, the return value of a function, is counted too, whereas the
        // loops that insert or shift positions start at slot 1.
        if (is_rset_type(type))
            c->nrset_args++;
    }
    return RC_OK;
}

/* Describes name as the object type ptype into the handle; its parameter into *obj. */
sword describe(DB_Curs *c, OCIDescribe *dsc, const std::string &name, ub1 ptype, OCIParam **obj)
{
    // The parameter stored in *obj lives inside the describe handle, so dsc must not be freed
    // while *obj or anything reached through it is in use. Errors are left to the caller to post,
    // since a failed attempt may be followed by another.
    sword st = OCIDescribeAny(c->conn->svchp, c->err->errhp, const_cast<char *>(name.c_str()), (ub4)name.size(),
                              OCI_OTYPE_NAME, OCI_DEFAULT, ptype, dsc);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, obj, nullptr, OCI_ATTR_PARAM, c->err->errhp);
    return st;
}

/* The subprogram of the package whose name is the procedure name, ignoring case. 0 or 15. */
uint32_t packaged_subprogram(DB_Curs *c, OCIParam *pkg, OCIParam **out)
{
    OCIError *eh = c->err->errhp;
    OCIParam *list = nullptr;
    ub2 n = 0;
    sword st = OCIAttrGet(pkg, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_SUBPROGRAMS, eh);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(list, OCI_DTYPE_PARAM, &n, nullptr, OCI_ATTR_NUM_PARAMS, eh);
    size_t want = strlen(c->proc_name);
    // Subprograms are numbered from 0 here. The first name that matches ends the search, so among
    // overloads the first one listed is described.
    for (ub2 i = 0; st == OCI_SUCCESS && i < n; i++) {
        OCIParam *sub = nullptr;
        OraText *name = nullptr;
        ub4 len = 0;
        st = OCIParamGet(list, OCI_DTYPE_PARAM, eh, reinterpret_cast<void **>(&sub), i);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(sub, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, eh);
        // The lengths are compared first, because the name has no NUL to count on and strncasecmp
        // alone would let "PAY" match the start of "PAYALL".
        if (st == OCI_SUCCESS && name && len == want && strncasecmp((const char *)name, c->proc_name, want) == 0) {
            *out = sub;
            return RC_OK;
        }
    }
    // Reached when a call failed or when the list ran out without a match; only the first case has
    // an OCI error to post.
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetPackagedSubProgHandl failed");
        db_PostOCI(&c->cursor->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetPackagedSubProgHandl failed: subprogram not found");
    post_text(c, RC_GENERAL_ERROR, "subprogram not found");
    return RC_GENERAL_ERROR;
}

/* Makes placeholder positions past each REF CURSOR argument that the call text leaves out. */
void shift_positions(DB_Curs *c, uint32_t *pos)
{
    // For a procedure (in, cursor, in) called as "p(:1, :2)", pos starts as {1, 2}; the cursor at
    // 2 moves the second entry, giving {1, 3}. Going upwards matters, since each later cursor is
    // compared with positions already moved: with cursors at 1 and 3, {1, 2} becomes {2, 3} and
    // then {2, 4}. Position 0, the return value, never moves.
    for (uint16_t a = 1; a < c->narg_descs; a++) {
        if (!is_rset_type(c->arg_descs[a].ora_type))
            continue;
        uint16_t at = c->arg_descs[a].position ? c->arg_descs[a].position : a;
        for (int32_t j = 0; j < c->placeholders; j++)
            if (pos[j] != 0 && pos[j] >= at)
                pos[j]++;
    }
}

/* The argument a placeholder at position p stands for, or none (a return value of a procedure, or a
 * position past the object's arguments). */
const OciColDesc *arg_at(const DB_Curs *c, uint32_t p)
{
    if (p == 0 && !c->return_function)
        return nullptr;
    return p < c->narg_descs ? &c->arg_descs[p] : nullptr;
}

/* The statement's output, input and input/output counts from what the placeholders stand for. REF CURSOR
 * arguments carry no value and are counted in none. */
void count_arg_modes(DB_Curs *c, Request *rq, const uint32_t *pos)
{
    uint16_t out = 0, in = 0, inout = 0;
    for (int32_t j = 0; j < c->placeholders; j++) {
        const OciColDesc *a = arg_at(c, pos[j]);
        // Tested before the type, so a return placeholder counts as an output whatever it returns.
        // For ":1 = f(:2, :3)" with :3 in/out the counts are one output, one input and one in/out.
        // A position without a description falls through to the inputs.
        if (pos[j] == 0)
            out++;
        else if (a && is_rset_type(a->ora_type))
            continue;
        else if (a && a->direction == OCI_TYPEPARAM_OUT)
            out++;
        else if (a && a->direction == OCI_TYPEPARAM_INOUT)
            inout++;
        else
            in++;
    }
    rq->select_items = out;
    rq->params = in;
    rq->inout_params = inout;
}

/* The cursor record's parameter descriptions, one per placeholder. 0, 15, 16. */
uint32_t make_param_descs(DB_Curs *c, const uint32_t *pos)
{
    CursorRecord *cr = c->cursor;
    ConnRecord *conn = c->conn->conn;
    uint32_t jet = conn ? conn->jet_switch : 0, large = conn ? conn->large_numbers : 0;
    uint32_t unicode = conn ? conn->utf16_client : 0;
    // The old array is released while nparams still holds its length; both are then emptied, so a
    // failure below leaves the cursor record without descriptions rather than with stale ones.
    if (cr->param_descs)
        coldesc_Free(cr->param_descs, cr->nparams);
    cr->param_descs = nullptr;
    cr->nparams = 0;
    uint16_t n = (uint16_t)c->placeholders;
    if (n == 0)
        return RC_OK;
    ColumnDesc *d = coldesc_New(n);
    if (!d)
        return RC_NO_MEMORY;
    // Every description starts from these values, and a placeholder whose position lies past the
    // object's arguments keeps them, because the loop below skips it.
    for (uint16_t j = 0; j < n; j++) {
        strcpy(d[j].label, "*I");
        d[j].ora_type = -9999;
        d[j].sql_type = SQL_VARCHAR;
        d[j].nullable = 2;
        d[j].ctype = CT_STRING;
    }
    for (uint16_t j = 0; j < n; j++) {
        const OciColDesc *a = arg_at(c, pos[j]);
        OciColDesc od{};
        if (a) {
            od = *a;
        } else if (pos[j] == 0) {
            /* the return placeholder of a procedure: a text output that is never bound */
            od.ora_type = SQLT_CHR;
            od.size = 4000;
            od.direction = OCI_TYPEPARAM_OUT;
            od.nullable = 1;
        } else {
            continue;
        }
        // The argument's name replaces whatever base column the fresh description held. The return
        // placeholder of a procedure has no argument behind it and gets no name.
        if (a && a->arg_name[0]) {
            free(d[j].base_column);
            d[j].base_column = strdup(a->arg_name);
        }
        // Placeholders are numbered from 1 for the conversion. When it fails the whole array goes,
        // including the entries already filled.
        uint32_t rc = db_ColDescToColInfo(&d[j], j + 1u, &od, jet, large, unicode);
        if (rc != RC_OK) {
            coldesc_Free(d, n);
            return rc;
        }
        // Pure inputs keep the length found by the conversion. Outputs, in/out arguments and any
        // return value go on to the switch, where some types get a fixed maximum instead.
        if (od.direction == OCI_TYPEPARAM_IN && pos[j] != 0)
            continue;
        switch (od.ora_type) {
        case SQLT_LNG:
        case SQLT_BIN:
        case SQLT_LBI: d[j].octet_length = DBPROC_INOUT_MAX; break;
        case SQLT_CHR:
        // A UTF-16 client takes two bytes for each character unit, hence the doubled length here
        // and in the next case (255 becomes 510).
        case SQLT_AFC: d[j].octet_length = unicode ? 2u * (uint32_t)DBPROC_INOUT_MAX : (uint32_t)DBPROC_INOUT_MAX; break;
        case SQLT_LAB: d[j].octet_length = unicode ? 510 : 255; break;
        default: break;
        }
    }
    // Attached only when every entry is complete, with the count set alongside since coldesc_Free
    // needs it.
    cr->param_descs = d;
    cr->nparams = n;
    return RC_OK;
}

} // namespace

// Tells the call forms apart by the first character that is neither space nor comment. "p(:1)"
// gives 0, ":1 = f(:2)" gives 1, and ":1 f(:2)", which opens with a placeholder but has no "="
// before the parenthesis, gives RC_SYNTAX_ERROR. Callers must test for that code before using the
// result as a flag.
uint32_t db_HasReturnValue(const char *text)
{
    const char *p = skip_space(text);
    if (*p != ':')
        return 0;
    return return_equals(p) ? 1u : (uint32_t)RC_SYNTAX_ERROR;
}

// Finds the object name and splits it into schema, package and procedure. return_form must be set
// beforehand, as it decides whether the search starts behind the "=" or at the beginning of the
// text.
uint32_t db_ParseProcName(DB_Curs *c, const char *text)
{
    c->proc_name[0] = c->package[0] = c->schema[0] = 0;
    const char *p = text;
    if (c->return_form) {
        const char *eq = return_equals(text);
        if (!eq)
            return RC_SYNTAX_ERROR;
        p = eq + 1;
    }
    p = skip_space(p);
    const char *e = p;
    while (*e && *e != '(' && !isspace((unsigned char)*e) && *e != ';')
        e++;
    size_t len = (size_t)(e - p);
    // Kept as offsets, not pointers. db_GetProcArgDescs and db_ProcBlockText apply them to the
    // request's translated text, so they hold only while that is the text parsed here.
    c->name_start = (uint32_t)(p - text);
    c->name_len = (uint32_t)len;
    if (len == 0 || len > DBPROC_NAME_MAX) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "The stored procedure name is missing or too long");
        ErrList_PostIndex(&c->cursor->errors, RC_SYNTAX_ERROR);
        return RC_SYNTAX_ERROR;
    }
    std::string name(p, len);
    std::vector<std::string> parts;
    size_t from = 0;
    // At least one part is always pushed, so parts[k - 1] below exists. A leading, trailing or
    // doubled dot yields an empty part, which is refused further down.
    for (;;) {
        size_t dot = name.find('.', from);
        parts.push_back(name.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    size_t k = parts.size();
    // Each part must be shorter than its field, leaving a byte for the NUL; the strcpy calls below
    // rely on this. The tests on k come first so that no missing part is looked at.
    bool fits = k <= 3 && parts[k - 1].size() < sizeof c->proc_name && (k < 2 || parts[k - 2].size() < sizeof c->package) &&
                (k < 3 || parts[0].size() < sizeof c->schema);
    for (const std::string &s : parts)
        fits = fits && !s.empty();
    if (!fits) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "The stored procedure name does not fit: %s", name.c_str());
        ErrList_PostIndex(&c->cursor->errors, RC_SYNTAX_ERROR);
        return RC_SYNTAX_ERROR;
    }
    strcpy(c->proc_name, parts[k - 1].c_str());
    // With two parts the first is stored as the package even if it is really a schema: "HR.RAISE"
    // gives package HR and procedure RAISE. db_GetProcArgDescs sorts this out by trying the
    // package and then the whole name.
    if (k >= 2)
        strcpy(c->package, parts[k - 2].c_str());
    if (k == 3)
        strcpy(c->schema, parts[0].c_str());
    return RC_OK;
}

// Fills pos with the argument position of each placeholder, 0 standing for the return value. ":1 =
// f(:2, 5, :3)" gives {0, 1, 3} and three placeholders: the constant takes up position 2 but gets
// no entry. db_ParseProcName must have run, and pos needs room for DBPROC_MAX_ARGS entries.
uint32_t db_ParseCallArgs(DB_Curs *c, const char *text, uint16_t markers, uint32_t *pos)
{
    int32_t n = 0;
    if (c->return_form)
        pos[n++] = 0;
    const char *p = skip_space(text + c->name_start + c->name_len);
    std::vector<CallArg> args;
    if (*p == '(') {
        if (!split_args(p, &args, nullptr)) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "The stored procedure call misses its closing parenthesis");
            ErrList_PostIndex(&c->cursor->errors, RC_SYNTAX_ERROR);
            return RC_SYNTAX_ERROR;
        }
    }
    if (args.size() > DBPROC_MAX_ARGS) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Internal table overflow");
        post_text(c, RC_NOT_CAPABLE, "Internal table overflow");
        return RC_NOT_CAPABLE;
    }
    for (size_t i = 0; i < args.size(); i++) {
        if (!is_placeholder(args[i]))
            continue;
        // The return value already takes one entry, so a full list of placeholder arguments can
        // exceed pos even though the argument count passed the test above.
        if (n >= DBPROC_MAX_ARGS) {
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Internal table overflow");
            post_text(c, RC_NOT_CAPABLE, "Internal table overflow");
            return RC_NOT_CAPABLE;
        }
        pos[n++] = (uint32_t)i + 1;
    }
    c->placeholders = n;
    // markers is the caller's own count of placeholders. A difference means that some do not stand
    // alone as an argument: "p(:1 + 1)" has one marker but yields n = 0, and such a value could
    // not be matched to an argument.
    if (n != (int32_t)markers) {
        log_printf(LOGL_NOTICE, __FILE__, __LINE__, "The stored procedure call is too complex");
        post_text(c, RC_GENERAL_ERROR, "The stored procedure call is too complex");
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

// Looks the object up in the database and leaves its arguments in the cursor. A name with a
// package part is tried as a packaged subprogram first, then the name as written is described
// directly. On failure no argument descriptions remain.
uint32_t db_GetProcArgDescs(DB_Curs *c)
{
    CursorRecord *cr = c->cursor;
    db_ProcArgDescsFree(c);
    c->nrset_args = 0;
    c->return_function = 0;
    OCIDescribe *dsc = nullptr;
    sword st = OCIHandleAlloc(c->conn->envhp, reinterpret_cast<void **>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetProcArgDescs: OCIHandleAlloc() failed.");
        db_PostOCI(&cr->errors, c->conn->err, st);
        return RC_GENERAL_ERROR;
    }
    OCIParam *obj = nullptr;
    uint32_t rc = RC_OK;
    if (c->package[0]) {
        std::string pkg = c->schema[0] ? std::string(c->schema) + "." + c->package : std::string(c->package);
        OCIParam *p = nullptr;
        // A failed describe is not an error yet, since the part before the dot may be a schema;
        // obj stays empty and the lookup below takes over. Once the package is found, however, a
        // missing subprogram is final.
        if (describe(c, dsc, pkg, OCI_PTYPE_PKG, &p) == OCI_SUCCESS) {
            rc = packaged_subprogram(c, p, &obj);
            if (rc != RC_OK) {
                OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
                return rc;
            }
        }
    }
    if (!obj) {
        std::string name(cr->request.translated + c->name_start, c->name_len);
        // The form of the call sets the order only. The other kind is tried as well, because a
        // function may be called without a return placeholder and a procedure with one;
        // DB_ProcDescribe records either mismatch in the cursor state.
        ub1 first = c->return_form ? OCI_PTYPE_FUNC : OCI_PTYPE_PROC;
        ub1 second = c->return_form ? OCI_PTYPE_PROC : OCI_PTYPE_FUNC;
        st = describe(c, dsc, name, first, &obj);
        if (st != OCI_SUCCESS)
            st = describe(c, dsc, name, second, &obj);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetProcArgDescs: OCIDescribeAny failed");
            db_PostOCI(&cr->errors, c->err, st);
            OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
            return RC_GENERAL_ERROR;
        }
    }
    // obj belongs to the describe handle, so the arguments are read before the handle is freed.
    rc = read_arguments(c, obj);
    OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
    if (rc != RC_OK)
        db_ProcArgDescsFree(c);
    return rc;
}

// Counts the arguments as written, constants and expressions included. No parenthesis, an empty
// list and a list that never closes all give 0, and the result is RC_OK in each case.
uint32_t db_ProcCountCallArgs(const char *text, uint32_t name_end, uint32_t *count)
{
    *count = 0;
    const char *p = skip_space(text + name_end);
    if (*p != '(')
        return RC_OK;
    std::vector<CallArg> args;
    if (split_args(p, &args, nullptr))
        *count = (uint32_t)args.size();
    return RC_OK;
}

// Analyses the call in the request's translated text and sets up the cursor for DB_ProcPrepare.
// The steps depend on each other: the return form steers the name parse, the name's end is where
// the arguments are looked for, and the positions found there are matched against the described
// arguments.
uint32_t DB_ProcDescribe(DB_Curs *c, uint16_t markers)
{
    if (!c)
        return RC_NOT_CONNECTED;
    CursorRecord *cr = c->cursor;
    const char *text = cr->request.translated ? cr->request.translated : "";
    DB_Curs_FreeBinds(c);
    DB_Curs_FreeDescs(c);
    DB_RsetFree(c);
    c->all_args = 1;
    c->placeholders = 0;
    // Both flags are cleared because they are only ever set below; one left from an earlier call
    // would change the block text.
    cr->state &= (uint16_t) ~(CURS_PROC_DESC_20 | CURS_PROC_DESC_40);
    uint32_t rc = db_HasReturnValue(text);
    if (rc == RC_SYNTAX_ERROR) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "The stored procedure call has no \"=\" after its return value");
        ErrList_PostIndex(&cr->errors, RC_SYNTAX_ERROR);
        return rc;
    }
    c->return_form = rc;
    uint32_t pos[DBPROC_MAX_ARGS];
    if ((rc = db_ParseProcName(c, text)) != RC_OK || (rc = db_ParseCallArgs(c, text, markers, pos)) != RC_OK ||
        (rc = db_GetProcArgDescs(c)) != RC_OK)
        return rc;
    uint32_t given = 0;
    db_ProcCountCallArgs(text, c->name_start + c->name_len, &given);
    // narg_descs includes slot 0 for the return value, which is not an argument of the list.
    uint32_t nargs = c->narg_descs ? c->narg_descs - 1u : 0;
    // Cleared only when the object has REF CURSOR arguments and the text gives fewer arguments
    // than the object takes. With three arguments, one of them a cursor, "p(:1, :2)" gives 0 and
    // "p(:1, :2, :3)" gives 1.
    c->all_args = c->nrset_args == 0 || given >= nargs ? 1 : 0;
    // Must come before the counts and descriptions below, which look up each argument through pos
    // and would otherwise take a skipped cursor for the value behind it.
    if (!c->all_args)
        shift_positions(c, pos);
    count_arg_modes(c, &cr->request, pos);
    if ((rc = make_param_descs(c, pos)) != RC_OK) {
        db_ProcArgDescsFree(c);
        return rc;
    }
    // A procedure called with a return placeholder: db_ProcBlockText leaves that placeholder out
    // of the block.
    if (c->return_form && !c->return_function)
        cr->state |= CURS_PROC_DESC_20;
    // A function called without a return placeholder: db_ProcBlockText adds one of its own to take
    // the value.
    if (!c->return_form && c->return_function)
        cr->state |= CURS_PROC_DESC_40;
    if (c->placeholders > 0) {
        // Keeps the positions after any shift, in placeholder order, beyond the life of the local
        // array. A call without placeholders allocates nothing.
        c->placeholder_pos = static_cast<uint32_t *>(malloc((size_t)c->placeholders * sizeof(uint32_t)));
        if (!c->placeholder_pos)
            return RC_NO_MEMORY;
        memcpy(c->placeholder_pos, pos, (size_t)c->placeholders * sizeof(uint32_t));
    }
    return RC_OK;
}

// Builds the anonymous PL/SQL block that runs the call, from the results of DB_ProcDescribe. The
// caller frees *block, which is null when memory runs out.
uint32_t db_ProcBlockText(DB_Curs *c, char **block)
{
    *block = nullptr;
    CursorRecord *cr = c->cursor;
    const char *text = cr->request.translated ? cr->request.translated : "";
    uint32_t name_end = c->name_start + c->name_len;
    std::string call;
    /* the return placeholder of a procedure is not part of the block */
    const char *from = (cr->state & CURS_PROC_DESC_20) ? text + c->name_start : text;
    uint32_t given = 0;
    db_ProcCountCallArgs(text, name_end, &given);
    if (!c->all_args) {
        /* the arguments as written, with a placeholder at each REF CURSOR argument's position; placeholders
         * are numbered in the order they stand */
        std::vector<CallArg> args;
        const char *open = skip_space(text + name_end);
        if (*open == '(')
            split_args(open, &args, nullptr);
        std::vector<uint16_t> rsets;
        for (uint16_t a = 1; a < c->narg_descs; a++)
            if (is_rset_type(c->arg_descs[a].ora_type))
                rsets.push_back(c->arg_descs[a].position ? c->arg_descs[a].position : a);
        // When the text keeps its return placeholder, number 1 is taken and the arguments start at
        // 2.
        uint32_t number = c->return_form && !(cr->state & CURS_PROC_DESC_20) ? 2 : 1;
        call.assign(from, text + name_end);
        call += "(";
        size_t next_arg = 0, next_rset = 0;
        // Merges the written arguments with the cursors left out. With a cursor at position 2,
        // "p(:1, 7)" becomes "p(:1, :2, 7)": position 1 takes the written placeholder, position 2
        // the cursor, position 3 the constant.
        for (uint32_t position = 1; next_arg < args.size() || next_rset < rsets.size(); position++) {
            if (position > 1)
                call += ", ";
            // Once the written arguments are used up, the remaining cursors follow at the end
            // whatever their position. This also ensures that the branches below find an argument
            // at next_arg.
            if (next_rset < rsets.size() && (rsets[next_rset] <= position || next_arg >= args.size())) {
                call += ":" + std::to_string(number++);
                next_rset++;
            } else if (is_placeholder(args[next_arg])) {
                // Renumbered rather than copied, since each cursor inserted ahead of it has used
                // up a number.
                call += ":" + std::to_string(number++);
                next_arg++;
            } else {
                call.append(args[next_arg].start, args[next_arg].end);
                next_arg++;
            }
        }
        call += ")";
    } else if (given == 0) {
        call.assign(from, text + name_end); /* only an empty argument list is cut */
    } else {
        call = from;
    }
    std::string b = "begin\n";
    // A call "f(:1)" of a function thus becomes "begin", ":retval := f(:1);" and "end;" on three
    // lines.
    if (cr->state & CURS_PROC_DESC_40)
        b += ":retval := ";
    b += call + ";\nend;";
    *block = strdup(b.c_str());
    return *block ? RC_OK : RC_NO_MEMORY;
}

// Prepares the block on the cursor's statement. DB_ProcDescribe must have succeeded first, because
// the block is built from the name offsets, argument descriptions and state flags it leaves.
uint32_t DB_ProcPrepare(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED;
    char *block = nullptr;
    uint32_t rc = db_ProcBlockText(c, &block);
    if (rc != RC_OK)
        return rc;
    // Cleared before the prepare, so a cursor whose prepare fails no longer counts as executed.
    c->state &= (uint16_t)~DBCURS_EXECUTED;
    c->kind = DBCURS_KIND_OTHER;
    rc = db_StmtPrepareText(c, block, "DB_ProcPrepare");
    // The block is released on both outcomes, ahead of the test of rc.
    free(block);
    if (rc != RC_OK)
        return rc;
    c->described = 0;
    return RC_OK;
}
