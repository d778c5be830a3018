/* oci_dict.h: the data dictionary's private interface, shared by its modules:
 *   oci_dict.cpp      the catalog readers (schemas, objects, columns, comments, constraints, indexes, synonyms)
 *   oci_dictview.cpp  the view fillers, the eponymous virtual table and the synonyms' TEMP views
 *   oci_dictddl.cpp   the COMMENT and CREATE/DROP SYNONYM statements the dictionary carries out
 *   oci_catviews.cpp  the BREVANTA$SQL_ catalog views made by the administration tool
 *
 * The data dictionary views a session sees (ALL_TABLES, ALL_TAB_COLUMNS, ALL_CONSTRAINTS, ...) are eponymous
 * virtual tables registered on the session's connection. Their rows are made when a query opens one, from the
 * SQLite catalog of every schema the session may see: its own (main) and every schema attached for a grant,
 * where only the tables named by a grant (or all, for a grant on "*") are visible. An equality on the view's
 * owner or object-name column is handed to the view (xBestIndex), so that a query for one table reads that
 * table's catalog entries (by name, through the pragmas) and never walks the whole schema.
 *
 * Kept by the dictionary:
 *   main."OSQ$COMMENTS"(TABLE_NAME, COLUMN_NAME, COMMENTS)   per schema; COLUMN_NAME '' for the table's own
 *   main."OSQ$SYNONYMS"(SYNONYM_NAME, TABLE_OWNER, TABLE_NAME) the schema's private synonyms
 *   synonyms(db, name, table_owner, table_name)              public synonyms, in the instance catalog
 * Names beginning with OSQ$ or sqlite_ are never shown. A synonym is queried through a TEMP view of the
 * session over its target: the session's own synonyms, then the public ones whose name no object or
 * synonym of the session's own schema takes. The temp schema holds nothing else but DUAL (a session may
 * not create objects there), so the views are remade from the stored synonyms whenever they change. */
#ifndef OCISQLITE_OCI_DICT_H
#define OCISQLITE_OCI_DICT_H

#include <map>
#include <string>
#include <vector>

#include "ocisqlite/oci_int.h"

namespace dict {

/* ---- rows ---- */

struct Val {
    int kind; /* 0 null, 1 integer, 2 text */
    long long i;
    std::string t;
};

inline Val vnull()
{
    return Val{0, 0, {}};
}
inline Val vint(long long i)
{
    return Val{1, i, {}};
}
inline Val vtext(const std::string &t)
{
    return Val{2, 0, t};
}

using Row = std::vector<Val>;

struct Filter {
    bool has_owner, has_name;
    std::string owner, name;
};

/* ---- statements run by the dictionary (the authorizer lets them through) ---- */

struct Internal {
    OCISession *s;
    bool was;
    explicit Internal(OCISession *ss) : s(ss), was(ss->internal) { s->internal = true; }
    ~Internal() { s->internal = was; }
};

struct Q {
    sqlite3_stmt *st = nullptr;
    Q(sqlite3 *db, const std::string &sql)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            st = nullptr;
        }
    }
    ~Q() { sqlite3_finalize(st); }
    bool ok() const { return st != nullptr; }
    void bind(int i, const std::string &v) { sqlite3_bind_text(st, i, v.c_str(), -1, SQLITE_TRANSIENT); }
    bool step() { return st && sqlite3_step(st) == SQLITE_ROW; }
    int done()
    {
        if (!st)
            return SQLITE_ERROR;
        int r = sqlite3_step(st);
        return r == SQLITE_DONE || r == SQLITE_ROW ? SQLITE_OK : r;
    }
    std::string text(int i) const
    {
        const unsigned char *t = sqlite3_column_text(st, i);
        return t ? std::string((const char *)t, (size_t)sqlite3_column_bytes(st, i)) : std::string();
    }
    bool is_null(int i) const { return sqlite3_column_type(st, i) == SQLITE_NULL; }
    long long num(int i) const { return sqlite3_column_int64(st, i); }
};

/* A name quoted as an SQL identifier. */
std::string qid(const std::string &name);
/* Names never shown: SQLite's own and the dictionary's. */
bool hidden_name(const std::string &n);
std::string upper(const std::string &s);

/* ---- schemas and visibility ---- */

struct Schema {
    std::string owner; /* schema name */
    std::string db;    /* "main" or the attached name */
};

/* The schemas the session sees, only the one named when the filter names an owner. */
std::vector<Schema> schemas_of(OCISession *s, const Filter &f);
/* The schema of that owner (in *buf), or none when the session does not see it. */
const Schema *schema_named(OCISession *s, const std::string &owner, Schema *buf);
bool visible(OCISession *s, const Schema &sc, const std::string &table);

struct Obj {
    std::string name;
    bool view;
};

void objects_of(OCISession *s, const Schema &sc, const Filter &f, std::vector<Obj> *out);

/* ---- columns, comments, constraints, indexes ---- */

struct ColInfo {
    std::string name, decl, dflt;
    bool has_dflt;
    bool notnull; /* NOT NULL, as every primary-key column is */
    int pk; /* position in the primary key, 0 outside it */
};

struct OraType {
    std::string name;
    long long length;
    Val precision, scale;
    long long char_length; /* 0 for other than character types */
};

void columns_of(OCISession *s, const Schema &sc, const std::string &table, std::vector<ColInfo> *out);
OraType ora_type(const std::string &decl);

void comments_of(OCISession *s, const Schema &sc, const std::string &table,
                 std::map<std::string, std::string> *out);
/* The comment of col (the table's own for ''), null when there is none or it is empty. */
Val comment_val(const std::map<std::string, std::string> &m, const std::string &col);

struct Cons {
    std::string name;
    char type; /* P, U, R */
    std::vector<std::string> cols;
    std::string autoindex; /* the index SQLite made for it (P, U) */
    std::string rtable;
    std::vector<std::string> rcols;
    std::string delete_rule;
    bool generated;
};

struct Ind {
    std::string name;
    bool unique;
    std::vector<std::string> cols;
    std::vector<bool> desc;
    bool generated;
};

void constraints_of(OCISession *s, const Schema &sc, const std::string &table, bool with_fk,
                    std::vector<Cons> *out);
/* The name of the primary key or unique constraint a foreign key references, empty when none matches. */
std::string referenced_constraint(OCISession *s, const Schema &sc, const Cons &fk);
void indexes_of(OCISession *s, const Schema &sc, const std::string &table, std::vector<Ind> *out);

/* ---- synonyms ---- */

struct Syn {
    std::string owner, name, towner, tname;
};

/* Opens the instance catalog (read-only unless write); false and *db empty when it cannot be opened. */
bool catalog_open(OCISession *s, bool write, sqlite3 **db);

struct CatalogDb {
    sqlite3 *db = nullptr;
    ~CatalogDb() { sqlite3_close(db); }
};

void public_synonyms(OCISession *s, std::vector<Syn> *out);
void schema_synonyms(OCISession *s, const Schema &sc, std::vector<Syn> *out);
void synonyms_of(OCISession *s, const Filter &f, std::vector<Syn> *out);

/* ---- the views (oci_dictview.cpp) ---- */

/* Names a synonym may not take: the dictionary's views and DUAL, which every session resolves. */
bool reserved_name(const std::string &name);
/* True when the session's own schema holds a table or view of that name. */
bool own_object_exists(OCISession *s, const std::string &name);
/* Drops every view of the temp schema but DUAL and makes one per synonym the session resolves. */
void refresh_synonym_views(OCISession *s);

}  // namespace dict

#endif
