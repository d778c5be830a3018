/* oci_dict: the data dictionary views a session sees (ALL_TABLES, ALL_TAB_COLUMNS, ALL_CONSTRAINTS, ...),
 * and the comments and synonyms that the dictionary keeps.
 *
 * Each view is an eponymous virtual table registered on the session's connection. Its rows are made when
 * a query opens it, from the SQLite catalog of every schema the session may see: its own (main) and every
 * schema attached for a grant, where only the tables named by a grant (or all, for a grant on "*") are
 * visible. An equality on the view's owner or object-name column is handed to the view (xBestIndex), so
 * that a query for one table reads that table's catalog entries (by name, through the pragmas) and never
 * walks the whole schema.
 *
 * Kept by the dictionary:
 *   main."OSQ$COMMENTS"(TABLE_NAME, COLUMN_NAME, COMMENTS)   per schema; COLUMN_NAME '' for the table's own
 *   main."OSQ$SYNONYMS"(SYNONYM_NAME, TABLE_OWNER, TABLE_NAME) the schema's private synonyms
 *   synonyms(db, name, table_owner, table_name)              public synonyms, in the instance catalog
 * Names beginning with OSQ$ or sqlite_ are never shown. A synonym is queried through a TEMP view of the
 * session over its target: the session's own synonyms, then the public ones whose name no object or
 * synonym of the session's own schema takes. The temp schema holds nothing else but DUAL (a session may
 * not create objects there), so the views are remade from the stored synonyms whenever they change. */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

namespace {

/* ---- rows ---- */

struct Val {
    int kind; /* 0 null, 1 integer, 2 text */
    long long i;
    std::string t;
};

Val vnull()
{
    return Val{0, 0, {}};
}
Val vint(long long i)
{
    return Val{1, i, {}};
}
Val vtext(const std::string &t)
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

std::string qid(const std::string &name)
{
    std::string r = "\"";
    for (char c : name) {
        r += c;
        if (c == '"')
            r += '"';
    }
    return r + "\"";
}

bool hidden_name(const std::string &n)
{
    return strncasecmp(n.c_str(), "sqlite_", 7) == 0 || strncasecmp(n.c_str(), "OSQ$", 4) == 0;
}

/* ---- schemas and visibility ---- */

struct Schema {
    std::string owner; /* schema name */
    std::string db;    /* "main" or the attached name */
};

std::vector<Schema> schemas_of(OCISession *s, const Filter &f)
{
    std::vector<Schema> out;
    if (!f.has_owner || f.owner == s->schema)
        out.push_back(Schema{s->schema, "main"});
    for (const std::string &a : s->attached)
        if (!f.has_owner || f.owner == a)
            out.push_back(Schema{a, a});
    return out;
}

const Schema *schema_named(OCISession *s, const std::string &owner, Schema *buf)
{
    if (owner == s->schema) {
        *buf = Schema{s->schema, "main"};
        return buf;
    }
    for (const std::string &a : s->attached)
        if (a == owner) {
            *buf = Schema{a, a};
            return buf;
        }
    return nullptr;
}

/* A table of another schema is visible when a grant names it or the whole schema. */
bool visible(OCISession *s, const Schema &sc, const std::string &table)
{
    if (sc.db == "main")
        return true;
    for (const Grant &g : s->grants)
        if (g.owner == sc.owner && (g.object == "*" || g.object == table))
            return true;
    return false;
}

struct Obj {
    std::string name;
    bool view;
};

/* The visible tables and views of a schema, by name; only the one named when the filter names one. */
void objects_of(OCISession *s, const Schema &sc, const Filter &f, std::vector<Obj> *out)
{
    if (f.has_name) {
        Q q(s->db, "SELECT name, type FROM " + qid(sc.db) + ".pragma_table_list(?1) WHERE schema = ?2");
        if (!q.ok())
            return;
        q.bind(1, f.name);
        q.bind(2, sc.db);
        while (q.step()) {
            std::string n = q.text(0), type = q.text(1);
            if (n == f.name && (type == "table" || type == "view") && !hidden_name(n) && visible(s, sc, n))
                out->push_back(Obj{n, type == "view"});
        }
        return;
    }
    Q q(s->db, "SELECT name, type FROM " + qid(sc.db) +
                   ".sqlite_schema WHERE type IN ('table', 'view') ORDER BY name");
    while (q.step()) {
        std::string n = q.text(0);
        if (!hidden_name(n) && visible(s, sc, n))
            out->push_back(Obj{n, q.text(1) == "view"});
    }
}

/* ---- columns and their Oracle types ---- */

struct ColInfo {
    std::string name, decl, dflt;
    bool has_dflt;
    bool notnull; /* NOT NULL, as every primary-key column is */
    int pk; /* position in the primary key, 0 outside it */
};

void columns_of(OCISession *s, const Schema &sc, const std::string &table, std::vector<ColInfo> *out)
{
    Q q(s->db, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM " + qid(sc.db) +
                   ".pragma_table_xinfo(?1)");
    if (!q.ok())
        return;
    q.bind(1, table);
    while (q.step()) {
        if (q.num(5) == 1)
            continue; /* hidden column of a virtual table */
        out->push_back(ColInfo{q.text(0), q.text(1), q.text(3), !q.is_null(3), q.num(2) != 0 || q.num(4) != 0, (int)q.num(4)});
    }
}

struct OraType {
    std::string name;
    long long length;
    Val precision, scale;
    long long char_length; /* 0 for other than character types */
};

std::string upper(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        c = (char)toupper((unsigned char)c);
    return r;
}

/* DATA_TYPE, DATA_LENGTH, DATA_PRECISION and DATA_SCALE of a declared type, as the describe of a query
 * column reports the same type. */
OraType ora_type(const std::string &decl)
{
    TypeInfo t = type_of_decl(decl.c_str());
    std::string d = upper(decl);
    bool nat = t.csform == SQLCS_NCHAR;
    switch (t.dtype) {
    case SQLT_AFC: return OraType{nat ? "NCHAR" : "CHAR", t.size, vnull(), vnull(), t.size};
    case SQLT_NUM:
        if (t.scale == -127 && t.prec > 0)
            return OraType{"FLOAT", 22, vint(t.prec), vnull(), 0};
        if (d.compare(0, 3, "INT") == 0 || d.compare(0, 8, "SMALLINT") == 0 || d.compare(0, 6, "BIGINT") == 0)
            return OraType{"NUMBER", 22, vnull(), vint(0), 0}; /* INTEGER: NUMBER with scale 0 */
        if (t.prec == 0)
            return OraType{"NUMBER", 22, vnull(), vnull(), 0};
        return OraType{"NUMBER", 22, vint(t.prec), vint(t.scale), 0};
    case SQLT_IBFLOAT: return OraType{"BINARY_FLOAT", 4, vnull(), vnull(), 0};
    case SQLT_IBDOUBLE: return OraType{"BINARY_DOUBLE", 8, vnull(), vnull(), 0};
    case SQLT_DAT: return OraType{"DATE", 7, vnull(), vnull(), 0};
    case SQLT_TIMESTAMP:
        return OraType{"TIMESTAMP(" + std::to_string((int)t.scale) + ")", 11, vnull(), vint(t.scale), 0};
    case SQLT_CLOB: return OraType{nat ? "NCLOB" : "CLOB", 4000, vnull(), vnull(), 0};
    case SQLT_BLOB: return OraType{"BLOB", 4000, vnull(), vnull(), 0};
    case SQLT_BIN: return OraType{"RAW", t.size, vnull(), vnull(), 0};
    case SQLT_LBI: return OraType{"LONG RAW", 0, vnull(), vnull(), 0};
    case SQLT_LNG: return OraType{"LONG", 0, vnull(), vnull(), 0};
    case SQLT_RDD: return OraType{"ROWID", 10, vnull(), vnull(), 0};
    default: return OraType{nat ? "NVARCHAR2" : "VARCHAR2", t.size, vnull(), vnull(), t.size};
    }
}

/* ---- comments ---- */

void comments_of(OCISession *s, const Schema &sc, const std::string &table,
                 std::map<std::string, std::string> *out)
{
    Q q(s->db, "SELECT COLUMN_NAME, COMMENTS FROM " + qid(sc.db) + ".\"OSQ$COMMENTS\" WHERE TABLE_NAME = ?1");
    if (!q.ok())
        return; /* the schema has no comments */
    q.bind(1, table);
    while (q.step())
        (*out)[q.text(0)] = q.text(1);
}

Val comment_val(const std::map<std::string, std::string> &m, const std::string &col)
{
    auto it = m.find(col);
    return it == m.end() || it->second.empty() ? vnull() : vtext(it->second);
}

/* ---- constraints and indexes ---- */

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

struct Declared {
    char type;
    std::string name; /* empty when the CREATE TABLE gave none */
};

/* The PRIMARY KEY, UNIQUE and foreign-key constraints of a CREATE TABLE text in their order, with the
 * names given by CONSTRAINT. Only the table's own level (inside its first parentheses) is read. */
std::vector<Declared> declared_constraints(const std::string &sql)
{
    std::vector<Declared> out;
    size_t i = 0, n = sql.size();
    int depth = 0;
    std::string pending;
    bool in_foreign = false, expect_name = false;
    while (i < n) {
        char c = sql[i];
        if (isspace((unsigned char)c)) {
            i++;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            std::string w;
            for (; j < n; j++) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < n && sql[j + 1] == close) {
                        w += close;
                        j++;
                        continue;
                    }
                    break;
                }
                w += sql[j];
            }
            i = j + 1;
            if (expect_name && c != '\'') {
                pending = w;
                expect_name = false;
            }
            continue;
        }
        if (c == '(') {
            depth++;
            i++;
            continue;
        }
        if (c == ')') {
            depth--;
            i++;
            continue;
        }
        if (c == ',' && depth == 1) {
            pending.clear();
            in_foreign = expect_name = false;
            i++;
            continue;
        }
        if (isalpha((unsigned char)c) || c == '_') {
            size_t j = i;
            while (j < n &&
                   (isalnum((unsigned char)sql[j]) || sql[j] == '_' || sql[j] == '$' || sql[j] == '#'))
                j++;
            std::string w = upper(sql.substr(i, j - i));
            i = j;
            if (depth != 1)
                continue;
            if (expect_name) {
                pending = w;
                expect_name = false;
            } else if (w == "CONSTRAINT") {
                expect_name = true;
            } else if (w == "PRIMARY") {
                out.push_back(Declared{'P', pending});
                pending.clear();
            } else if (w == "UNIQUE") {
                out.push_back(Declared{'U', pending});
                pending.clear();
            } else if (w == "FOREIGN") {
                out.push_back(Declared{'R', pending});
                pending.clear();
                in_foreign = true;
            } else if (w == "REFERENCES") {
                if (!in_foreign)
                    out.push_back(Declared{'R', pending});
                pending.clear();
                in_foreign = false;
            } else if (w == "CHECK") {
                pending.clear();
            }
            continue;
        }
        i++;
    }
    return out;
}

