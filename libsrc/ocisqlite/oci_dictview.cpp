/* oci_dictview: the data dictionary's views: one fill routine per view making its rows from the catalog
 * readers (oci_dict.cpp), the eponymous virtual table that serves them to queries, and the TEMP views
 * through which a session queries the synonyms it resolves. The views are described in oci_dict.h. */
#include "ocisqlite/oci_dict.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace dict {

namespace {

/* ---- the views ---- */

struct ColDef {
    // One column of a view: x_connect writes the name and declared type into the table declaration
    // it gives SQLite.
    const char *name;
    const char *decl;
};

// Describes one view. The fill routine must push its values in the order of cols, because x_column
// finds a value by its position alone.
struct ViewDef {
    const char *name;
    const ColDef *cols;
    int ncols;
    int owner_col, name_col; /* columns whose equality is handed to fill; -1 for none */
    // SQLite tests the equalities again on the rows it gets, so a fill routine may return more
    // rows than the filter asks for but must not leave out one that matches.
    void (*fill)(OCISession *s, const Filter &f, std::vector<Row> *rows);
};

const char *const V = "VARCHAR2(128)";
const char *const NUM = "NUMBER";

/* Calls fn(schema, object) for each object of each schema the filter lets through, in their order
 * (tables_only: the views left out). */
template <typename Fn> void each_object(OCISession *s, const Filter &f, bool tables_only, Fn fn)
{
    for (const Schema &sc : schemas_of(s, f)) {
        // The list is complete before fn runs, so fn can run statements of its own without a
        // listing still being read.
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
        // Views are left out. The figures on rows, blocks and analysis are null, and the
        // tablespace, status and flags are fixed texts.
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
        // COLUMN_ID counts from 1 in the order columns_of returns the columns, and starts again
        // for each object.
        long long id = 0;
        for (const ColInfo &c : cols) {
            OraType t = ora_type(c.decl);
            // DEFAULT_LENGTH is the byte length of the default's text, so a five-byte default
            // gives 5; without a default both it and DATA_DEFAULT are null. A nonzero char_length
            // marks a character type, and only then is CHAR_USED set.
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
        // The empty key picks the object's own comment out of the map, which also holds those of
        // its columns. An object without one still gets a row, with null in COMMENTS.
        rows->push_back(
            Row{vtext(sc.owner), vtext(o.name), vtext(o.view ? "VIEW" : "TABLE"), comment_val(cm, "")});
    });
}

const ColDef kColCommentsCols[] = {
    {"OWNER", V}, {"TABLE_NAME", V}, {"COLUMN_NAME", V}, {"COMMENTS", "VARCHAR2(4000)"}};

void fill_col_comments(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    each_object(s, f, false, [&](const Schema &sc, const Obj &o) {
        // The comments are read once per object and then looked up for each column, so a wide
        // table costs no extra queries.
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
    // The name in the filter is the synonym's own, not that of the table it stands for.
    // synonyms_of applies the filter itself.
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
    // The filter's name is the table's here, as name_col is 3. A condition on CONSTRAINT_NAME is
    // not passed on, and SQLite applies it to the finished rows.
    each_object(s, f, true, [&](const Schema &sc, const Obj &o) {
        std::vector<Cons> cons;
        constraints_of(s, sc, o.name, true, &cons);
        for (const Cons &c : cons) {
            bool r = c.type == 'R';
            // Looked up for foreign keys alone. When no key of the referenced table matches, the
            // name is empty and R_CONSTRAINT_NAME becomes null, while the row itself stays.
            std::string rname = r ? referenced_constraint(s, sc, c) : std::string();
            // The R_ columns and DELETE_RULE are filled for type R, the index columns for the
            // other types. The referenced owner is the table's own schema, and the index is shown
            // under the constraint's name.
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
        // One row per column, with POSITION counted from 1: a key on (A, B) gives A at 1 and B at
        // 2.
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
    // The filter's owner and name are those of the table. The index is shown with the same owner
    // as its table, so OWNER and TABLE_OWNER are equal in each row.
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
                // This value stands when an index term matches no column of the table: both
                // lengths are then 0. It is set afresh for each term, so a term never inherits the
                // type of the one before it.
                OraType t{"", 0, vnull(), vnull(), 0};
                for (const ColInfo &c : cols)
                    if (c.name == x.cols[k])
                        t = ora_type(c.decl);
                // desc is read with the same subscript as cols, so indexes_of must fill the two
                // lists in step.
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

// Derives the id from the object's names with a 32-bit FNV-1a hash, so nothing has to be stored:
// the same object has the same id in each query, and ALL_ARGUMENTS can give the id that
// ALL_OBJECTS shows.
long long object_id(const std::string &owner, const std::string &name, const char *type)
{
    uint32_t h = 2166136261u;
    // The type is part of the key, so HR.EMP.TABLE and HR.EMP.INDEX are hashed as different texts.
    std::string k = owner + "." + name + "." + type;
    for (unsigned char c : k)
        h = (h ^ c) * 16777619u;
    // Clearing the top bit keeps the id between 0 and 2147483647, which fits a signed 32-bit
    // integer.
    return (long long)(h & 0x7FFFFFFF);
}

// Makes one ALL_OBJECTS row. With has_data, as for tables and indexes, DATA_OBJECT_ID repeats the
// id; views, synonyms and stored code get null there.
void object_row(std::vector<Row> *rows, const std::string &owner, const std::string &name, const char *type,
                bool has_data)
{
    long long id = object_id(owner, name, type);
    rows->push_back(Row{vtext(owner), vtext(name), vnull(), vint(id), has_data ? vint(id) : vnull(),
                        vtext(type), vnull(), vnull(), vnull(), vtext("VALID"), vtext("N"), vtext("N"),
                        vtext("N")});
}

// Gathers the rows from four sources: tables and views, then indexes, both schema by schema, then
// synonyms, then stored code. Each source has to respect the name filter by its own means.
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
        // ?1 is in the text only when a name was given, so the bind below has to depend on the
        // same condition.
        if (f.has_name)
            sql += " AND name = ?1";
        Q q(s->db, sql + " ORDER BY name");
        if (q.ok() && f.has_name)
            q.bind(1, f.name);
        // If the statement could not be prepared, step() returns false at once and the schema
        // shows no indexes. Grants name tables, so an index is judged by the table it belongs to.
        while (q.step())
            if (!hidden_name(q.text(0)) && visible(s, sc, q.text(1)))
                object_row(rows, sc.owner, q.text(0), "INDEX", true);
    }
    std::vector<Syn> ys;
    synonyms_of(s, f, &ys);
    for (const Syn &y : ys)
        object_row(rows, y.owner, y.name, "SYNONYM", false);
    /* stored procedures, functions and packages */
    for (const Schema &sc : schemas_of(s, f)) {
        std::vector<PlsqlObjInfo> objs;
        // plsql_objects is given no filter, so the name is compared here.
        plsql_objects(s, sc.db, &objs);
        for (const PlsqlObjInfo &o : objs)
            if (!f.has_name || o.name == f.name)
                object_row(rows, sc.owner, o.name, o.kind.c_str(), false);
    }
}

/* ALL_ARGUMENTS: the arguments of the stored procedures, functions and package subprograms (position 0 a
 * function's return value); OBJECT_ID is the standalone object's or the package's */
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

// For a view that has columns but no rows: the cursor is at its end as soon as it is filtered, and
// queries still compile.
void fill_nothing(OCISession *, const Filter &, std::vector<Row> *) {}

void fill_arguments(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    for (const Schema &sc : schemas_of(s, f)) {
        std::vector<PlsqlObjInfo> objs;
        plsql_objects(s, sc.db, &objs);
        for (const PlsqlObjInfo &o : objs) {
            // In a package OBJECT_NAME is the subprogram and PACKAGE_NAME the package; for
            // standalone code OBJECT_NAME is the subprogram and PACKAGE_NAME is null.
            bool pkg = o.kind == "PACKAGE";
            long long id = object_id(sc.owner, o.name, o.kind.c_str());
            std::string last;
            long long sub_id = 0, seq = 0;
            for (const PlsqlArgInfo &a : o.args) {
                // Follows what OBJECT_NAME shows: a package's arguments are matched by their
                // subprogram, so a filter on the package's own name does not find them.
                if (f.has_name && (pkg ? a.subprogram : o.name) != f.name)
                    continue;
                // SEQUENCE restarts at 1 when the subprogram's name changes, which relies on the
                // arguments of one subprogram standing next to each other in o.args.
                if (a.subprogram != last) {
                    last = a.subprogram;
                    sub_id++;
                    seq = 0;
                }
                bool num = a.t.dtype == SQLT_NUM;
                bool chr = a.t.dtype == SQLT_CHR || a.t.dtype == SQLT_AFC;
                // Any mode other than IN and OUT is shown as IN/OUT.
                const char *io = a.mode == OCI_TYPEPARAM_IN ? "IN" : a.mode == OCI_TYPEPARAM_OUT ? "OUT" : "IN/OUT";
                // Precision and scale appear only for numbers declared with a precision:
                // NUMBER(5,2) gives 5 and 2, a plain NUMBER gives null for both. RADIX is 10 for
                // either. An unnamed argument has a null ARGUMENT_NAME.
                rows->push_back(Row{vtext(sc.owner), vtext(a.subprogram), pkg ? vtext(o.name) : vnull(), vint(id),
                                    vnull(), vint(pkg ? sub_id : 1), a.name.empty() ? vnull() : vtext(a.name),
                                    vint(a.position), vint(++seq), vint(0), vtext(a.type_name), vtext("N"), vnull(),
                                    vnull(), vtext(io), chr || num ? vint(a.t.size) : vnull(),
                                    num && a.t.prec ? vint(a.t.prec) : vnull(),
                                    num && a.t.prec ? vint(a.t.scale) : vnull(), num ? vint(10) : vnull(),
                                    chr ? vtext("CHAR_CS") : vnull(), vnull(), vnull(), vnull(), vnull(),
                                    vtext(a.type_name), chr ? vint(a.t.size) : vint(0),
                                    chr ? vtext("B") : vnull()});
            }
        }
    }
}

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

// Collects the grants from two places into one list, then turns each into a row per table and
// privilege.
void fill_tab_privs(OCISession *s, const Filter &f, std::vector<Row> *rows)
{
    struct G {
        std::string grantee, owner, object, priv;
    };
    std::vector<G> gs;
    // These are the grants the session received, so the grantee is its own schema.
    for (const Grant &g : s->grants)
        gs.push_back(G{s->schema, g.owner, g.object, g.priv});
    // The grants made by this schema are needed only if the filter admits it as owner; otherwise
    // the catalog is not opened. If it cannot be opened, the received grants are still shown.
    if (!f.has_owner || f.owner == s->schema) {
        CatalogDb c;
        if (catalog_open(s, false, &c.db)) {
            // Declared inside the scope of c, so the statement is finalized before the catalog
            // connection closes.
            Q q(c.db, "SELECT grantee, object, priv FROM grants WHERE db = ?1 AND owner = ?2");
            if (q.ok()) {
                q.bind(1, s->dbname);
                q.bind(2, s->schema);
                while (q.step())
                    gs.push_back(G{q.text(0), s->schema, q.text(1), q.text(2)});
            }
        }
    }
    // Holds grantee, owner, table and privilege of the rows already made. A grant of ALL and
    // another of SELECT on one table would otherwise list SELECT twice.
    std::set<std::vector<std::string>> seen;
    for (const G &g : gs) {
        if (f.has_owner && g.owner != f.owner)
            continue;
        Schema buf;
        const Schema *sc = schema_named(s, g.owner, &buf);
        std::vector<std::string> tables;
        // A grant on a named table is listed as it stands, without a look at the schema. A grant
        // on "*" is expanded to the objects found now, and gives nothing when the schema is not
        // seen.
        if (g.object != "*") {
            tables.push_back(g.object);
        } else if (sc) {
            // No owner is set because the schema is already fixed; the name, if given, spares
            // listing the whole schema.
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
            // ALL becomes one row for each of the four privileges, any other grant at most one. A
            // grant of ALL on EMP thus gives DELETE, INSERT, SELECT and UPDATE. A privilege
            // outside this list gives no row.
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

// Works on a true array only; given a pointer, it would divide the pointer's size instead.
#define NCOLS(a) (int)(sizeof a / sizeof a[0])

// The two numbers are zero-based positions in the column list, so they must be adjusted when
// columns move: 3 and 4 in ALL_INDEXES are TABLE_OWNER and TABLE_NAME. An entry added here is
// registered by dict_register and also becomes a name no synonym may take.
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
    {"ALL_ARGUMENTS", kArgumentsCols, NCOLS(kArgumentsCols), 0, 1, fill_arguments},
    {"ALL_COL_PRIVS_RECD", kColPrivsRecdCols, NCOLS(kColPrivsRecdCols), -1, -1, fill_nothing},
    {"ALL_TAB_PRIVS", kTabPrivsCols, NCOLS(kTabPrivsCols), 2, 3, fill_tab_privs},
};

/* ---- the virtual table ---- */

struct ModAux {
    // Points into kViews, which lives as long as the program, so it is never freed. The ModAux
    // around it belongs to SQLite and goes through free_aux.
    const ViewDef *def;
    OCISession *s;
};

struct DictVtab {
    // Must stay the first member: SQLite is handed the address of base, and the callbacks cast it
    // back to DictVtab.
    sqlite3_vtab base;
    const ViewDef *def;
    OCISession *s;
};

struct DictCursor {
    // First for the same reason as in DictVtab; SQLite sets its pVtab, through which x_filter
    // reaches the view and the session.
    sqlite3_vtab_cursor base;
    // The complete result, made by x_filter. Later changes to the catalog do not show in a cursor
    // already filled.
    std::vector<Row> rows;
    size_t pos;
};

int x_connect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    const ModAux *m = static_cast<const ModAux *>(aux);
    std::string decl = "CREATE TABLE x(";
    // The comma goes before each column but the first, giving a list such as OWNER VARCHAR2(128),
    // TABLE_NAME VARCHAR2(128), with the names quoted by qid.
    for (int i = 0; i < m->def->ncols; i++)
        decl += std::string(i ? ", " : "") + qid(m->def->cols[i].name) + " " + m->def->cols[i].decl;
    decl += ")";
    // SQLite needs the columns declared before xConnect returns. Nothing has been allocated yet,
    // so a failure can return directly.
    int rc = sqlite3_declare_vtab(db, decl.c_str());
    if (rc != SQLITE_OK)
        return rc;
    DictVtab *v = new DictVtab{};
    v->def = m->def;
    v->s = m->s;
    *out = &v->base;
    return SQLITE_OK;
}

// Serves as both xDisconnect and xDestroy, as a view has no stored data that dropping it would
// have to remove.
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
        // A constraint that is not usable has no value available in the plan being weighed, so it
        // must not be given an argvIndex.
        if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ)
            continue;
        // The first equality on each column is taken. A second one on the same column is left to
        // SQLite, which tests it on the rows.
        if (c.iColumn == d->owner_col && owner < 0)
            owner = i;
        else if (c.iColumn == d->name_col && name < 0)
            name = i;
    }
    int arg = 0, bits = 0;
    if (owner >= 0) {
        // argvIndex counts from 1 without gaps: with both columns the owner is 1 and the name 2,
        // with the name alone the name is 1. x_filter relies on this order.
        info->aConstraintUsage[owner].argvIndex = ++arg;
        bits |= 1;
    }
    if (name >= 0) {
        info->aConstraintUsage[name].argvIndex = ++arg;
        bits |= 2;
    }
    // idxNum carries the bits to x_filter. The omit flag is left unset, so SQLite also checks the
    // equalities itself.
    info->idxNum = bits;
    // The estimates favour plans that supply the name: 10 for both, 20 for the name alone, 10000
    // for the owner alone and 100000 for neither. In a join this draws the planner towards passing
    // a table name from the outer loop.
    info->estimatedCost = bits == 3 ? 10.0 : bits == 2 ? 20.0 : bits == 1 ? 10000.0 : 100000.0;
    info->estimatedRows = bits & 2 ? 10 : 10000;
    return SQLITE_OK;
}

int x_open(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    // The cursor starts out empty; x_filter, which SQLite calls before reading, fills it.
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
    // SQLite may filter the same cursor repeatedly, as for the inner loop of a join, so the former
    // rows and position must go first.
    c->rows.clear();
    c->pos = 0;
    Filter f{false, false, {}, {}};
    int a = 0;
    // Walks the bits in the order in which x_best_index numbered the arguments. For bits 3 the
    // owner is argv[0] and the name argv[1]; for bits 2 the owner is skipped without moving a, and
    // the name is argv[0].
    for (int bit = 1; bit <= 2; bit <<= 1) {
        if (!(bits & bit) || a >= argc)
            continue;
        sqlite3_value *val = argv[a++];
        if (sqlite3_value_type(val) == SQLITE_NULL)
            return SQLITE_OK; /* = NULL holds for no row */
        // The text is fetched before the byte count, because this call may convert the value and
        // the count must be that of the converted text.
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
    // The fill routines run their own statements on the session's connection, so the flag has to
    // be up until they return.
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
    // True at once for an empty result, so SQLite does not ask x_column for a row that is not
    // there.
    return c->pos >= c->rows.size();
}

int x_column(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int col)
{
    DictCursor *c = reinterpret_cast<DictCursor *>(cur);
    const Row &r = c->rows[c->pos];
    // A column beyond the end of a short row reads as null rather than past the vector.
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
    // Methods not set below stay null; without xUpdate SQLite treats the views as read-only.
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

// SQLite keeps the pointer it is given, so the module must outlive each connection it is
// registered on.
const sqlite3_module kModule = make_module();

void free_aux(void *p)
{
    delete static_cast<ModAux *>(p);
}

}  // namespace

/* ---- views of the synonyms ---- */

bool own_object_exists(OCISession *s, const std::string &name)
{
    Q q(s->db, "SELECT 1 FROM main.pragma_table_list(?1) WHERE schema = 'main' AND name = ?1");
    if (!q.ok())
        return false;
    q.bind(1, name);
    return q.step();
}

bool reserved_name(const std::string &name)
{
    if (name == "DUAL")
        return true;
    // An exact comparison, so a quoted lower-case name such as "all_tables" is not reserved.
    for (const ViewDef &d : kViews)
        if (name == d.name)
            return true;
    return false;
}

void refresh_synonym_views(OCISession *s)
{
    Internal in(s);
    std::vector<std::string> old;
    {
        // The names are gathered and the statement finalized at the end of this block before any
        // view is dropped, since SQLite refuses a DROP while a query on the connection is still
        // being read.
        Q q(s->db, "SELECT name FROM temp.sqlite_schema WHERE type = 'view' AND name <> 'DUAL'");
        while (q.step())
            old.push_back(q.text(0));
    }
    for (const std::string &n : old)
        sqlite3_exec(s->db, ("DROP VIEW IF EXISTS temp." + qid(n)).c_str(), nullptr, nullptr, nullptr);
    std::vector<Syn> ys;
    // The schema's own synonyms are listed ahead of the public ones, so for a name found in both
    // the loop meets the own one first.
    schema_synonyms(s, Schema{s->schema, "main"}, &ys);
    public_synonyms(s, &ys);
    std::set<std::string> made;
    for (const Syn &y : ys) {
        // A name already made is skipped, so one view stands per name. An object of the own schema
        // must not be covered by a TEMP view, because SQLite looks in temp before main for an
        // unqualified name.
        if (made.count(y.name) || reserved_name(y.name) || own_object_exists(s, y.name))
            continue;
        Schema buf;
        const Schema *sc = schema_named(s, y.towner, &buf);
        if (!sc)
            continue; /* a schema the session holds no grant on: the name stays unknown */
        // The target is addressed through the name its schema is attached under, which need not be
        // the owner's name. A synonym E for HR.EMP selects from EMP in the database attached for
        // HR.
        std::string sql =
            "CREATE TEMP VIEW " + qid(y.name) + " AS SELECT * FROM " + qid(sc->db) + "." + qid(y.tname);
        if (sqlite3_exec(s->db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
            made.insert(y.name);
    }
}

}  // namespace dict

using namespace dict;

// Registers the views on the session's connection and then makes the synonyms' views. The first
// failure is returned, and the views registered before it stay.
int dict_register(OCISession *s)
{
    for (const ViewDef &d : kViews) {
        // Each view gets a ModAux of its own because SQLite frees them one by one. It calls
        // free_aux even when registration fails, so deleting the ModAux here as well would free it
        // twice.
        int rc = sqlite3_create_module_v2(s->db, d.name, &kModule, new ModAux{&d, s}, free_aux);
        if (rc != SQLITE_OK)
            return rc;
    }
    refresh_synonym_views(s);
    return SQLITE_OK;
}
