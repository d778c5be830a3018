/* Tests of the SQL mapping: one line per case, mapped text compared byte for byte. */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "ocisqlite/oci.h"
#include "ocisqlite/oci_sqlmap.h"

// Checks the translation of Oracle SQL text into SQLite SQL without opening a database. Most tests
// are tables of inputs: sqlmap_map gets a text, its length and the caller's own schema, and fills
// a SqlMap with the mapped text, statement kind, placeholders and flags, or returns false with an
// Oracle error number in err. Bind kinds can be passed as an optional last argument to refine
// comparisons with placeholders. The script splitter and the probe builder are tested beside it,
// the latter taking the mapped text as its input.
TEST(OciSqlMap, MappedTexts)
{
    // Expected texts are exact, spacing included: words are upper-cased, quoted names and literals
    // keep their case, and the blank before an opening bracket is dropped, as in "IN(1, 2)".
    // Placeholders are numbered by occurrence whatever their names, so :1 and :job become ?1 and
    // ?2. Ascending sort keys get NULLS LAST and descending ones NULLS FIRST unless the text
    // already says. A select item rewritten into a call gets an alias made from its source text,
    // so A || ' ' || T.B is still called "A||' '||T.B".
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"select ename from emp where empno = :1 and job = :job",
         "SELECT ENAME FROM EMP WHERE EMPNO = ?1 AND JOB = ?2"},
        {"select user, sysdate from dual", "SELECT USER(), SYSDATE() FROM DUAL"},
        {"select a from t minus select a from u", "SELECT A FROM T EXCEPT SELECT A FROM U"},
        {"select a from t where a = any (1, 2)", "SELECT A FROM T WHERE A IN(1, 2)"},
        {"select a, b from t order by a, b desc",
         "SELECT A, B FROM T ORDER BY A NULLS LAST, B DESC NULLS FIRST"},
        {"select a from t order by 1 desc nulls last", "SELECT A FROM T ORDER BY 1 DESC NULLS LAST"},
        {"select a from (select a from t order by a) x order by a asc",
         "SELECT A FROM(SELECT A FROM T ORDER BY A NULLS LAST) X ORDER BY A ASC NULLS LAST"},
        {"select nvl(a, 0) from t order by nvl(a, 0) desc",
         "SELECT NVL(A, 0) FROM T ORDER BY NVL(A, 0) DESC NULLS FIRST"},
        {"select a from t for update of a nowait", "SELECT A FROM T"},
        {"select a from \"SCOTT\".\"T\" for update of \"SCOTT\".\"T\".a, b wait 5;", "SELECT A FROM \"SCOTT\".\"T\""},
        {"select a from t for update skip locked", "SELECT A FROM T"},
        {"select 'it''s -- no comment', \"Mixed Case\" from t -- a comment",
         "SELECT 'it''s -- no comment', \"Mixed Case\" FROM T"},
        {"insert into t values ('', 'x')", "INSERT INTO T VALUES(NULL, 'x')"},
        {"select extract(year from hired) from emp", "SELECT EXTRACT('YEAR', HIRED) FROM EMP"},
        {"select rowidtochar(ROWID) as \"ROWID\", a from t",
         "SELECT ROWIDTOCHAR(ROWID) AS \"ROWID\", A FROM T"},
        {"select a$b, c#d from t", "SELECT \"A$B\", \"C#D\" FROM T"},
        {"update t set a = :a where b = :b returning a into :x",
         "UPDATE T SET A = ?1 WHERE B = ?2 RETURNING A"},
        {"select a from t;", "SELECT A FROM T"},
        {"drop table t cascade constraints", "DROP TABLE T"},
        {"truncate table t", "DELETE FROM T"},
        {"select /*+ hint */ a from t", "SELECT A FROM T"},
        /* operators become calls (Oracle's arithmetic and concatenation), named as the user wrote them */
        {"select a || ' ' || t.b from t",
         "SELECT \"OSQ$CAT\"(\"OSQ$CAT\"(A, ' '), T.B) AS \"A||' '||T.B\" FROM T"},
        {"select upper(a) || (b) || case when c then 'x' end from t",
         "SELECT \"OSQ$CAT\"(\"OSQ$CAT\"(UPPER(A),(B)), CASE WHEN C THEN 'x' END) AS \"UPPER(A)||(B)||CASE WHEN C "
         "THEN 'x' END\" FROM T"},
        {"select a + b * c - d / 2 x, -a * -1 from t where a * 2 > 10",
         "SELECT \"OSQ$SUB\"(\"OSQ$ADD\"(A, \"OSQ$MUL\"(B, C)), \"OSQ$DIV\"(D, 2)) X, \"OSQ$MUL\"(- A, - 1) AS "
         "\"-A*-1\" FROM T WHERE \"OSQ$MUL\"(A, 2) > CAST(10 AS NUMERIC)"},
        {"select count(*) * 2, t.* from t", "SELECT \"OSQ$MUL\"(COUNT(*), 2) AS \"COUNT(*)*2\", T.* FROM T"},
        {"select q'[it's]', nq'{x}', n'y' from dual where 'a ' = 'a'",
         "SELECT 'it''s', 'x', 'y' FROM DUAL WHERE 'a' = 'a'"},
        {"select date '1998-03-07' + 1 from dual",
         "SELECT \"OSQ$ADD\"(\"OSQ$DATE\"('1998-03-07'), 1) AS \"DATE '1998-03-07'+1\" FROM DUAL"},
        {"select RIRUZU7.LEFT(a, 2), other.f(b) from t", "SELECT \"RIRUZU7.LEFT\"(A, 2), OTHER.F(B) FROM T"},
        /* primary-key columns get NOT NULL: inline, table-level, quoted, never twice */
        {"create table pkt (id number(8) primary key, n number)",
         "CREATE TABLE PKT(ID NUMBER(8) PRIMARY KEY NOT NULL, N NUMBER)"},
        {"create table pkt (id number(8) constraint pk_x primary key, n number default 0 not null)",
         "CREATE TABLE PKT(ID NUMBER(8) CONSTRAINT PK_X PRIMARY KEY NOT NULL, N NUMBER DEFAULT 0 NOT NULL)"},
        {"create table pkt (a number, b varchar2(5), c number, constraint pk_ab primary key (a, b))",
         "CREATE TABLE PKT(A NUMBER NOT NULL, B VARCHAR2(5) NOT NULL, C NUMBER, CONSTRAINT PK_AB PRIMARY KEY(A, B))"},
        {"create table scott.pkt (\"Id\" number, \"ID\" number, primary key (\"Id\"))",
         "CREATE TABLE SCOTT.PKT(\"Id\" NUMBER NOT NULL, \"ID\" NUMBER, PRIMARY KEY(\"Id\"))"},
        {"create table pkt (mixedCase number, primary key (MIXEDCASE))",
         "CREATE TABLE PKT(MIXEDCASE NUMBER NOT NULL, PRIMARY KEY(MIXEDCASE))"},
        {"create table pkt (id number not null primary key)", "CREATE TABLE PKT(ID NUMBER NOT NULL PRIMARY KEY)"},
        {"create table pkt (a number not null, b number, primary key (a, b))",
         "CREATE TABLE PKT(A NUMBER NOT NULL, B NUMBER NOT NULL, PRIMARY KEY(A, B))"},
        {"create table pkt (a number check (a is not null or a > 0) primary key)",
         "CREATE TABLE PKT(A NUMBER CHECK(A IS NOT NULL OR A > 0) PRIMARY KEY NOT NULL)"},
        {"create table pkt (a number, b number references u (x), unique (a), foreign key (a) references u (x))",
         "CREATE TABLE PKT(A NUMBER, B NUMBER REFERENCES U(X), UNIQUE(A), FOREIGN KEY(A) REFERENCES U(X))"},
        {"create view v (id) as select id from pkt", "CREATE VIEW V(ID) AS SELECT ID FROM PKT"},
        /* clauses SQLite lacks */
        {"select a from t where rownum <= 2 and b = 1",
         "SELECT A FROM T WHERE(\"OSQ$NUMCHK\"(B) AND B = CAST(1 AS NUMERIC)) LIMIT 2"},
        /* a column compared with literals gets the check of Oracle's conversion; an assignment does not */
        {"update t set a = 1, b = 'x' where t.c in (1, -2) and 'y' < d",
         "UPDATE T SET A = CAST(1 AS NUMERIC), B = 'x' WHERE(\"OSQ$NUMCHK\"(T.C) AND(T.C = CAST(1 AS NUMERIC) OR T.C = CAST(- 2 AS NUMERIC))) AND(\"OSQ$TXTCHK\"(D) AND "
         "CAST('y' AS TEXT) < D)"},
        {"select a from t where not b between 1 and '5' or c = '7' or d = s.nextval or e = f(1)",
         "SELECT A FROM T WHERE NOT(\"OSQ$NUMCHK\"(B) AND B BETWEEN CAST(1 AS NUMERIC) AND '5') OR C = '7' OR D = \"OSQ$NEXTVAL\"('S') OR "
         "E = F(1)"},
        {"select a from t, u where t.x = u.x(+) and u.y is null",
         "SELECT A FROM T LEFT JOIN U ON(T.X = U.X) WHERE U.Y IS NULL"},
        {"select trim(leading 'x' from a) from t", "SELECT \"OSQ$TRIM\"(A, 'x', 'L') AS \"TRIM(LEADING 'x' FROM A)\" FROM T"},
        {"select s.nextval from dual", "SELECT \"OSQ$NEXTVAL\"('S') AS \"S.NEXTVAL\" FROM DUAL"},
    };
    // The empty third argument means no own schema, so qualifiers such as SCOTT stay in the
    // output. A refused text stops the whole loop, whereas a wrong mapping is reported and the
    // next case still runs.
    for (const Case &c : cases) {
        SqlMap m;
        ASSERT_TRUE(sqlmap_map(c.in, strlen(c.in), "", &m)) << c.in << " -> " << m.err;
        EXPECT_EQ(c.out, m.sql) << c.in;
    }
}