/* A name in Oracle's form for a constraint the CREATE TABLE left unnamed, the same in every session. */
std::string generated_name(const std::string &owner, const std::string &table, char type, size_t ordinal)
{
    uint32_t h = 2166136261u;
    std::string k = owner + "." + table + "." + type + std::to_string(ordinal);
    for (unsigned char c : k)
        h = (h ^ c) * 16777619u;
    return "SYS_C" + std::to_string(100000 + h % 900000);
}

std::string table_sql(OCISession *s, const Schema &sc, const std::string &table)
{
    Q q(s->db, "SELECT sql FROM " + qid(sc.db) + ".sqlite_schema WHERE type = 'table' AND name = ?1");
    if (!q.ok())
        return {};
    q.bind(1, table);
    return q.step() ? q.text(0) : std::string();
}

std::vector<std::string> index_key_columns(OCISession *s, const Schema &sc, const std::string &index,
                                           std::vector<bool> *desc = nullptr)
{
    std::vector<std::string> out;
    Q q(s->db, "SELECT name, \"desc\" FROM " + qid(sc.db) +
                   ".pragma_index_xinfo(?1) WHERE key = 1 AND cid >= 0"
                   " ORDER BY seqno");
    if (!q.ok())
        return out;
    q.bind(1, index);
    while (q.step()) {
        out.push_back(q.text(0));
        if (desc)
            desc->push_back(q.num(1) != 0);
    }
    return out;
}

int autoindex_number(const std::string &name)
{
    size_t u = name.rfind('_');
    return u == std::string::npos ? 0 : atoi(name.c_str() + u + 1);
}

/* The table's primary key, unique and foreign-key constraints (the foreign keys only when with_fk). */
void constraints_of(OCISession *s, const Schema &sc, const std::string &table, bool with_fk,
                    std::vector<Cons> *out);

std::string referenced_constraint(OCISession *s, const Schema &sc, const Cons &fk)
{
    std::vector<Cons> rc;
    constraints_of(s, sc, fk.rtable, false, &rc);
    for (const Cons &c : rc)
        if (c.type == 'P' && (fk.rcols.empty() || fk.rcols == c.cols))
            return c.name;
    for (const Cons &c : rc)
        if (c.type == 'U' && fk.rcols == c.cols)
            return c.name;
    return {};
}

void constraints_of(OCISession *s, const Schema &sc, const std::string &table, bool with_fk,
                    std::vector<Cons> *out)
{
    std::string sql = table_sql(s, sc, table);
    if (sql.empty())
        return;
    std::vector<Declared> decl = declared_constraints(sql);
    std::vector<std::string> names[3]; /* P, U, R in order */
    for (const Declared &d : decl)
        names[d.type == 'P' ? 0 : d.type == 'U' ? 1 : 2].push_back(d.name);
    auto name_of = [&](int k, size_t ord, char type) {
        if (ord < names[k].size() && !names[k][ord].empty())
            return std::make_pair(names[k][ord], false);
        return std::make_pair(generated_name(sc.owner, table, type, ord), true);
    };
    /* primary key */
    std::vector<ColInfo> cols;
    columns_of(s, sc, table, &cols);
    std::vector<std::pair<int, std::string>> pk;
    for (const ColInfo &c : cols)
        if (c.pk > 0)
            pk.push_back({c.pk, c.name});
    std::sort(pk.begin(), pk.end());
    std::vector<std::pair<int, std::string>> uniques; /* autoindex number, name */
    std::string pk_index;
    {
        Q q(s->db, "SELECT name, origin FROM " + qid(sc.db) + ".pragma_index_list(?1)");
        if (q.ok()) {
            q.bind(1, table);
            while (q.step()) {
                if (q.text(1) == "pk")
                    pk_index = q.text(0);
                else if (q.text(1) == "u")
                    uniques.push_back({autoindex_number(q.text(0)), q.text(0)});
            }
        }
    }
    if (!pk.empty()) {
        auto nm = name_of(0, 0, 'P');
        Cons c{nm.first, 'P', {}, pk_index, {}, {}, {}, nm.second};
        for (auto &p : pk)
            c.cols.push_back(p.second);
        out->push_back(c);
    }
    std::sort(uniques.begin(), uniques.end());
    for (size_t k = 0; k < uniques.size(); k++) {
        auto nm = name_of(1, k, 'U');
        out->push_back(Cons{nm.first,
                            'U',
                            index_key_columns(s, sc, uniques[k].second),
                            uniques[k].second,
                            {},
                            {},
                            {},
                            nm.second});
    }
    if (!with_fk)
        return;
    /* foreign keys: SQLite numbers them from the last declared */
    std::map<int, Cons> fks;
    Q q(s->db, "SELECT id, \"table\", \"from\", \"to\", on_delete FROM " + qid(sc.db) +
                   ".pragma_foreign_key_list(?1) ORDER BY id, seq");
    if (!q.ok())
        return;
    q.bind(1, table);
    while (q.step()) {
        Cons &c = fks[(int)q.num(0)];
        c.type = 'R';
        c.rtable = q.text(1);
        c.cols.push_back(q.text(2));
        if (!q.is_null(3))
            c.rcols.push_back(q.text(3));
        std::string rule = q.text(4);
        c.delete_rule = rule == "CASCADE" ? "CASCADE" : rule == "SET NULL" ? "SET NULL" : "NO ACTION";
    }
    size_t ord = 0;
    for (auto it = fks.rbegin(); it != fks.rend(); ++it, ord++) {
        Cons c = it->second;
        auto nm = name_of(2, ord, 'R');
        c.name = nm.first;
        c.generated = nm.second;
        out->push_back(c);
    }
}

struct Ind {
    std::string name;
    bool unique;
    std::vector<std::string> cols;
    std::vector<bool> desc;
    bool generated;
};

/* The table's indexes; those made for a constraint carry its name. A primary key on the rowid has no
 * index of its own in SQLite and is shown with one, as Oracle has it. */
void indexes_of(OCISession *s, const Schema &sc, const std::string &table, std::vector<Ind> *out)
{
    std::vector<Cons> cons;
    constraints_of(s, sc, table, false, &cons);
    Q q(s->db, "SELECT name, \"unique\", origin FROM " + qid(sc.db) + ".pragma_index_list(?1) ORDER BY name");
    bool pk_seen = false;
    if (q.ok()) {
        q.bind(1, table);
        while (q.step()) {
            Ind ix{q.text(0), q.num(1) != 0, {}, {}, false};
            std::string origin = q.text(2);
            for (const Cons &c : cons)
                if (!c.autoindex.empty() && c.autoindex == ix.name) {
                    ix.name = c.name;
                    ix.generated = c.generated;
                }
            pk_seen |= origin == "pk";
            ix.cols = index_key_columns(s, sc, q.text(0), &ix.desc);
            out->push_back(ix);
        }
    }
    for (const Cons &c : cons)
        if (c.type == 'P' && !pk_seen)
            out->push_back(Ind{c.name, true, c.cols, std::vector<bool>(c.cols.size(), false), c.generated});
    std::sort(out->begin(), out->end(), [](const Ind &a, const Ind &b) { return a.name < b.name; });
}

/* ---- synonyms ---- */

struct Syn {
    std::string owner, name, towner, tname;
};

bool catalog_open(OCISession *s, bool write, sqlite3 **db)
{
    std::string path = s->home + "/catalog.db";
    int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(*db, 10000);
    return true;
}

struct CatalogDb {
    sqlite3 *db = nullptr;
    ~CatalogDb() { sqlite3_close(db); }
};

