/* oci_dictddl: the statements the data dictionary carries out itself: COMMENT ON TABLE and COMMENT ON
 * COLUMN (kept in the schema's OSQ$COMMENTS), CREATE [OR REPLACE] [PUBLIC] SYNONYM and DROP [PUBLIC]
 * SYNONYM (kept in OSQ$SYNONYMS and the instance catalog), and the upkeep after the DDL SQLite runs: the
 * comments of a dropped table go with it and the synonyms' TEMP views are remade. */
#include "ocisqlite/oci_dict.h"
#include "ocisqlite/ocisqlite.h"

#include <cctype>
#include <cstring>

namespace {

using namespace dict;

/* ---- DDL the dictionary carries out ---- */

struct Tok {
    char kind; /* 'w' word (upper-cased), 'q' quoted name, 's' string, 'p' punctuation */
    // Unquoted identifiers come upper-cased and numbers as written, while quoted names and strings
    // hold their value as the tokenizer decodes it, so comparing text is enough to compare names.
    std::string text;
};

/* The statement's tokens in the dictionary's form, from the library's tokenizer */
bool tokens_of(const std::string &sql, std::vector<Tok> *out)
{
    std::vector<SqlTok> t;
    int err = 0;
    // A text the tokenizer rejects makes both callers step back: dict_exec_ddl reports the
    // statement as not its own and dict_after_ddl does nothing.
    if (!sqlmap_tokens(sql.data(), sql.size(), &t, &err))
        return false;
    for (const SqlTok &k : t) {
        switch (k.kind) {
        case TK_IDENT: out->push_back(Tok{'w', k.up}); break;
        // A number counts as a word, so Toks::name accepts it where a name is expected.
        case TK_NUMBER: out->push_back(Tok{'w', sqlmap_tok_text(sql.data(), k)}); break;
        case TK_QIDENT: out->push_back(Tok{'q', sqlmap_tok_value(sql.data(), k)}); break;
        case TK_STRING: out->push_back(Tok{'s', sqlmap_tok_value(sql.data(), k)}); break;
        default: out->push_back(Tok{'p', sqlmap_tok_text(sql.data(), k)}); break;
        }
    }
    // Trailing semicolons are dropped, so that end() holds after the last clause whether or not
    // the statement was terminated.
    while (!out->empty() && out->back().kind == 'p' && out->back().text == ";")
        out->pop_back();
    return true;
}

// A cursor over the tokens. Each matcher moves i only when it matches, so an optional keyword can
// be tried with its result ignored. Keywords match kind 'w' alone: a quoted "FOR" can be a name
// but never the keyword.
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
        // Any word will do, keywords included, so callers must try the optional keywords before
        // they ask for a name.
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
    // HR.EMP gives owner HR and name EMP; EMP alone gives the session's schema and EMP. A dot with
    // no name after it fails, and on failure the outputs keep their old values.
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
    // In autocommit mode no transaction is open, so there is nothing to commit.
    if (!sqlite3_get_autocommit(s->db))
        return trans_commit(s, err);
    return OCI_SUCCESS;
}

// Runs one statement on the session's connection with args bound to ?1, ?2 and so on. The Internal
// guard holds the session's flag up for prepare and step, and puts back its former value on each
// return path.
sword run_internal(OCISession *s, OCIError *err, const std::string &sql, const std::vector<std::string> &args)
{
    Internal in(s);
    Q q(s->db, sql);
    if (!q.ok())
        return err_sqlite(err, s, sqlite3_errcode(s->db));
    for (size_t a = 0; a < args.size(); a++)
        q.bind((int)a + 1, args[a]);
    // One step completes the statements passed here, as they create a table or change rows and
    // return none.
    int rc = q.done();
    if (rc != SQLITE_OK)
        return err_sqlite(err, s, rc);
    return OCI_SUCCESS;
}

/* COMMENT ON TABLE [owner.]t IS 'text' | COMMENT ON COLUMN [owner.]t.c IS 'text' */
sword exec_comment(OCISession *s, Toks &k, OCIError *err)
{
    // The whole statement is parsed and checked before ddl_prologue, so a COMMENT refused by these
    // checks leaves the session's open transaction uncommitted.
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
    // The names are counted from the right. For COLUMN HR.EMP.SAL want is 2 and there are 3 parts,
    // so the owner is parts[0], the table parts[3 - 2] = EMP and the column SAL. With EMP.SAL the
    // owner falls back to the session's schema.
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
    // An unknown owner and a table the session may not see give the same error, 942.
    if (!sc || !visible(s, *sc, table))
        return err_set(err, 942);
    if (sc->db != "main")
        return err_set(err, 1031); /* comments are written in the own schema only */
    {
        // The guard covers just these catalog reads; its block ends before the commit in
        // ddl_prologue.
        Internal in(s);
        if (!own_object_exists(s, table))
            return err_set(err, 942);
        if (column) {
            std::vector<ColInfo> cols;
            columns_of(s, *sc, table, &cols);
            bool found = false;
            // The comparison is exact: an unquoted name arrives upper-cased, so a column stored in
            // lower case must be quoted in the statement.
            for (const ColInfo &c : cols)
                found |= c.name == col;
            if (!found)
                return err_setf(err, 904, "\"%s\": invalid identifier", col.c_str());
        }
    }
    sword rc = ddl_prologue(s, err);
    if (rc != OCI_SUCCESS)
        return rc;
    // The table is made even when the text is empty, because the DELETE below could not be
    // prepared without it. Its primary key is what lets INSERT OR REPLACE overwrite an earlier
    // comment.
    rc = run_internal(
        s, err,
        "CREATE TABLE IF NOT EXISTS main.\"OSQ$COMMENTS\"(TABLE_NAME TEXT NOT NULL, COLUMN_NAME TEXT "
        "NOT NULL, COMMENTS TEXT, PRIMARY KEY(TABLE_NAME, COLUMN_NAME))",
        {});
    if (rc != OCI_SUCCESS)
        return rc;
    // IS '' removes the comment instead of storing an empty one. For a table's own comment col is
    // the empty string, which keeps its row apart from those of the columns.
    if (text.empty())
        return run_internal(s, err,
                            "DELETE FROM main.\"OSQ$COMMENTS\" WHERE TABLE_NAME = ?1 AND COLUMN_NAME = ?2",
                            {table, col});
    return run_internal(s, err,
                        "INSERT OR REPLACE INTO main.\"OSQ$COMMENTS\"(TABLE_NAME, COLUMN_NAME, COMMENTS) "
                        "VALUES(?1, ?2, ?3)",
                        {table, col, text});
}