// A qualifier naming the caller's own schema becomes main, whether written scott or "SCOTT", in
// the select list as well as in FROM. Another schema's name stays, and so does the alias x, though
// it too stands before a dot.
TEST(OciSqlMap, OwnSchemaQualifierBecomesMain)
{
    SqlMap m;
    const char *in = "select scott.emp.a, x.b from scott.emp, \"SCOTT\".emp2, other.t x";
    ASSERT_TRUE(sqlmap_map(in, strlen(in), "SCOTT", &m));
    EXPECT_EQ("SELECT main.EMP.A, X.B FROM main.EMP, main.EMP2, OTHER.T X", m.sql);
}

// Looks at what the mapper reports besides the text: the kind, the placeholders, the locking flags
// and savepoint names.
TEST(OciSqlMap, ClassificationPlaceholdersAndFlags)
{
    // One SqlMap serves all the calls of this test, so each call must replace what the previous
    // one left. The cases that expect an empty savepoint after "Sp" depend on that.
    SqlMap m;
    // 49 is the length of the whole text and has to change with it; a smaller number would cut off
    // the end of FOR UPDATE.
    ASSERT_TRUE(sqlmap_map("select a from t where a = :x or b = :x for update", 49, "", &m));
    EXPECT_EQ(SK_QUERY, m.kind);
    EXPECT_EQ(OCI_STMT_SELECT, m.stmt_type);
    // The name :x used twice makes two places with SQLite indexes 1 and 2, not one shared place.
    ASSERT_EQ(2u, m.places.size());
    // Names are stored without the colon and in upper case.
    EXPECT_EQ("X", m.places[0].name);
    EXPECT_EQ(1, m.places[0].sqlite_index);
    EXPECT_EQ(2, m.places[1].sqlite_index);
    // FOR UPDATE is dropped from the mapped text, so this flag is what still records it.
    EXPECT_TRUE(m.for_update);
    EXPECT_FALSE(m.nowait);
    ASSERT_EQ(1u, m.items.size());

    const char *ret = "insert into t values (:1) returning a, b into :2, :3";
    ASSERT_TRUE(sqlmap_map(ret, strlen(ret), "", &m));
    EXPECT_EQ(SK_DML, m.kind);
    // All three placeholders are listed, the two INTO targets included, but a target has index 0
    // because the mapped text has no parameter for it.
    ASSERT_EQ(3u, m.places.size());
    EXPECT_EQ(0, m.places[2].sqlite_index); /* an INTO target is not an input */

    // An unquoted savepoint name is folded to upper case (sp_1 becomes SP_1) while a quoted one
    // keeps its case ("Sp"). The words WORK and SAVEPOINT are optional in ROLLBACK TO. A query may
    // also begin with WITH or with a bracket.
    struct Kind {
        const char *in;
        SqlKind kind;
        const char *savepoint;
    } kinds[] = {
        {"SAVEPOINT sp_1", SK_SAVEPOINT, "SP_1"},
        {"ROLLBACK TO SAVEPOINT sp_1", SK_ROLLBACK_TO, "SP_1"},
        {"rollback work to \"Sp\"", SK_ROLLBACK_TO, "Sp"},
        {"rollback", SK_ROLLBACK, ""},
        {"commit work", SK_COMMIT, ""},
        {"alter session set nls_date_format = 'YYYY-MM-DD'", SK_ALTER_SESSION, ""},
        {"begin\n:retval := f(:1);\nend;", SK_PLSQL, ""},
        {"with x as (select 1 a from dual) select a from x", SK_QUERY, ""},
        {"(select 1 from dual)", SK_QUERY, ""},
        {"create table t (a number)", SK_DDL, ""},
    };
    for (const Kind &k : kinds) {
        ASSERT_TRUE(sqlmap_map(k.in, strlen(k.in), "", &m)) << k.in;
        EXPECT_EQ(k.kind, m.kind) << k.in;
        EXPECT_EQ(k.savepoint, m.savepoint) << k.in;
    }
}