void public_synonyms(OCISession *s, std::vector<Syn> *out)
{
    CatalogDb c;
    if (!catalog_open(s, false, &c.db))
        return;
    Q q(c.db, "SELECT name, table_owner, table_name FROM synonyms WHERE db = ?1 ORDER BY name");
    if (!q.ok())
        return; /* no public synonym was ever made */
    q.bind(1, s->dbname);
    while (q.step())
        out->push_back(Syn{"PUBLIC", q.text(0), q.text(1), q.text(2)});
}

void schema_synonyms(OCISession *s, const Schema &sc, std::vector<Syn> *out)
{
    Q q(s->db, "SELECT SYNONYM_NAME, TABLE_OWNER, TABLE_NAME FROM " + qid(sc.db) +
                   ".\"OSQ$SYNONYMS\" ORDER BY SYNONYM_NAME");
    while (q.step())
        out->push_back(Syn{sc.owner, q.text(0), q.text(1), q.text(2)});
}

bool target_visible(OCISession *s, const std::string &owner, const std::string &table)
{
    Schema buf;
    const Schema *sc = schema_named(s, owner, &buf);
    return sc && visible(s, *sc, table);
}

/* The synonyms the session sees: its own, and the others' and the public ones whose target it sees. */
void synonyms_of(OCISession *s, const Filter &f, std::vector<Syn> *out)
{
    std::vector<Syn> all;
    Filter nf{f.has_owner, false, f.owner, {}};
    for (const Schema &sc : schemas_of(s, nf))
        schema_synonyms(s, sc, &all);
    if (!f.has_owner || f.owner == "PUBLIC")
        public_synonyms(s, &all);
    for (Syn &y : all) {
        if (f.has_name && y.name != f.name)
            continue;
        if (y.owner != s->schema && !target_visible(s, y.towner, y.tname))
            continue;
        out->push_back(y);
    }
}

/* ---- the views ---- */

struct ColDef {
    const char *name;
    const char *decl;
};

struct ViewDef {
    const char *name;
    const ColDef *cols;
    int ncols;
    int owner_col, name_col; /* columns whose equality is handed to fill; -1 for none */
    void (*fill)(OCISession *s, const Filter &f, std::vector<Row> *rows);
};

const char *const V = "VARCHAR2(128)";
const char *const NUM = "NUMBER";

/* Calls fn(schema, object) for each object of each schema the filter lets through, in their order
 * (tables_only: the views left out). */
template <typename Fn> void each_object(OCISession *s, const Filter &f, bool tables_only, Fn fn)
{
    for (const Schema &sc : schemas_of(s, f)) {
        std::vector<Obj> objs;
        objects_of(s, sc, f, &objs);
        for (const Obj &o : objs)
            if (!tables_only || !o.view)
                fn(sc, o);
    }
}

/* ALL_TABLES */
const ColDef kTablesCols[] = {{"OWNER", V},
                              {"TABLE_NAME", V},
                              {"TABLESPACE_NAME", V},
                              {"STATUS", "VARCHAR2(8)"},
                              {"NUM_ROWS", NUM},
                              {"BLOCKS", NUM},
                              {"EMPTY_BLOCKS", NUM},
                              {"AVG_ROW_LEN", NUM},
                              {"LAST_ANALYZED", "DATE"},
                              {"TEMPORARY", "VARCHAR2(1)"},
                              {"NESTED", "VARCHAR2(3)"},
                              {"DROPPED", "VARCHAR2(3)"}};

void fill_tables(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, true, [&](const Schema &sc, const Obj &o) {
        rows->push_back(Row{vtext(sc.owner), vtext(o.name), vtext("USERS"), vtext("VALID"), vnull(), vnull(),
                            vnull(), vnull(), vnull(), vtext("N"), vtext("NO"), vtext("NO")});
    });
}

/* ALL_TAB_COLUMNS */
const ColDef kTabColumnsCols[] = {{"OWNER", V},
                                  {"TABLE_NAME", V},
                                  {"COLUMN_NAME", V},
                                  {"DATA_TYPE", V},
                                  {"DATA_TYPE_MOD", "VARCHAR2(3)"},
                                  {"DATA_TYPE_OWNER", V},
                                  {"DATA_LENGTH", NUM},
                                  {"DATA_PRECISION", NUM},
                                  {"DATA_SCALE", NUM},
                                  {"NULLABLE", "VARCHAR2(1)"},
                                  {"COLUMN_ID", NUM},
                                  {"DEFAULT_LENGTH", NUM},
                                  {"DATA_DEFAULT", "LONG"},
                                  {"NUM_DISTINCT", NUM},
                                  {"DENSITY", NUM},
                                  {"NUM_NULLS", NUM},
                                  {"NUM_BUCKETS", NUM},
                                  {"LAST_ANALYZED", "DATE"},
                                  {"SAMPLE_SIZE", NUM},
                                  {"CHAR_LENGTH", NUM},
                                  {"CHAR_USED", "VARCHAR2(1)"}};

void fill_tab_columns(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, false, [&](const Schema &sc, const Obj &o) {
        std::vector<ColInfo> cols;
        columns_of(s, sc, o.name, &cols);
        long long id = 0;
        for (const ColInfo &c : cols) {
            OraType t = ora_type(c.decl);
            rows->push_back(Row{vtext(sc.owner),
                                vtext(o.name),
                                vtext(c.name),
                                vtext(t.name),
                                vnull(),
                                vnull(),
                                vint(t.length),
                                t.precision,
                                t.scale,
                                vtext(c.notnull ? "N" : "Y"),
                                vint(++id),
                                c.has_dflt ? vint((long long)c.dflt.size()) : vnull(),
                                c.has_dflt ? vtext(c.dflt) : vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vint(t.char_length),
                                t.char_length ? vtext("B") : vnull()});
        }
    });
}

/* ALL_TAB_COMMENTS and ALL_COL_COMMENTS */
const ColDef kTabCommentsCols[] = {
    {"OWNER", V}, {"TABLE_NAME", V}, {"TABLE_TYPE", "VARCHAR2(11)"}, {"COMMENTS", "VARCHAR2(4000)"}};

void fill_tab_comments(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, false, [&](const Schema &sc, const Obj &o) {
        std::map<std::string, std::string> cm;
        comments_of(s, sc, o.name, &cm);
        rows->push_back(
            Row{vtext(sc.owner), vtext(o.name), vtext(o.view ? "VIEW" : "TABLE"), comment_val(cm, "")});
    });
}

const ColDef kColCommentsCols[] = {
    {"OWNER", V}, {"TABLE_NAME", V}, {"COLUMN_NAME", V}, {"COMMENTS", "VARCHAR2(4000)"}};

void fill_col_comments(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, false, [&](const Schema &sc, const Obj &o) {
        std::map<std::string, std::string> cm;
        comments_of(s, sc, o.name, &cm);
        std::vector<ColInfo> cols;
        columns_of(s, sc, o.name, &cols);
        for (const ColInfo &c : cols)
            rows->push_back(Row{vtext(sc.owner), vtext(o.name), vtext(c.name), comment_val(cm, c.name)});
    });
}

/* ALL_SYNONYMS */
const ColDef kSynonymsCols[] = {
    {"OWNER", V}, {"SYNONYM_NAME", V}, {"TABLE_OWNER", V}, {"TABLE_NAME", V}, {"DB_LINK", V}};

void fill_synonyms(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    std::vector<Syn> ys;
    synonyms_of(s, f, &ys);
    for (const Syn &y : ys)
        rows->push_back(Row{vtext(y.owner), vtext(y.name), vtext(y.towner), vtext(y.tname), vnull()});
}

/* ALL_CONSTRAINTS and ALL_CONS_COLUMNS */
const ColDef kConstraintsCols[] = {{"OWNER", V},
                                   {"CONSTRAINT_NAME", V},
                                   {"CONSTRAINT_TYPE", "VARCHAR2(1)"},
                                   {"TABLE_NAME", V},
                                   {"SEARCH_CONDITION", "LONG"},
                                   {"R_OWNER", V},
                                   {"R_CONSTRAINT_NAME", V},
                                   {"DELETE_RULE", "VARCHAR2(9)"},
                                   {"STATUS", "VARCHAR2(8)"},
                                   {"DEFERRABLE", "VARCHAR2(14)"},
                                   {"DEFERRED", "VARCHAR2(9)"},
                                   {"VALIDATED", "VARCHAR2(13)"},
                                   {"GENERATED", "VARCHAR2(14)"},
                                   {"INDEX_OWNER", V},
                                   {"INDEX_NAME", V}};

void fill_constraints(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, true, [&](const Schema &sc, const Obj &o) {
        std::vector<Cons> cons;
        constraints_of(s, sc, o.name, true, &cons);
        for (const Cons &c : cons) {
            bool r = c.type == 'R';
            std::string rname = r ? referenced_constraint(s, sc, c) : std::string();
            rows->push_back(Row{
                vtext(sc.owner), vtext(c.name), vtext(std::string(1, c.type)), vtext(o.name), vnull(),
                r ? vtext(sc.owner) : vnull(), r && !rname.empty() ? vtext(rname) : vnull(),
                r ? vtext(c.delete_rule) : vnull(), vtext("ENABLED"), vtext("NOT DEFERRABLE"),
                vtext("IMMEDIATE"), vtext("VALIDATED"), vtext(c.generated ? "GENERATED NAME" : "USER NAME"),
                r ? vnull() : vtext(sc.owner), r ? vnull() : vtext(c.name)});
        }
    });
}