// Looks for the exact name among either the public synonyms or those of the session's own schema,
// never both, since the two kinds may share a name.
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

// Writes through a connection of its own to the instance catalog, so the change is not part of the
// session's transaction and a rollback there does not undo it.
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
        // The message is copied first, because sqlite3_free releases it before err_set reads the
        // text.
        std::string m = msg ? msg : "";
        sqlite3_free(msg);
        return err_set(err, 600, m.c_str());
    }
    // Declared after c, so it is destroyed first: SQLite refuses to close a connection that still
    // has an unfinalized statement.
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
    // dict_exec_ddl has already recognised the leading keywords, so the results for CREATE and
    // SYNONYM are not looked at.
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
    // A public synonym belongs to no schema, so a name written with an owner is refused.
    if (pub && expl)
        return err_set(err, 933);
    if (!k.word("FOR"))
        return err_set(err, 905);
    if (!qualified(k, s, &towner, &tname))
        return err_set(err, 903);
    // Tested before end(), which would otherwise answer a database link with the general error
    // 933.
    if (k.punct('@'))
        return err_set(err, 2019, "connection description for remote database not found");
    if (!k.end())
        return err_set(err, 933);
    std::string fo, fn, ft;
    // The synonym's name must come back from osq_name_fold unchanged, while the target's owner
    // need only be accepted by it. The target itself is not looked up, so a synonym can be stored
    // for an object that is not there.
    if (!osq_name_fold(name, &fn) || fn != name || !osq_name_fold(towner, &fo) || tname.empty())
        return err_set(err, 903);
    if (!pub && owner != s->schema)
        return err_set(err, 1031); /* synonyms are made in the own schema only */
    {
        Internal in(s);
        // An own object blocks a private synonym of its name but not a public one, which it merely
        // hides. The reserved names are refused for both.
        if (reserved_name(name) || (!pub && own_object_exists(s, name)))
            return err_set(err, 955);
        if (!replace && synonym_exists(s, pub, name))
            return err_set(err, 955);
    }
    sword rc = ddl_prologue(s, err);
    if (rc != OCI_SUCCESS)
        return rc;
    // Public synonyms are stored under the session's dbname, which keeps databases sharing one
    // instance catalog apart.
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
    // The TEMP views are remade from the stored rows, so this must follow the write. It returns
    // nothing, and rc tells of the stored row alone.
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
    // FORCE is accepted and changes nothing.
    k.word("FORCE");
    if (!k.end() || (pub && expl))
        return err_set(err, 933);
    if (!pub && owner != s->schema)
        return err_set(err, 1031);
    {
        Internal in(s);
        // Checked beforehand because a DELETE that matches no row is a success to SQLite and would
        // hide the missing synonym.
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

}  // namespace

// Returns true when the dictionary has taken the statement, with the outcome in *rc, and false
// when it is left to the caller, with *rc and st unchanged.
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
        // The longest form, CREATE OR REPLACE PUBLIC SYNONYM, has the keyword at index 4, hence
        // the bound of 5.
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
        // The lookahead uses its own index and leaves k.i at 0, as the exec functions parse from
        // the first token. With OR REPLACE and PUBLIC, j goes from 1 to 3 to 4.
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

// Reads the DDL text again to learn which object it touched, and acts on tables and views of the
// session's own schema.
void dict_after_ddl(OCISession *s, OCIStmt *st)
{
    const std::string &verb = st->map.verb;
    if (verb != "CREATE" && verb != "DROP")
        return;
    Toks k;
    if (!tokens_of(st->text, &k.t))
        return;
    k.i = 1;
    // The optional words are consumed if present, so CREATE OR REPLACE FORCE VIEW and CREATE
    // GLOBAL TEMPORARY TABLE both arrive at the object's kind.
    if (k.word("OR"))
        k.word("REPLACE");
    k.word("FORCE");
    k.word("GLOBAL");
    k.word("TEMPORARY");
    if (!k.word("TABLE") && !k.word("VIEW"))
        return;
    // Covers both IF NOT EXISTS and IF EXISTS.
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
        // The statement cannot be prepared while the schema has no OSQ$COMMENTS table, and then
        // there is no comment to delete. Otherwise it removes the object's own comment and those
        // of its columns together.
        if (q.ok()) {
            q.bind(1, name);
            q.done();
        }
    }
    /* an own object now hides a public synonym of its name, or no longer does */
    refresh_synonym_views(s);
}