TEST(OciSqlMap, RefusedTexts)
{
    // Small differences decide the outcome. One closing semicolon is accepted in the mapped texts
    // above, but a second one or another statement after it gives 911. An unclosed single quote,
    // q-quote or comment gives 1756, an unclosed double quote 1740. Text made only of a comment
    // counts as empty and gives 900. An outer-join mark gives 1468 when on both sides, 1719 beside
    // OR, 25156 together with JOIN syntax, and 3001 when the other column has no table qualifier.
    struct Case {
        const char *in;
        int err;
    } cases[] = {
        {"select 1 from dual; delete from t", 911},
        {"select 1 from dual; ;", 911},
        {"", 900},
        {"   -- only a comment", 900},
        {"pragma journal_mode", 900},
        {"attach database 'x' as y", 900},
        {"vacuum into '/tmp/x'", 900},
        {"select 'open", 1756},
        {"select \"open from t", 1740},
        {"select /* open", 1756},
        {"commit now", 933},
        {"savepoint", 933},
        /* FOR UPDATE ends the query: nothing may follow its clause */
        {"select ename from emp for update of sal where empno = :1", 933},
        {"select a from t for update nowait union select a from u", 933},
        {"select a from t for update of", 904},
        {"select a from t for update wait", 30005},
        {"select q'[open from dual", 1756},
        /* Oracle's answers to statements SQLite would run */
        {"select 1 2 from dual", 923},
        {"select a b c from t", 923},
        {"select * from t where", 936},
        {"select from t", 936},
        {"select a, count(*) from t", 937},
        {"select a, b from t group by a", 979},
        {"select a from t, u where t.x(+) = u.x(+)", 1468},
        {"select a from t, u where t.x = u.x(+) or u.y = 1", 1719},
        {"select a from t join u on t.x = u.x, v where v.y(+) = t.y", 25156},
        {"select a from t, u where x = y(+)", 3001},
    };
    for (const Case &c : cases) {
        // A fresh map for each case, so err cannot be left over from the one before.
        SqlMap m;
        EXPECT_FALSE(sqlmap_map(c.in, strlen(c.in), "", &m)) << c.in;
        EXPECT_EQ(c.err, m.err) << c.in;
    }
}