const ColDef kConsColumnsCols[] = {
    {"OWNER", V}, {"CONSTRAINT_NAME", V}, {"TABLE_NAME", V}, {"COLUMN_NAME", V}, {"POSITION", NUM}};

void fill_cons_columns(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, true, [&](const Schema &sc, const Obj &o) {
        std::vector<Cons> cons;
        constraints_of(s, sc, o.name, true, &cons);
        for (const Cons &c : cons)
            for (size_t k = 0; k < c.cols.size(); k++)
                rows->push_back(Row{vtext(sc.owner), vtext(c.name), vtext(o.name), vtext(c.cols[k]),
                                    vint((long long)k + 1)});
    });
}

/* ALL_INDEXES and ALL_IND_COLUMNS (keyed on the table's owner and name) */
const ColDef kIndexesCols[] = {{"OWNER", V},
                               {"INDEX_NAME", V},
                               {"INDEX_TYPE", "VARCHAR2(27)"},
                               {"TABLE_OWNER", V},
                               {"TABLE_NAME", V},
                               {"TABLE_TYPE", "VARCHAR2(11)"},
                               {"UNIQUENESS", "VARCHAR2(9)"},
                               {"COMPRESSION", "VARCHAR2(8)"},
                               {"TABLESPACE_NAME", V},
                               {"STATUS", "VARCHAR2(8)"},
                               {"BLEVEL", NUM},
                               {"LEAF_BLOCKS", NUM},
                               {"DISTINCT_KEYS", NUM},
                               {"AVG_LEAF_BLOCKS_PER_KEY", NUM},
                               {"AVG_DATA_BLOCKS_PER_KEY", NUM},
                               {"CLUSTERING_FACTOR", NUM},
                               {"NUM_ROWS", NUM},
                               {"SAMPLE_SIZE", NUM},
                               {"LAST_ANALYZED", "DATE"},
                               {"GENERATED", "VARCHAR2(1)"}};

void fill_indexes(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, true, [&](const Schema &sc, const Obj &o) {
        std::vector<Ind> ixs;
        indexes_of(s, sc, o.name, &ixs);
        for (const Ind &x : ixs)
            rows->push_back(Row{vtext(sc.owner),
                                vtext(x.name),
                                vtext("NORMAL"),
                                vtext(sc.owner),
                                vtext(o.name),
                                vtext("TABLE"),
                                vtext(x.unique ? "UNIQUE" : "NONUNIQUE"),
                                vtext("DISABLED"),
                                vtext("USERS"),
                                vtext("VALID"),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vnull(),
                                vtext(x.generated ? "Y" : "N")});
    });
}

const ColDef kIndColumnsCols[] = {{"INDEX_OWNER", V},
                                  {"INDEX_NAME", V},
                                  {"TABLE_OWNER", V},
                                  {"TABLE_NAME", V},
                                  {"COLUMN_NAME", "VARCHAR2(4000)"},
                                  {"COLUMN_POSITION", NUM},
                                  {"COLUMN_LENGTH", NUM},
                                  {"CHAR_LENGTH", NUM},
                                  {"DESCEND", "VARCHAR2(4)"}};

void fill_ind_columns(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, true, [&](const Schema &sc, const Obj &o) {
        std::vector<Ind> ixs;
        indexes_of(s, sc, o.name, &ixs);
        std::vector<ColInfo> cols;
        columns_of(s, sc, o.name, &cols);
        for (const Ind &x : ixs)
            for (size_t k = 0; k < x.cols.size(); k++) {
                OraType t{"", 0, vnull(), vnull(), 0};
                for (const ColInfo &c : cols)
                    if (c.name == x.cols[k])
                        t = ora_type(c.decl);
                rows->push_back(Row{vtext(sc.owner), vtext(x.name), vtext(sc.owner), vtext(o.name),
                                    vtext(x.cols[k]), vint((long long)k + 1), vint(t.length),
                                    vint(t.char_length), vtext(x.desc[k] ? "DESC" : "ASC")});
            }
    });
}

/* ALL_OBJECTS */
const ColDef kObjectsCols[] = {{"OWNER", V},
                               {"OBJECT_NAME", V},
                               {"SUBOBJECT_NAME", V},
                               {"OBJECT_ID", NUM},
                               {"DATA_OBJECT_ID", NUM},
                               {"OBJECT_TYPE", "VARCHAR2(19)"},
                               {"CREATED", "DATE"},
                               {"LAST_DDL_TIME", "DATE"},
                               {"TIMESTAMP", "VARCHAR2(19)"},
                               {"STATUS", "VARCHAR2(7)"},
                               {"TEMPORARY", "VARCHAR2(1)"},
                               {"GENERATED", "VARCHAR2(1)"},
                               {"SECONDARY", "VARCHAR2(1)"}};

long long object_id(const std::string &owner, const std::string &name, const char *type)
{
    uint32_t h = 2166136261u;
    std::string k = owner + "." + name + "." + type;
    for (unsigned char c : k)
        h = (h ^ c) * 16777619u;
    return (long long)(h & 0x7FFFFFFF);
}

void object_row(std::vector<Row> *rows, const std::string &owner, const std::string &name, const char *type,
                bool has_data)
{
    long long id = object_id(owner, name, type);
    rows->push_back(Row{vtext(owner), vtext(name), vnull(), vint(id), has_data ? vint(id) : vnull(),
                        vtext(type), vnull(), vnull(), vnull(), vtext("VALID"), vtext("N"), vtext("N"),
                        vtext("N")});
}

void fill_objects(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    for (const Schema &sc : schemas_of(s, f)) {
        std::vector<Obj> objs;
        objects_of(s, sc, f, &objs);
        for (const Obj &o : objs)
            object_row(rows, sc.owner, o.name, o.view ? "VIEW" : "TABLE", !o.view);
        /* indexes a CREATE INDEX made, on visible tables */
        std::string sql = "SELECT name, tbl_name FROM " + qid(sc.db) +
                          ".sqlite_schema WHERE type = 'index' AND sql IS NOT NULL";
        if (f.has_name)
            sql += " AND name = ?1";
        Q q(s->db, sql + " ORDER BY name");
        if (q.ok() && f.has_name)
            q.bind(1, f.name);
        while (q.step())
            if (!hidden_name(q.text(0)) && visible(s, sc, q.text(1)))
                object_row(rows, sc.owner, q.text(0), "INDEX", true);
    }
    std::vector<Syn> ys;
    synonyms_of(s, f, &ys);
    for (const Syn &y : ys)
        object_row(rows, y.owner, y.name, "SYNONYM", false);
}

/* ALL_ARGUMENTS: no stored procedures exist, so no arguments */
const ColDef kArgumentsCols[] = {{"OWNER", V},
                                 {"OBJECT_NAME", V},
                                 {"PACKAGE_NAME", V},
                                 {"OBJECT_ID", NUM},
                                 {"OVERLOAD", "VARCHAR2(40)"},
                                 {"SUBPROGRAM_ID", NUM},
                                 {"ARGUMENT_NAME", V},
                                 {"POSITION", NUM},
                                 {"SEQUENCE", NUM},
                                 {"DATA_LEVEL", NUM},
                                 {"DATA_TYPE", "VARCHAR2(30)"},
                                 {"DEFAULTED", "VARCHAR2(1)"},
                                 {"DEFAULT_VALUE", "LONG"},
                                 {"DEFAULT_LENGTH", NUM},
                                 {"IN_OUT", "VARCHAR2(9)"},
                                 {"DATA_LENGTH", NUM},
                                 {"DATA_PRECISION", NUM},
                                 {"DATA_SCALE", NUM},
                                 {"RADIX", NUM},
                                 {"CHARACTER_SET_NAME", "VARCHAR2(44)"},
                                 {"TYPE_OWNER", V},
                                 {"TYPE_NAME", V},
                                 {"TYPE_SUBNAME", V},
                                 {"TYPE_LINK", V},
                                 {"PLS_TYPE", V},
                                 {"CHAR_LENGTH", NUM},
                                 {"CHAR_USED", "VARCHAR2(1)"}};

void fill_nothing(OCISession *, const Filter &, std::vector<Row> *) {}

/* ALL_COL_PRIVS_RECD: grants are per table here, never per column, so none are received */
const ColDef kColPrivsRecdCols[] = {{"GRANTEE", V},
                                    {"OWNER", V},
                                    {"TABLE_NAME", V},
                                    {"COLUMN_NAME", V},
                                    {"GRANTOR", V},
                                    {"PRIVILEGE", "VARCHAR2(40)"},
                                    {"GRANTABLE", "VARCHAR2(3)"}};

/* ALL_TAB_PRIVS: the grants the session received and those made on its own schema's tables */
const ColDef kTabPrivsCols[] = {{"GRANTOR", V},
                                {"GRANTEE", V},
                                {"TABLE_SCHEMA", V},
                                {"TABLE_NAME", V},
                                {"PRIVILEGE", "VARCHAR2(40)"},
                                {"GRANTABLE", "VARCHAR2(3)"},
                                {"HIERARCHY", "VARCHAR2(3)"}};

