/* oci_dict: the catalog readers of the data dictionary: the schemas a session sees and the tables, views,
 * columns (with their Oracle types), comments, constraints, indexes and synonyms of each, read from the
 * SQLite catalog of every schema the session may see. The view fillers (oci_dictview.cpp) make the
 * dictionary's rows from them; the records and the list of readers are in oci_dict.h. */
#include "ocisqlite/oci_dict.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace dict {

/* ---- statements run by the dictionary (the authorizer lets them through) ---- */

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

namespace {

struct Declared {
    char type;
    std::string name; /* empty when the CREATE TABLE gave none */
};

/* The PRIMARY KEY, UNIQUE and foreign-key constraints of a CREATE TABLE text in their order, with the
 * names given by CONSTRAINT. Only the table's own level (inside its first parentheses) is read. */
std::vector<Declared> declared_constraints(const std::string &sql)
{
    std::vector<Declared> out;
    std::vector<SqlTok> t;
    int err = 0;
    if (!sqlmap_tokens(sql.data(), sql.size(), &t, &err))
        return out;
    int depth = 0;
    std::string pending;
    bool in_foreign = false, expect_name = false;
    for (const SqlTok &k : t) {
        std::string x = sqlmap_tok_text(sql.data(), k);
        if (k.kind == TK_OP && (x == "(" || x == ")")) {
            depth += x == "(" ? 1 : -1;
            continue;
        }
        if (k.kind == TK_OP && x == "," && depth == 1) {
            pending.clear();
            in_foreign = expect_name = false;
            continue;
        }
        if (k.kind == TK_QIDENT) {
            if (expect_name) {
                pending = sqlmap_tok_value(sql.data(), k);
                expect_name = false;
            }
            continue;
        }
        if (k.kind != TK_IDENT || depth != 1)
            continue;
        const std::string &w = k.up;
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

}  // namespace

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

/* The table's primary key, unique and foreign-key constraints (the foreign keys only when with_fk). */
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

namespace {

bool target_visible(OCISession *s, const std::string &owner, const std::string &table)
{
    Schema buf;
    const Schema *sc = schema_named(s, owner, &buf);
    return sc && visible(s, *sc, table);
}

}  // namespace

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

}  // namespace dict

/* ---- the side of a foreign key an UPDATE broke ---- */

namespace dict {
namespace {

/* The table an UPDATE text changes (owner, name) and the columns its SET assigns; false when the text
 * does not show them. */
bool update_target(OCISession *s, const std::string &text, std::string *owner, std::string *table,
                   std::vector<std::string> *cols)
{
    std::vector<SqlTok> t;
    int err = 0;
    if (!sqlmap_tokens(text.data(), text.size(), &t, &err))
        return false;
    const char *p = text.data();
    auto op = [&](size_t i, const char *o) {
        return i < t.size() && t[i].kind == TK_OP && sqlmap_tok_text(p, t[i]) == o;
    };
    auto name = [&](size_t i) { return i < t.size() && (t[i].kind == TK_IDENT || t[i].kind == TK_QIDENT); };
    size_t i = 1;
    if (!name(i))
        return false;
    *owner = s->schema;
    *table = sqlmap_tok_value(p, t[i++]);
    if (op(i, ".") && name(i + 1)) {
        *owner = *table;
        *table = sqlmap_tok_value(p, t[i + 1]);
        i += 2;
    }
    while (i < t.size() && !(t[i].kind == TK_IDENT && t[i].up == "SET"))
        i++;
    int depth = 0;
    bool item = true; /* at the start of an assignment */
    for (i++; i < t.size(); i++) {
        if (depth == 0 && t[i].kind == TK_IDENT && (t[i].up == "WHERE" || t[i].up == "RETURNING"))
            break;
        if (op(i, "(")) {
            if (item && depth == 0) /* SET (a, b) = (subquery) */
                for (size_t k = i + 1; k < t.size() && !op(k, ")"); k++)
                    if (name(k) && !op(k + 1, "."))
                        cols->push_back(sqlmap_tok_value(p, t[k]));
            depth++;
        } else if (op(i, ")")) {
            depth--;
        } else if (depth == 0 && op(i, ",")) {
            item = true;
            continue;
        } else if (depth == 0 && item && name(i) && !op(i + 1, ".")) {
            cols->push_back(sqlmap_tok_value(p, t[i]));
        }
        if (depth == 0 && op(i, "="))
            item = false;
    }
    return true;
}

bool meets(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    for (const std::string &x : a)
        for (const std::string &y : b)
            if (strcasecmp(x.c_str(), y.c_str()) == 0)
                return true;
    return false;
}

} // namespace

} // namespace dict

/* A failed foreign key of an UPDATE: ORA-02292 (child record found) when the columns it assigns are only
 * keys that other rows reference, else ORA-02291 (parent key not found): SQLite reports either side as
 * the same failure. */
int dict_update_fk_error(OCISession *s, const std::string &text)
{
    using namespace dict;
    Internal in(s);
    std::string owner, table;
    std::vector<std::string> set;
    Schema buf;
    const Schema *sc = nullptr;
    if (!update_target(s, text, &owner, &table, &set) || !(sc = schema_named(s, owner, &buf)))
        return 2291;
    std::vector<Cons> own;
    constraints_of(s, *sc, table, true, &own);
    std::vector<std::string> pk;
    for (const Cons &c : own) {
        if (c.type == 'R' && meets(c.cols, set))
            return 2291; /* it may miss its own parent */
        if (c.type == 'P')
            pk = c.cols;
    }
    Q q(s->db, "SELECT f.\"to\" FROM " + qid(sc->db) + ".sqlite_schema m, " + qid(sc->db) +
                   ".pragma_foreign_key_list(m.name) f WHERE m.type = 'table' AND f.\"table\" = ?1 COLLATE NOCASE");
    if (!q.ok())
        return 2291;
    q.bind(1, table);
    std::vector<std::string> referenced;
    while (q.step())
        if (q.is_null(0)) {
            referenced.insert(referenced.end(), pk.begin(), pk.end());
        } else {
            referenced.push_back(q.text(0));
        }
    return meets(referenced, set) ? 2292 : 2291;
}