// A script is cut at semicolons and at a line holding only a slash, but not at a semicolon inside
// a literal or a comment.
TEST(OciSqlMap, ScriptSplitting)
{
    // Three pieces are expected. The semicolons in ';', in "-- c;" and in 'a;b' do not split, the
    // slash after the insert adds no empty piece, and the last select counts although nothing ends
    // it.
    auto v = sqlmap_split_script(
        "create table t (a varchar2(5) default ';');\n-- c;\ninsert into t values ('a;b');\n/\nselect 1 from dual\n");
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ("create table t (a varchar2(5) default ';')", v[0]);
    // Only the content is checked here, so the test does not settle whether the comment line
    // before the insert stays in the piece.
    EXPECT_NE(std::string::npos, v[1].find("'a;b'"));
    EXPECT_NE(std::string::npos, v[2].find("select 1 from dual"));
}

TEST(OciSqlMap, ArbitraryBytesNeverCrash)
{
    /* texts from clients reach the mapper unchecked: random bytes and cut-off statements must give a
     * mapping or a refusal, never a fault */
    const char *seeds[] = {
        "select a from t order by a desc, (select b from u order by b) for update of a nowait",
        "insert into t values (:1, :\"q\", '', 'x''y') returning a, b into :2, :3",
        "select extract(year from d), RIRUZU7.LEFT(x, 1) from t where a = any (1, 2) minus select 1 from dual",
        "rollback to savepoint \"a\"", "/* c */ -- d\n select \"x\".\"y\" from \"x\""};
    // The fixed starting value makes each run produce the same texts, so a failure can be
    // repeated.
    unsigned seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps by definition, so the overflow here is well defined; the
        // result is reduced to 15 bits, 0 to 32767.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (const char *s : seeds) {
        std::string base = s;
        // Tries each prefix from nothing to the whole seed. The bytes after the cut are still in
        // memory, so the mapper has to stop at the given length and not look for a terminating
        // zero. The outcome is ignored: a prefix may map or be refused.
        for (size_t cut = 0; cut <= base.size(); cut++) {
            SqlMap m;
            sqlmap_map(base.data(), cut, "X", &m);
        }
        for (int k = 0; k < 300; k++) {
            std::string t = base;
            // One to four bytes are overwritten in place, so the length never changes; two edits
            // may hit the same spot.
            int edits = 1 + (int)(next() % 4);
            for (int e = 0; e < edits && !t.empty(); e++) {
                size_t p = next() % t.size();
                // Mostly characters that open, close or separate SQL tokens, with a control byte
                // and a byte outside ASCII.
                static const char pool[] = "()'\":;,.-/*ANYFOR \n\x01\xff";
                // Subtracting 1 keeps the array's terminating zero out of the choice.
                t[p] = pool[next() % (sizeof pool - 1)];
            }
            SqlMap m;
            if (!sqlmap_map(t.data(), t.size(), "X", &m)) {
                // A refusal must carry an error number; false with err at 0 would leave the caller
                // nothing to report.
                EXPECT_NE(0, m.err) << t;
            }
            // The splitter gets the same damaged text, whether or not the mapper took it; only its
            // return matters.
            sqlmap_split_script(t);
        }
    }
}