void fill_tab_privs(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    struct G {
        std::string grantee, owner, object, priv;
    };
    std::vector<G> gs;
    for (const Grant &g : s->grants)
        gs.push_back(G{s->schema, g.owner, g.object, g.priv});
    if (!f.has_owner || f.owner == s->schema) {
        CatalogDb c;
        if (catalog_open(s, false, &c.db)) {
            Q q(c.db, "SELECT grantee, object, priv FROM grants WHERE db = ?1 AND owner = ?2");
            if (q.ok()) {
                q.bind(1, s->dbname);
                q.bind(2, s->schema);
                while (q.step())
                    gs.push_back(G{q.text(0), s->schema, q.text(1), q.text(2)});
            }
        }
    }
    std::set<std::vector<std::string>> seen;
    for (const G &g : gs) {
        if (f.has_owner && g.owner != f.owner)
            continue;
        Schema buf;
        const Schema *sc = schema_named(s, g.owner, &buf);
        std::vector<std::string> tables;
        if (g.object != "*") {
            tables.push_back(g.object);
        } else if (sc) {
            Filter tf{false, f.has_name, {}, f.name};
            std::vector<Obj> objs;
            objects_of(s, *sc, tf, &objs);
            for (const Obj &o : objs)
                tables.push_back(o.name);
        }
        static const char *const all[] = {"DELETE", "INSERT", "SELECT", "UPDATE"};
        for (const std::string &t : tables) {
            if (f.has_name && t != f.name)
                continue;
            for (const char *p : all) {
                if (g.priv != "ALL" && g.priv != p)
                    continue;
                std::vector<std::string> key{g.grantee, g.owner, t, p};
                if (!seen.insert(key).second)
                    continue;
                rows->push_back(Row{vtext(g.owner), vtext(g.grantee), vtext(g.owner), vtext(t), vtext(p),
                                    vtext("NO"), vtext("NO")});
            }
        }
    }
}

#define NCOLS(a) (int)(sizeof a / sizeof a[0])

const ViewDef kViews[] = {
    {"ALL_TABLES", kTablesCols, NCOLS(kTablesCols), 0, 1, fill_tables},
    {"ALL_TAB_COLUMNS", kTabColumnsCols, NCOLS(kTabColumnsCols), 0, 1, fill_tab_columns},
    {"ALL_TAB_COMMENTS", kTabCommentsCols, NCOLS(kTabCommentsCols), 0, 1, fill_tab_comments},
    {"ALL_COL_COMMENTS", kColCommentsCols, NCOLS(kColCommentsCols), 0, 1, fill_col_comments},
    {"ALL_SYNONYMS", kSynonymsCols, NCOLS(kSynonymsCols), 0, 1, fill_synonyms},
    {"ALL_CONSTRAINTS", kConstraintsCols, NCOLS(kConstraintsCols), 0, 3, fill_constraints},
    {"ALL_CONS_COLUMNS", kConsColumnsCols, NCOLS(kConsColumnsCols), 0, 2, fill_cons_columns},
    {"ALL_INDEXES", kIndexesCols, NCOLS(kIndexesCols), 3, 4, fill_indexes},
    {"ALL_IND_COLUMNS", kIndColumnsCols, NCOLS(kIndColumnsCols), 2, 3, fill_ind_columns},
    {"ALL_OBJECTS", kObjectsCols, NCOLS(kObjectsCols), 0, 1, fill_objects},
    {"ALL_ARGUMENTS", kArgumentsCols, NCOLS(kArgumentsCols), -1, -1, fill_nothing},
    {"ALL_COL_PRIVS_RECD", kColPrivsRecdCols, NCOLS(kColPrivsRecdCols), -1, -1, fill_nothing},
    {"ALL_TAB_PRIVS", kTabPrivsCols, NCOLS(kTabPrivsCols), 2, 3, fill_tab_privs},
};

/* ---- the virtual table ---- */

struct ModAux {
    const ViewDef *def;
    OCISession *s;
};

struct DictVtab {
    sqlite3_vtab base;
    const ViewDef *def;
    OCISession *s;
};

struct DictCursor {
    sqlite3_vtab_cursor base;
    std::vector<Row> rows;
    size_t pos;
};

int x_connect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    const ModAux *m = static_cast<const ModAux *>(aux);
    std::string decl = "CREATE TABLE x(";
    for (int i = 0; i < m->def->ncols; i++)
        decl += std::string(i ? ", " : "") + qid(m->def->cols[i].name) + " " + m->def->cols[i].decl;
    decl += ")";
    int rc = sqlite3_declare_vtab(db, decl.c_str());
    if (rc != SQLITE_OK)
        return rc;
    DictVtab *v = new DictVtab{};
    v->def = m->def;
    v->s = m->s;
    *out = &v->base;
    return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab *vt)
{
    delete reinterpret_cast<DictVtab *>(vt);
    return SQLITE_OK;
}

/* idxNum bit 1: the owner is given (argv slot 1), bit 2: the object name (the next slot). */
int x_best_index(sqlite3_vtab *vt, sqlite3_index_info *info)
{
    const ViewDef *d = reinterpret_cast<DictVtab *>(vt)->def;
    int owner = -1, name = -1;
    for (int i = 0; i < info->nConstraint; i++) {
        const auto &c = info->aConstraint[i];
        if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ)
            continue;
        if (c.iColumn == d->owner_col && owner < 0)
            owner = i;
        else if (c.iColumn == d->name_col && name < 0)
            name = i;
    }
    int arg = 0, bits = 0;
    if (owner >= 0) {
        info->aConstraintUsage[owner].argvIndex = ++arg;
        bits |= 1;
    }
    if (name >= 0) {
        info->aConstraintUsage[name].argvIndex = ++arg;
        bits |= 2;
    }
    info->idxNum = bits;
    info->estimatedCost = bits == 3 ? 10.0 : bits == 2 ? 20.0 : bits == 1 ? 10000.0 : 100000.0;
    info->estimatedRows = bits & 2 ? 10 : 10000;
    return SQLITE_OK;
}

int x_open(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    DictCursor *c = new DictCursor{};
    *out = &c->base;
    return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor *cur)
{
    delete reinterpret_cast<DictCursor *>(cur);
    return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor *cur, int bits, const char *, int argc, sqlite3_value **argv)
{
    DictCursor *c = reinterpret_cast<DictCursor *>(cur);
    DictVtab *v = reinterpret_cast<DictVtab *>(cur->pVtab);
    c->rows.clear();
    c->pos = 0;
    Filter f{false, false, {}, {}};
    int a = 0;
    for (int bit = 1; bit <= 2; bit <<= 1) {
        if (!(bits & bit) || a >= argc)
            continue;
        sqlite3_value *val = argv[a++];
        if (sqlite3_value_type(val) == SQLITE_NULL)
            return SQLITE_OK; /* = NULL holds for no row */
        const unsigned char *t = sqlite3_value_text(val);
        std::string text = t ? std::string((const char *)t, (size_t)sqlite3_value_bytes(val)) : std::string();
        if (bit == 1) {
            f.has_owner = true;
            f.owner = text;
        } else {
            f.has_name = true;
            f.name = text;
        }
    }
    Internal in(v->s);
    v->def->fill(v->s, f, &c->rows);
    return SQLITE_OK;
}

int x_next(sqlite3_vtab_cursor *cur)
{
    reinterpret_cast<DictCursor *>(cur)->pos++;
    return SQLITE_OK;
}

int x_eof(sqlite3_vtab_cursor *cur)
{
    DictCursor *c = reinterpret_cast<DictCursor *>(cur);
    return c->pos >= c->rows.size();
}

int x_column(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int col)
{
    DictCursor *c = reinterpret_cast<DictCursor *>(cur);
    const Row &r = c->rows[c->pos];
    if (col < 0 || (size_t)col >= r.size() || r[col].kind == 0)
        sqlite3_result_null(ctx);
    else if (r[col].kind == 1)
        sqlite3_result_int64(ctx, r[col].i);
    else
        sqlite3_result_text(ctx, r[col].t.c_str(), (int)r[col].t.size(), SQLITE_TRANSIENT);
    return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor *cur, sqlite_int64 *rowid)
{
    *rowid = (sqlite_int64) reinterpret_cast<DictCursor *>(cur)->pos + 1;
    return SQLITE_OK;
}

sqlite3_module make_module()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = nullptr; /* eponymous only: the view exists on every connection without a CREATE */
    m.xConnect = x_connect;
    m.xBestIndex = x_best_index;
    m.xDisconnect = x_disconnect;
    m.xDestroy = x_disconnect;
    m.xOpen = x_open;
    m.xClose = x_close;
    m.xFilter = x_filter;
    m.xNext = x_next;
    m.xEof = x_eof;
    m.xColumn = x_column;
    m.xRowid = x_rowid;
    return m;
}

const sqlite3_module kModule = make_module();

void free_aux(void *p)
{
    delete static_cast<ModAux *>(p);
}

/* ---- views of the synonyms ---- */

bool own_object_exists(OCISession *s, const std::string &name)
{
    Q q(s->db, "SELECT 1 FROM main.pragma_table_list(?1) WHERE schema = 'main' AND name = ?1");
    if (!q.ok())
        return false;
    q.bind(1, name);
    return q.step();
}

/* Names a synonym may not take: the dictionary's views and DUAL, which every session resolves. */
bool reserved_name(const std::string &name)
{
    if (name == "DUAL")
        return true;
    for (const ViewDef &d : kViews)
        if (name == d.name)
            return true;
    return false;
}

