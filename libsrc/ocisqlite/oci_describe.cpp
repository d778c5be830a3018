/* oci_describe: OCIDescribeAny by name, and OCIParamGet on the lists of a describe.
 *
 * A describe builds a tree of parameter descriptors owned by the describe handle (freed by the next describe
 * on it or by its release): the object's descriptor (OCI_ATTR_PARAM of the handle) with OCI_ATTR_PTYPE and,
 * by kind, a list of columns (tables and views: OCI_ATTR_NUM_COLS, OCI_ATTR_LIST_COLUMNS, elements from 1),
 * of arguments (procedures and functions: OCI_ATTR_LIST_ARGUMENTS, elements from 1, from 0 for a function
 * whose element 0 is the return value) or of subprograms (packages: OCI_ATTR_LIST_SUBPROGRAMS, elements from
 * 0). A list answers OCI_ATTR_NUM_PARAMS. Names are [schema.]object; an unquoted name is upper-cased. Tables
 * and views are described from their compiled select list, under the session's grants; stored procedures,
 * functions and packages come from the registry of oci_plsql.cpp. */
#include <cstring>

#include "ocisqlite/oci_int.h"

namespace {

OCIParam *param_new(OCIDescribe *d)
{
    OCIParam *p = new OCIParam{};
    hnd_init(&p->h, OCI_DTYPE_PARAM, d->h.env);
    hnd_register(p);
    d->owned.push_back(p);
    return p;
}

std::string quote_ident(const std::string &name)
{
    std::string q = "\"";
    for (char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

/* Splits "a.b" / "a" (quoted parts kept as written, others upper-cased) into at most three parts. */
bool split_name(const std::string &text, std::vector<std::string> *parts)
{
    parts->clear();
    size_t i = 0;
    while (i <= text.size()) {
        std::string part;
        if (i < text.size() && text[i] == '"') {
            size_t e = text.find('"', i + 1);
            if (e == std::string::npos || e == i + 1)
                return false;
            part = text.substr(i + 1, e - i - 1);
            i = e + 1;
        } else {
            while (i < text.size() && text[i] != '.')
                part += (char)toupper((unsigned char)text[i++]);
            if (part.empty())
                return false;
        }
        parts->push_back(part);
        if (i >= text.size())
            break;
        if (text[i] != '.' || parts->size() == 3)
            return false;
        i++;
    }
    return !parts->empty();
}

/* The kind of a table or view in a schema (the session's own is main): "table", "view" or empty. */
std::string object_kind(OCISession *s, const std::string &db, const std::string &name)
{
    std::string sql = "SELECT type FROM " + quote_ident(db) + ".sqlite_master WHERE name = ?1 AND type IN "
                      "('table', 'view')";
    sqlite3_stmt *vm = nullptr;
    std::string kind;
    bool was = s->internal;
    s->internal = true;
    if (sqlite3_prepare_v2(s->db, sql.c_str(), -1, &vm, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(vm, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(vm) == SQLITE_ROW)
            kind = (const char *)sqlite3_column_text(vm, 0);
    }
    sqlite3_finalize(vm);
    s->internal = was;
    return kind;
}

/* Columns of a table or view from its compiled select list (the session's grants apply). */
sword describe_columns(OCISession *s, OCIDescribe *d, OCIParam *obj, const std::string &db,
                       const std::string &name, OCIError *err)
{
    std::string sql = "SELECT * FROM " + quote_ident(db) + "." + quote_ident(name) + " WHERE 0";
    sqlite3_stmt *vm = nullptr;
    int rc = sqlite3_prepare_v2(s->db, sql.c_str(), -1, &vm, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(vm);
        return err_sqlite(err, s, rc);
    }
    OCIParam *list = param_new(d);
    list->ptype = OCI_PTYPE_LIST;
    list->list_base = 1;
    obj->columns = list;
    int n = sqlite3_column_count(vm);
    for (int i = 0; i < n; i++) {
        OCIParam *c = param_new(d);
        c->ptype = OCI_PTYPE_COL;
        c->name = sqlite3_column_name(vm, i) ? sqlite3_column_name(vm, i) : "";
        const char *decl = sqlite3_column_decltype(vm, i);
        TypeInfo t = type_of_decl(decl ? decl : "VARCHAR2(4000)");
        c->dtype = t.dtype;
        c->size = t.size;
        c->precision = t.prec;
        c->scale = t.scale;
        c->csform = t.csform;
        c->csid = t.csform ? (ub2)873 : 0;
        c->nullable = 1;
        c->position = (ub2)(i + 1);
        list->kids.push_back(c);
    }
    sqlite3_finalize(vm);
    /* NOT NULL columns of a table */
    std::string pragma = "PRAGMA " + quote_ident(db) + ".table_info(" + quote_ident(name) + ")";
    bool was = s->internal;
    s->internal = true;
    if (sqlite3_prepare_v2(s->db, pragma.c_str(), -1, &vm, nullptr) == SQLITE_OK) {
        while (sqlite3_step(vm) == SQLITE_ROW) {
            int cid = sqlite3_column_int(vm, 0);
            if (cid >= 0 && (size_t)cid < list->kids.size() && sqlite3_column_int(vm, 3))
                list->kids[(size_t)cid]->nullable = 0;
        }
    }
    sqlite3_finalize(vm);
    s->internal = was;
    return OCI_SUCCESS;
}

} // namespace

void describe_clear(OCIDescribe *d)
{
    for (OCIParam *p : d->owned) {
        hnd_unregister(p);
        delete p;
    }
    d->owned.clear();
    d->root = nullptr;
}

sword OCIDescribeAny(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnm_len, ub1 objptr_typ,
                     ub1 info_level, ub1 objtyp, OCIDescribe *dschp)
{
    OSQ_CALL();
    (void)info_level;
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !hnd_is(dschp, OCI_HTYPE_DESCRIBE))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (objptr_typ != OCI_OTYPE_NAME)
        return err_set(errhp, 3001, "describe by reference");
    if (!objptr || objnm_len == 0)
        return err_set(errhp, 1009);
    std::string text(static_cast<const char *>(objptr), objnm_len);
    sword rc;
    OCISession *s = svc_session(svchp, errhp, &rc);
    if (!s)
        return rc;
    CallGuard g(s);
    if (!g.ok)
        return err_set(errhp, 24401);
    describe_clear(dschp);
    std::vector<std::string> parts;
    if (!split_name(text, &parts) || parts.size() > 2)
        return err_setf(errhp, 4043, "object %s does not exist", text.c_str());
    std::string schema = parts.size() == 2 ? parts[0] : s->schema;
    const std::string &name = parts.back();
    if (objtyp == OCI_PTYPE_PROC || objtyp == OCI_PTYPE_FUNC || objtyp == OCI_PTYPE_PKG ||
        objtyp == OCI_PTYPE_UNK) {
        sword prc = plsql_describe(s, schema, name, objtyp, dschp, errhp);
        if (prc != OCI_NO_DATA || objtyp != OCI_PTYPE_UNK)
            return prc == OCI_NO_DATA ? err_setf(errhp, 4043, "object %s does not exist", text.c_str()) : prc;
    }
    if (objtyp != OCI_PTYPE_TABLE && objtyp != OCI_PTYPE_VIEW && objtyp != OCI_PTYPE_UNK)
        return err_set(errhp, 3001, "describe of this object type");
    std::string db = schema == s->schema ? std::string("main") : schema;
    bool known = db == "main";
    for (const std::string &a : s->attached)
        known |= a == schema;
    std::string kind = known ? object_kind(s, db, name) : std::string();
    if (kind.empty() || name.compare(0, 4, "OSQ$") == 0 || name.compare(0, 7, "sqlite_") == 0)
        return err_setf(errhp, 4043, "object %s does not exist", text.c_str());
    if ((objtyp == OCI_PTYPE_TABLE && kind != "table") || (objtyp == OCI_PTYPE_VIEW && kind != "view"))
        return err_setf(errhp, 4043, "object %s does not exist", text.c_str());
    OCIParam *obj = param_new(dschp);
    obj->ptype = kind == "table" ? OCI_PTYPE_TABLE : OCI_PTYPE_VIEW;
    obj->name = name;
    rc = describe_columns(s, dschp, obj, db, name, errhp);
    if (rc != OCI_SUCCESS) {
        describe_clear(dschp);
        return rc;
    }
    dschp->root = obj;
    return OCI_SUCCESS;
}

/* OCIParamGet on a statement (its result columns, oci_stmt.cpp) or on a list of a describe. */
sword describe_param_get(const OCIParam *list, OCIError *errhp, void **parmdpp, ub4 pos)
{
    if (list->ptype != OCI_PTYPE_LIST)
        return err_setf(errhp, 24334, "no descriptor for this position");
    if (pos < list->list_base || pos - list->list_base >= list->kids.size())
        return err_setf(errhp, 24334, "no descriptor for this position");
    *parmdpp = list->kids[pos - list->list_base];
    return OCI_SUCCESS;
}