/* A column compared with a placeholder maps as with a literal of the bind's kind: a number bind is cast to
 * NUMERIC beside the number check, a text that is no number gets the text check, other binds stay plain;
 * the map says when the binds' kinds matter. */
TEST(OciSqlMap, PlaceholdersComparedWithColumnsByBindKind)
{
    // kinds is indexed by placeholder order: 'N' is a number bind, 'T' a text that is no number,
    // and 0 leaves the comparison plain. With {0, 'T'}, "?1 < B" is untouched while C gets the
    // text check and a cast of ?2. In an IN list with one number bind, each element becomes its
    // own comparison joined by OR, behind a single check of the column.
    struct Case {
        const char *in;
        std::vector<char> kinds;
        const char *out;
    } cases[] = {
        {"select a from t where b = :1", {}, "SELECT A FROM T WHERE B = ?1"},
        {"select a from t where b = :1", {'N'},
         "SELECT A FROM T WHERE(\"OSQ$NUMCHK\"(B) AND B = CAST(?1 AS NUMERIC))"},
        {"select a from t where :1 < b and c = :2", {0, 'T'},
         "SELECT A FROM T WHERE ?1 < B AND(\"OSQ$TXTCHK\"(C) AND C = CAST(?2 AS TEXT))"},
        {"select a from t where b in (:1, 2)", {'N'},
         "SELECT A FROM T WHERE(\"OSQ$NUMCHK\"(B) AND(B = CAST(?1 AS NUMERIC) OR B = CAST(2 AS NUMERIC)))"},
    };
    for (const Case &c : cases) {
        SqlMap m;
        // An empty list is passed as a null pointer, which is the call without known binds.
        ASSERT_TRUE(sqlmap_map(c.in, strlen(c.in), "", &m, c.kinds.empty() ? nullptr : &c.kinds)) << c.in;
        EXPECT_EQ(c.out, m.sql) << c.in;
        // This holds for the case without kinds too: the flag says that knowing them could change
        // the mapping.
        EXPECT_TRUE(m.bind_compares) << c.in;
    }
    SqlMap m;
    // Here the kinds make no difference: an inserted value, a placeholder compared with a literal
    // and not a column, and an assigned value.
    for (const char *in : {"insert into t values (:1)", "select a from t where (:1) > 2", "update t set a = :1"}) {
        ASSERT_TRUE(sqlmap_map(in, strlen(in), "", &m)) << in;
        EXPECT_FALSE(m.bind_compares) << in;
    }
}