/* Drops every view of the temp schema but DUAL and makes one per synonym the session resolves. */
void refresh_synonym_views(OCISession *s)
{
    Internal in(s);
    std::vector<std::string> old;
    {
        Q q(s->db, "SELECT name FROM temp.sqlite_schema WHERE type = 'view' AND name <> 'DUAL'");
        while (q.step())
            old.push_back(q.text(0));
    }
    for (const std::string &n : old)
        sqlite3_exec(s->db, ("DROP VIEW IF EXISTS temp." + qid(n)).c_str(), nullptr, nullptr, nullptr);
    std::vector<Syn> ys;
    schema_synonyms(s, Schema{s->schema, "main"}, &ys);
    public_synonyms(s, &ys);
    std::set<std::string> made;
    for (const Syn &y : ys) {
        if (made.count(y.name) || reserved_name(y.name) || own_object_exists(s, y.name))
            continue;
        Schema buf;
        const Schema *sc = schema_named(s, y.towner, &buf);
        if (!sc)
            continue; /* a schema the session holds no grant on: the name stays unknown */
        std::string sql =
            "CREATE TEMP VIEW " + qid(y.name) + " AS SELECT * FROM " + qid(sc->db) + "." + qid(y.tname);
        if (sqlite3_exec(s->db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
            made.insert(y.name);
    }
}

/* ---- DDL the dictionary carries out ---- */

struct Tok {
    char kind; /* 'w' word (upper-cased), 'q' quoted name, 's' string, 'p' punctuation */
    std::string text;
};

bool tokens_of(const std::string &sql, std::vector<Tok> *out)
{
    size_t i = 0, n = sql.size();
    while (i < n) {
        char c = sql[i];
        if (isspace((unsigned char)c)) {
            i++;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                i++;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t e = sql.find("*/", i + 2);
            if (e == std::string::npos)
                return false;
            i = e + 2;
        } else if (c == '\'' || c == '"') {
            std::string w;
            size_t j = i + 1;
            bool closed = false;
            for (; j < n; j++) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        w += c;
                        j++;
                        continue;
                    }
                    closed = true;
                    break;
                }
                w += sql[j];
            }
            if (!closed)
                return false;
            out->push_back(Tok{c == '\'' ? 's' : 'q', w});
            i = j + 1;
        } else if (isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#' ||
                   (unsigned char)c >= 0x80) {
            size_t j = i;
            while (j < n && (isalnum((unsigned char)sql[j]) || sql[j] == '_' || sql[j] == '$' ||
                             sql[j] == '#' || (unsigned char)sql[j] >= 0x80))
                j++;
            out->push_back(Tok{'w', upper(sql.substr(i, j - i))});
            i = j;
        } else {
            out->push_back(Tok{'p', std::string(1, c)});
            i++;
        }
    }
    while (!out->empty() && out->back().kind == 'p' && out->back().text == ";")
        out->pop_back();
    return true;
}

struct Toks {
    std::vector<Tok> t;
    size_t i = 0;
    bool word(const char *w)
    {
        if (i < t.size() && t[i].kind == 'w' && t[i].text == w) {
            i++;
            return true;
        }
        return false;
    }
    bool punct(char p)
    {
        if (i < t.size() && t[i].kind == 'p' && t[i].text[0] == p) {
            i++;
            return true;
        }
        return false;
    }
    bool name(std::string *out)
    {
        if (i < t.size() && (t[i].kind == 'w' || t[i].kind == 'q')) {
            *out = t[i++].text;
            return true;
        }
        return false;
    }
    bool end() const { return i >= t.size(); }
};

/* [owner.]name; the owner defaults to the session's schema */
bool qualified(Toks &k, OCISession *s, std::string *owner, std::string *name, bool *explicit_owner = nullptr)
{
    std::string a, b;
    if (!k.name(&a))
        return false;
    if (k.punct('.')) {
        if (!k.name(&b))
            return false;
        *owner = a;
        *name = b;
        if (explicit_owner)
            *explicit_owner = true;
    } else {
        *owner = s->schema;
        *name = a;
        if (explicit_owner)
            *explicit_owner = false;
    }
    return true;
}

/* DDL commits the work before it; open queries are read into memory before the catalog changes. */
sword ddl_prologue(OCISession *s, OCIError *err)
{
    stmt_materialise_all(s, nullptr);
    if (!sqlite3_get_autocommit(s->db))
        return trans_commit(s, err);
    return OCI_SUCCESS;
}

sword run_internal(OCISession *s, OCIError *err, const std::string &sql, const std::vector<std::string> &args)
{
    Internal in(s);
    Q q(s->db, sql);
    if (!q.ok())
        return err_sqlite(err, s, sqlite3_errcode(s->db));
    for (size_t a = 0; a < args.size(); a++)
        q.bind((int)a + 1, args[a]);
    int rc = q.done();
    if (rc != SQLITE_OK)
        return err_sqlite(err, s, rc);
    return OCI_SUCCESS;
}

/* COMMENT ON TABLE [owner.]t IS 'text' | COMMENT ON COLUMN [owner.]t.c IS 'text' */
sword exec_comment(OCISession *s, Toks &k, OCIError *err)
{
    bool column;
    if (!k.word("COMMENT") || !k.word("ON"))
        return err_set(err, 900);
    if (k.word("TABLE"))
        column = false;
    else if (k.word("COLUMN"))
        column = true;
    else
        return err_set(err, 905);
    std::vector<std::string> parts;
    std::string w;
    if (!k.name(&w))
        return err_set(err, 903);
    parts.push_back(w);
    while (k.punct('.')) {
        if (!k.name(&w))
            return err_set(err, 903);
        parts.push_back(w);
    }
    size_t want = column ? 2 : 1;
    if (parts.size() != want && parts.size() != want + 1)
        return err_set(err, 903);
    std::string owner = parts.size() > want ? parts[0] : s->schema;
    std::string table = parts[parts.size() - want];
    std::string col = column ? parts.back() : std::string();
    if (!k.word("IS") || k.i >= k.t.size() || k.t[k.i].kind != 's')
        return err_set(err, 905);
    std::string text = k.t[k.i++].text;
    if (!k.end())
        return err_set(err, 933);
    Schema buf;
    const Schema *sc = schema_named(s, owner, &buf);
    if (!sc || !visible(s, *sc, table))
        return err_set(err, 942);
    if (sc->db != "main")
        return err_set(err, 1031); /* comments are written in the own schema only */
    {
        Internal in(s);
        if (!own_object_exists(s, table))
            return err_set(err, 942);
        if (column) {
            std::vector<ColInfo> cols;
            columns_of(s, *sc, table, &cols);
            bool found = false;
            for (const ColInfo &c : cols)
                found |= c.name == col;
            if (!found)
                return err_setf(err, 904, "\"%s\": invalid identifier", col.c_str());
        }
    }
    sword rc = ddl_prologue(s, err);
    if (rc != OCI_SUCCESS)
        return rc;
    rc = run_internal(
        s, err,
        "CREATE TABLE IF NOT EXISTS main.\"OSQ$COMMENTS\"(TABLE_NAME TEXT NOT NULL, COLUMN_NAME TEXT "
        "NOT NULL, COMMENTS TEXT, PRIMARY KEY(TABLE_NAME, COLUMN_NAME))",
        {});
    if (rc != OCI_SUCCESS)
        return rc;
    if (text.empty())
        return run_internal(s, err,
                            "DELETE FROM main.\"OSQ$COMMENTS\" WHERE TABLE_NAME = ?1 AND COLUMN_NAME = ?2",
                            {table, col});
    return run_internal(s, err,
                        "INSERT OR REPLACE INTO main.\"OSQ$COMMENTS\"(TABLE_NAME, COLUMN_NAME, COMMENTS) "
                        "VALUES(?1, ?2, ?3)",
                        {table, col, text});
}

bool synonym_exists(OCISession *s, bool pub, const std::string &name)
{
    std::vector<Syn> ys;
    if (pub)
        public_synonyms(s, &ys);
    else
        schema_synonyms(s, Schema{s->schema, "main"}, &ys);
    for (const Syn &y : ys)
        if (y.name == name)
            return true;
    return false;
}

sword catalog_write(OCISession *s, OCIError *err, const char *sql, const std::vector<std::string> &args)
{
    CatalogDb c;
    if (!catalog_open(s, true, &c.db))
        return err_set(err, 1034, "instance catalog cannot be opened");
    char *msg = nullptr;
    if (sqlite3_exec(
            c.db,
            "CREATE TABLE IF NOT EXISTS synonyms(db TEXT NOT NULL, name TEXT NOT NULL, table_owner TEXT "
            "NOT NULL, table_name TEXT NOT NULL, PRIMARY KEY(db, name))",
            nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string m = msg ? msg : "";
        sqlite3_free(msg);
        return err_set(err, 600, m.c_str());
    }
    Q q(c.db, sql);
    for (size_t a = 0; a < args.size(); a++)
        q.bind((int)a + 1, args[a]);
    if (q.done() != SQLITE_OK)
        return err_set(err, 600, sqlite3_errmsg(c.db));
    return OCI_SUCCESS;
}

/* CREATE [OR REPLACE] [PUBLIC] SYNONYM [owner.]name FOR [owner.]object */
sword exec_create_synonym(OCISession *s, Toks &k, OCIError *err)
{
    k.word("CREATE");
    bool replace = false;
    if (k.word("OR")) {
        if (!k.word("REPLACE"))
            return err_set(err, 922);
        replace = true;
    }
    bool pub = k.word("PUBLIC");
    k.word("SYNONYM");
    std::string owner, name, towner, tname;
    bool expl = false;
    if (!qualified(k, s, &owner, &name, &expl))
        return err_set(err, 903);
    if (pub && expl)
        return err_set(err, 933);
    if (!k.word("FOR"))
        return err_set(err, 905);
    if (!qualified(k, s, &towner, &tname))
        return err_set(err, 903);
    if (k.punct('@'))
        return err_set(err, 2019, "connection description for remote database not found");
    if (!k.end())
        return err_set(err, 933);
    std::string fo, fn, ft;
    if (!osq_name_fold(name, &fn) || fn != name || !osq_name_fold(towner, &fo) || tname.empty())
        return err_set(err, 903);
    if (!pub && owner != s->schema)
        return err_set(err, 1031); /* synonyms are made in the own schema only */
    {
        Internal in(s);
        if (reserved_name(name) || (!pub && own_object_exists(s, name)))
            return err_set(err, 955);
        if (!replace && synonym_exists(s, pub, name))
            return err_set(err, 955);
    }
    sword rc = ddl_prologue(s, err);
    if (rc != OCI_SUCCESS)
        return rc;
    if (pub) {
        rc = catalog_write(
            s, err,
            "INSERT OR REPLACE INTO synonyms(db, name, table_owner, table_name) VALUES(?1, ?2, ?3, ?4)",
            {s->dbname, name, towner, tname});
    } else {
        rc = run_internal(s, err,
                          "CREATE TABLE IF NOT EXISTS main.\"OSQ$SYNONYMS\"(SYNONYM_NAME TEXT PRIMARY KEY, "
                          "TABLE_OWNER TEXT NOT NULL, TABLE_NAME TEXT NOT NULL)",
                          {});
        if (rc == OCI_SUCCESS)
            rc = run_internal(
                s, err,
                "INSERT OR REPLACE INTO main.\"OSQ$SYNONYMS\"(SYNONYM_NAME, TABLE_OWNER, TABLE_NAME) "
                "VALUES(?1, ?2, ?3)",
                {name, towner, tname});
    }
    if (rc == OCI_SUCCESS)
        refresh_synonym_views(s);
    return rc;
}

/* DROP [PUBLIC] SYNONYM [owner.]name [FORCE] */
sword exec_drop_synonym(OCISession *s, Toks &k, OCIError *err)
{
    k.word("DROP");
    bool pub = k.word("PUBLIC");
    k.word("SYNONYM");
    std::string owner, name;
    bool expl = false;
    if (!qualified(k, s, &owner, &name, &expl))
        return err_set(err, 903);
    k.word("FORCE");
    if (!k.end() || (pub && expl))
        return err_set(err, 933);
    if (!pub && owner != s->schema)
        return err_set(err, 1031);
    {
        Internal in(s);
        if (!synonym_exists(s, pub, name))
            return err_set(err, pub ? 1432 : 1434);
    }
    sword rc = ddl_prologue(s, err);
    if (rc != OCI_SUCCESS)
        return rc;
    if (pub)
        rc = catalog_write(s, err, "DELETE FROM synonyms WHERE db = ?1 AND name = ?2", {s->dbname, name});
    else
        rc = run_internal(s, err, "DELETE FROM main.\"OSQ$SYNONYMS\" WHERE SYNONYM_NAME = ?1", {name});
    if (rc == OCI_SUCCESS)
        refresh_synonym_views(s);
    return rc;
}

} // namespace

int dict_register(OCISession *s)
{
    for (const ViewDef &d : kViews) {
        int rc = sqlite3_create_module_v2(s->db, d.name, &kModule, new ModAux{&d, s}, free_aux);
        if (rc != SQLITE_OK)
            return rc;
    }
    refresh_synonym_views(s);
    return SQLITE_OK;
}

bool dict_exec_ddl(OCISession *s, OCIStmt *st, OCIError *err, sword *rc, bool describe_only)
{
    const std::string &verb = st->map.verb;
    if (verb != "COMMENT" && verb != "CREATE" && verb != "DROP")
        return false;
    Toks k;
    if (!tokens_of(st->text, &k.t))
        return false;
    if (describe_only) {
        /* described, never run: a DDL text has no columns and changes nothing */
        bool ours = verb == "COMMENT";
        for (size_t j = 1; j < k.t.size() && j < 5 && !ours; j++)
            ours = k.t[j].kind == 'w' && k.t[j].text == "SYNONYM";
        if (!ours)
            return false;
        *rc = OCI_SUCCESS;
        return true;
    }
    if (verb == "COMMENT") {
        *rc = exec_comment(s, k, err);
    } else {
        /* CREATE [OR REPLACE] [PUBLIC] SYNONYM, DROP [PUBLIC] SYNONYM */
        size_t j = 1;
        if (verb == "CREATE" && j + 1 < k.t.size() && k.t[j].text == "OR" && k.t[j + 1].text == "REPLACE")
            j += 2;
        if (j < k.t.size() && k.t[j].kind == 'w' && k.t[j].text == "PUBLIC")
            j++;
        if (j >= k.t.size() || k.t[j].kind != 'w' || k.t[j].text != "SYNONYM")
            return false;
        *rc = verb == "CREATE" ? exec_create_synonym(s, k, err) : exec_drop_synonym(s, k, err);
    }
    st->executed = *rc == OCI_SUCCESS;
    return true;
}

void dict_after_ddl(OCISession *s, OCIStmt *st)
{
    const std::string &verb = st->map.verb;
    if (verb != "CREATE" && verb != "DROP")
        return;
    Toks k;
    if (!tokens_of(st->text, &k.t))
        return;
    k.i = 1;
    if (k.word("OR"))
        k.word("REPLACE");
    k.word("FORCE");
    k.word("GLOBAL");
    k.word("TEMPORARY");
    if (!k.word("TABLE") && !k.word("VIEW"))
        return;
    if (k.word("IF")) {
        k.word("NOT");
        k.word("EXISTS");
    }
    std::string owner, name;
    if (!qualified(k, s, &owner, &name) || owner != s->schema)
        return;
    Internal in(s);
    if (verb == "DROP") {
        /* the comments of a dropped object go with it */
        Q q(s->db, "DELETE FROM main.\"OSQ$COMMENTS\" WHERE TABLE_NAME = ?1");
        if (q.ok()) {
            q.bind(1, name);
            q.done();
        }
    }
    /* an own object now hides a public synonym of its name, or no longer does */
    refresh_synonym_views(s);
}

/* ---- the BREVANTA$SQL_ catalog views ---- */

/* Each view is the driver's direct query for every name, without its synonym branch and its ORDER BY. The
 * special-columns view has the table's owner as TABLE_OWNER (the name its query filters on) and one ROWID
 * row per table in place of the direct query's single one. */