/* The probe of a statement's text checks: the outermost query's checked columns over its own FROM. */
TEST(OciSqlMap, TextCheckProbes)
{
    // A probe selects the checked column under the same condition. The ORDER BY of the first case
    // is gone, and the update turns into a SELECT on its table. An empty probe is expected when
    // the text check sits only in a subquery or when the comparison has just the number check.
    // Blanks count in the comparison, including the one at the end of the first probe.
    struct Case {
        const char *in, *probe;
    } cases[] = {
        {"select a from t where b = 'x' order by a", "SELECT B FROM T WHERE(\"OSQ$TXTCHK\"(B) AND B = CAST('x' AS TEXT)) "},
        {"update t set a = 1 where b = 'x'", "SELECT B FROM T  WHERE(\"OSQ$TXTCHK\"(B) AND B = CAST('x' AS TEXT))"},
        {"select a from t where exists (select 1 from u where u.b = 'x')", ""},
        {"select a from t where b = 1", ""},
    };
    for (const Case &c : cases) {
        SqlMap m;
        ASSERT_TRUE(sqlmap_map(c.in, strlen(c.in), "", &m)) << c.in;
        // The probe is built from the mapped text, not from the input, since the text check it
        // looks for appears only after mapping.
        EXPECT_EQ(c.probe, sqlmap_textchk_probe(m.sql)) << m.sql;
    }
}