static const char kCatalogViews[] =
    "DROP VIEW IF EXISTS BREVANTA$SQL_PRIMARY_KEYS;\n"
    "CREATE VIEW BREVANTA$SQL_PRIMARY_KEYS AS SELECT NULL \"TABLE_CAT\", T1.OWNER \"TABLE_SCHEM\","
    " T1.TABLE_NAME, T2.COLUMN_NAME, T2.POSITION \"KEY_SEQ\", T2.CONSTRAINT_NAME \"PK_NAME\""
    " FROM ALL_CONSTRAINTS T1, ALL_CONS_COLUMNS T2 WHERE T1.CONSTRAINT_TYPE = 'P' AND T1.OWNER = T2.OWNER"
    " AND T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.TABLE_NAME = T2.TABLE_NAME;\n"
    "DROP VIEW IF EXISTS BREVANTA$SQL_FOREIGN_KEYS;\n"
    "CREATE VIEW BREVANTA$SQL_FOREIGN_KEYS AS SELECT NULL \"PKTABLE_CAT\", PB.OWNER \"PKTABLE_SCHEM\","
    " PB.TABLE_NAME \"PKTABLE_NAME\", PCL.COLUMN_NAME \"PKCOLUMN_NAME\", NULL \"FKTABLE_CAT\","
    " FB.OWNER \"FKTABLE_SCHEM\", FB.TABLE_NAME \"FKTABLE_NAME\", FCL.COLUMN_NAME \"FKCOLUMN_NAME\","
    " FCL.POSITION \"KEY_SEQ\", 1 \"UPDATE_RULE\", DECODE (FB.DELETE_RULE, 'CASCADE', 0, 'NO ACTION', 1, 1)"
    " \"DELETE_RULE\", FB.CONSTRAINT_NAME \"FK_NAME\", PB.CONSTRAINT_NAME \"PK_NAME\", 0 \"DEFERRABILITY\""
    " FROM ALL_CONSTRAINTS PB, ALL_CONS_COLUMNS PCL, ALL_CONSTRAINTS FB, ALL_CONS_COLUMNS FCL"
    " WHERE PCL.OWNER = PB.OWNER AND PCL.TABLE_NAME = PB.TABLE_NAME AND PCL.CONSTRAINT_NAME = PB.CONSTRAINT_NAME"
    " AND FCL.OWNER = FB.OWNER AND FCL.TABLE_NAME = FB.TABLE_NAME AND FCL.CONSTRAINT_NAME = FB.CONSTRAINT_NAME"
    " AND PCL.POSITION = FCL.POSITION AND PB.OWNER = FB.R_OWNER AND PB.CONSTRAINT_NAME = FB.R_CONSTRAINT_NAME AND PB.CONSTRAINT_TYPE = 'P'"
    " AND PB.STATUS = 'ENABLED' AND FB.CONSTRAINT_TYPE = 'R' AND FB.STATUS = 'ENABLED';\n"
    "DROP VIEW IF EXISTS BREVANTA$SQL_PROC_COLUMNS;\n"
    "CREATE VIEW BREVANTA$SQL_PROC_COLUMNS AS SELECT DISTINCT NULL \"PROCEDURE_CAT\", A.OWNER \"PROCEDURE_SCHEM\","
    " DECODE (A.PACKAGE_NAME, NULL, A.OBJECT_NAME, A.PACKAGE_NAME || '.' || A.OBJECT_NAME) \"PROCEDURE_NAME\","
    " DECODE (A.POSITION, 0, 'RETURN_VALUE', A.ARGUMENT_NAME) \"COLUMN_NAME\","
    " DECODE (A.IN_OUT, 'IN/OUT', 2, 'OUT', DECODE (A.POSITION, 0, 5, 4), 1) \"COLUMN_TYPE\","
    " DECODE (A.DATA_TYPE, 'VARCHAR2', 1, 'NVARCHAR2', 1, 'FLOAT', 2, 'NUMBER', 2, 'LONG', 8, 'DATE', 12,"
    " 'BINARY_FLOAT', 21, 'BINARY_DOUBLE', 22, 'RAW', 23, 'LONG RAW', 24, 'BINARY_INTEGER', 29, 'ROWID', 69,"
    " 'CHAR', 96, 'NCHAR', 96, 'MLSLABEL', 105, 'REF', 110, 'CLOB', 112, 'NCLOB', 112, 'BLOB', 113, 'NBLOB', 113,"
    " 'BFILE', 114, 'NBFILE', 114, 'OBJECT', 121, 'TABLE', 122, 'TIMESTAMP', 187, 'PL/SQL RECORD', 250,"
    " 'PL/SQL TABLE', 251, 'PL/SQL BOOLEAN', 252, NULL) \"DATA_TYPE\", A.DATA_TYPE \"TYPE_NAME\","
    " DECODE (A.DATA_PRECISION, NULL, 255, A.DATA_PRECISION) \"COLUMN_SIZE\", A.DATA_LENGTH \"BUFFER_LENGTH\","
    " A.DATA_SCALE \"DECIMAL_DIGITS\", A.RADIX \"NUM_PREC_RADIX\", 2 \"NULLABLE\", NULL \"REMARKS\","
    " NULL \"COLUMN_DEF\", 0 \"SQL_DATA_TYPE\", 0 \"SQL_DATETIME_SUB\", DECODE (A.DATA_TYPE, 'VARCHAR2',"
    " A.DATA_LENGTH, 'CHAR', A.DATA_LENGTH, 'NVARCHAR2', A.DATA_LENGTH, 'NCHAR', A.DATA_LENGTH)"
    " \"CHAR_OCTET_LENGTH\", A.POSITION \"ORDINAL_POSITION\", '' \"IS_NULLABLE\""
    " FROM ALL_OBJECTS O, ALL_ARGUMENTS A WHERE O.STATUS = 'VALID' AND A.OWNER = O.OWNER"
    " AND A.OBJECT_ID = O.OBJECT_ID AND A.DATA_LEVEL = 0"
    " AND O.OBJECT_TYPE IN ('FUNCTION', 'PROCEDURE', 'PACKAGE');\n"
    "DROP VIEW IF EXISTS BREVANTA$SQL_PROCEDURES;\n"
    "CREATE VIEW BREVANTA$SQL_PROCEDURES AS SELECT NULL \"PROCEDURE_CAT\", T.OWNER \"PROCEDURE_SCHEM\","
    " T.OBJECT_NAME \"PROCEDURE_NAME\","
    " (SELECT COUNT(*) FROM ALL_ARGUMENTS A WHERE A.OBJECT_ID = T.OBJECT_ID AND A.DATA_LEVEL = 0"
    " AND A.POSITION > 0 AND A.IN_OUT IN ('IN', 'IN/OUT')) \"NUM_INPUT_PARAMETERS\","
    " (SELECT COUNT(*) FROM ALL_ARGUMENTS A WHERE A.OBJECT_ID = T.OBJECT_ID AND A.DATA_LEVEL = 0"
    " AND A.IN_OUT IN ('OUT', 'IN/OUT')) \"NUM_OUTPUT_PARAMETERS\", 0 \"NUM_RESULT_SETS\", NULL \"REMARKS\","
    " decode (T.OBJECT_TYPE, 'PROCEDURE', 1, 'FUNCTION', 2, 0) \"PROCEDURE_TYPE\" FROM ALL_OBJECTS T"
    " WHERE T.OBJECT_TYPE IN ('PROCEDURE','FUNCTION');\n"
    "DROP VIEW IF EXISTS BREVANTA$SQL_PROCS_NOCOUNT;\n"
    "CREATE VIEW BREVANTA$SQL_PROCS_NOCOUNT AS SELECT NULL \"PROCEDURE_CAT\", T.OWNER \"PROCEDURE_SCHEM\","
    " T.OBJECT_NAME \"PROCEDURE_NAME\", -1 \"NUM_INPUT_PARAMETERS\", -1 \"NUM_OUTPUT_PARAMETERS\","
    " -1 \"NUM_RESULT_SETS\", NULL \"REMARKS\", decode (T.OBJECT_TYPE, 'PROCEDURE', 1, 'FUNCTION', 2, 0)"
    " \"PROCEDURE_TYPE\" FROM ALL_OBJECTS T WHERE T.OBJECT_TYPE IN ('PROCEDURE','FUNCTION')"
    " UNION SELECT DISTINCT NULL, A.OWNER, A.PACKAGE_NAME || '.' || A.OBJECT_NAME, -1, -1, -1, NULL, 0"
    " FROM ALL_ARGUMENTS A, ALL_OBJECTS T WHERE A.OBJECT_ID = T.OBJECT_ID AND T.OBJECT_TYPE = 'PACKAGE';\n"
    "DROP VIEW IF EXISTS BREVANTA$SQL_SPEC_COLUMNS;\n"
    "CREATE VIEW BREVANTA$SQL_SPEC_COLUMNS AS SELECT 2 \"SCOPE\", c.COLUMN_NAME \"COLUMN_NAME\","
    " decode(c.DATA_TYPE, 'CHAR', 1, 'DATE', 11, 'FLOAT', 6, 'LONG', -1, 'LONG RAW', -4, 'MLSLABEL', 1,"
    " 'NUMBER', 2, 'RAW', -3, 'ROWID', 1, 'VARCHAR', 12, 'VARCHAR2', 12 ) \"DATA_TYPE\", c.DATA_TYPE \"TYPE_NAME\","
    " c.DATA_PRECISION \"COLUMN_SIZE\", c.DATA_LENGTH \"BUFFER_LENGTH\", c.DATA_SCALE \"DECIMAL_DIGITS\","
    " 1 \"PSEUDO_COLUMN\", 1 \"INT_ID\", 1 \"INT_COLS\", ic.COLUMN_POSITION \"INT_POS\", c.OWNER \"TABLE_OWNER\","
    " c.TABLE_NAME \"TABLE_NAME\", i.INDEX_NAME \"INDEX_NAME\""
    " FROM ALL_TABLES t, ALL_TAB_COMMENTS tc, ALL_INDEXES i, ALL_IND_COLUMNS ic, ALL_TAB_COLUMNS c"
    " WHERE tc.TABLE_TYPE = 'TABLE' AND tc.TABLE_NAME = t.TABLE_NAME AND tc.OWNER = t.OWNER"
    " AND i.UNIQUENESS = 'UNIQUE' AND i.TABLE_NAME = t.TABLE_NAME AND i.TABLE_OWNER = t.OWNER"
    " AND ic.INDEX_NAME = i.INDEX_NAME AND ic.TABLE_NAME = i.TABLE_NAME AND ic.TABLE_OWNER = i.TABLE_OWNER"
    " AND c.COLUMN_NAME = ic.COLUMN_NAME AND c.TABLE_NAME = ic.TABLE_NAME AND c.OWNER = ic.TABLE_OWNER"
    " UNION SELECT 1, 'ROWID', 1, 'CHAR', 18, 18, 0, 2, 2, 1, 1, t.OWNER, t.TABLE_NAME, ' ' FROM ALL_TABLES t;\n";

int osq_catalog_views_create(const std::string &home, const std::string &db, const std::string &user,
                             std::string *err)
{
    std::string dbf, uf;
    if (!osq_name_fold(db, &dbf) || !osq_name_fold(user, &uf)) {
        if (err)
            *err = "invalid name";
        return 903;
    }
    /* the script's session is begun without credentials: the user must be known to the catalog first */
    sqlite3 *c = nullptr;
    bool known = false;
    if (sqlite3_open_v2((home + "/catalog.db").c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        Q q(c, "SELECT 1 FROM users WHERE db = ?1 AND name = ?2");
        if (q.ok()) {
            q.bind(1, dbf);
            q.bind(2, uf);
            known = q.step();
        }
    }
    sqlite3_close(c);
    if (!known) {
        if (err)
            *err = "no user " + uf;
        return 1918;
    }
    return osq_run_script(home, dbf, uf, kCatalogViews, err);
}
