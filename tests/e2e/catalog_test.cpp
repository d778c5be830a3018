/* The catalog procedures over TCP against the real agent started by the broker program, on an instance made
 * by ocisqlite-admin with the dictionary fixture (two owners, a grant, a synonym, comments, keys, a unique
 * index, every column type): for each catalog procedure the column names and rows a client receives through
 * DescribeColumns and Fetch, directly and through the catalog views, with synonyms on and off; type
 * information; the conversion table; the descriptions of a query over every column type and of expressions;
 * names with quotes in them. Every answer is compared byte for byte with its golden text. */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "drv_ora8/cat_golden.h"
#include "rpc/xdr_msg.h"
#include "records/xdr_types.h"
#include "session_support.h"
#include "testclient/tc_sql.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

// Turns catalog calls and queries into text and compares it with expected text. A case joins a
// driver setting, a function object that runs one request on a cursor, and the whole expected
// answer. Catalog::answer fetches the agent of the setting, runs the request, describes the result
// and fetches it to the end; descriptions stops after the describe step. Agents are started on
// first use and kept until the test ends, so cases of one setting share a session and a cursor,
// and each request must leave that cursor fit for the next.
template <class F> xdrproc_t coder(F f)
{
    // The generated-style XDR routines take typed pointers, while tc_call takes the general
    // xdrproc_t. The cast removes the type check, so the routine and the record passed beside it
    // must be matched by hand.
    return reinterpret_cast<xdrproc_t>(f);
}

char *S(const char *s)
{
    // The names records hold plain char pointers, though sending them only reads the text. A null
    // pointer stays null, which is how a case leaves an argument out. No copy is made, so the text
    // must outlive the request; the literals used here do.
    return const_cast<char *>(s);
}

/* The driver settings an agent is started with. */
enum Setting : uint32_t {
    // These values index kSettingName, kSettingEnv and the fixture's agents, so a new one goes
    // before SETTING_COUNT and needs an entry at the same position in both tables. A forgotten
    // entry would still compile, as a null name or an empty environment.
    DIRECT,
    SYNONYMS,
    VIEWS,
    VIEWS_SYNONYMS,
    // Has the same environment as VIEWS. The difference is made in agent(), which does not create
    // the views for it.
    VIEWS_NOT_MADE,
    REMARKS,
    VIEWS_COUNTED,
    SETTING_COUNT
};

const char *const kSettingName[SETTING_COUNT] = {"direct",
                                                 "synonyms on",
                                                 "catalog views",
                                                 "catalog views and synonyms on",
                                                 "catalog views asked for, none made",
                                                 "remarks on",
                                                 "catalog views, procedure parameters counted"};

const Env kSettingEnv[SETTING_COUNT] = {
    {},
    {{"SHOW_SYNONYMS", "Y"}},
    {{"ODBC_CATALOGS", "Y"}},
    {{"ODBC_CATALOGS", "Y"}, {"SHOW_SYNONYMS", "Y"}},
    {{"ODBC_CATALOGS", "Y"}},
    {{"SHOW_REMARKS", "Y"}},
    {{"ODBC_CATALOGS", "Y"}, {"BRV_ORA_COUNT_PROC_PARMS", "Y"}},
};

/* One agent of a setting on its own fixture instance, with a SCOTT session and one cursor. */
struct CatalogAgent {
    // Declared before client so that it is destroyed after it: members go in reverse order, and
    // the session should end before the agent behind it.
    DemoAgent demo;
    std::unique_ptr<Client> client;
    uint32_t cursor = 0;
};

/* A catalog call on a cursor; its result code, 0xFFFFFFFF when no reply came. */
using Call = std::function<uint32_t(TcConn *, uint32_t)>;

// Binds a procedure and its arguments into a Call that can be run later on whatever cursor it is
// handed. The 0 that callers put in the cursor field is therefore a filler, overwritten on each
// run.
template <class Args> Call call(uint32_t proc, xdrproc_t xargs, Args args)
{
    // The arguments are captured by value, and the lambda is mutable because it writes the cursor
    // into its copy. A pointer inside them is copied as a pointer, so this capture alone does not
    // keep a names record alive.
    return [=](TcConn *c, uint32_t cursor) mutable {
        args.cursor = cursor;
        uint32_t rc = 0;
        if (tc_call(c, proc, xargs, &args, coder(xdr_RetCode), &rc) != TC_OK)
            return 0xFFFFFFFFu;
        return rc;
    };
}

/* The names records live as long as the call that sends them. */
template <class Names> std::shared_ptr<Names> names(Names n)
{
    // A shared pointer, because std::function needs a callable that can be copied and a captured
    // unique_ptr would prevent that. Copies of one Call then share a single record.
    return std::make_shared<Names>(n);
}

// The pattern followed by the builders below: the outer lambda owns the names record, and the
// inner call is built and run while that owner exists. Passing n.get() to call() and returning the
// result directly would leave a dangling pointer.
Call tables(const char *cat, const char *schem, const char *table, const char *types)
{
    auto n = names(TablesNames{S(cat), S(schem), S(table), S(types)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDTables, coder(xdr_DDTablesArgs), DDTablesArgs{0, n.get()})(c, cur);
    };
}

// No catalog is passed, as in the other builders below that take a schema. With a null schema the
// search is not tied to one owner, which the O'Brien case relies on.
Call columns(const char *schem, const char *table, const char *column)
{
    auto n = names(ColumnsNames{nullptr, S(schem), S(table), S(column)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDColumns, coder(xdr_DDColumnsArgs), DDColumnsArgs{0, n.get()})(c, cur);
    };
}

Call primary_keys(const char *schem, const char *table)
{
    auto n = names(PrimaryKeysNames{nullptr, S(schem), S(table)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDPrimaryKeys, coder(xdr_DDPrimaryKeysArgs), DDPrimaryKeysArgs{0, n.get()})(c, cur);
    };
}

// The two null fields are the catalogs of the two sides. A case fills either the primary-key pair
// or the foreign-key pair, and both ways of asking must lead to the same relation.
Call foreign_keys(const char *pks, const char *pkt, const char *fks, const char *fkt)
{
    auto n = names(ForeignKeysNames{nullptr, S(pks), S(pkt), nullptr, S(fks), S(fkt)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDForeignKeys, coder(xdr_DDForeignKeysArgs), DDForeignKeysArgs{0, n.get()})(c, cur);
    };
}

// An id_type of 1 asks for the best row identifier; the case with 2 expects a head and no rows.
// The last two fields are the same for all cases.
Call special(const char *schem, const char *table, uint16_t id_type)
{
    auto n = names(SpecialColumnsNames{nullptr, S(schem), S(table), id_type, 0, 1});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDSpecialColumns, coder(xdr_DDSpecialColumnsArgs),
                    DDSpecialColumnsArgs{0, n.get()})(c, cur);
    };
}

// With unique at 0 the answer is limited to unique indexes; 1 asks for all indexes.
Call statistics(const char *schem, const char *table, uint16_t unique)
{
    auto n = names(StatisticsNames{nullptr, S(schem), S(table), unique, 0});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDStatistics, coder(xdr_DDStatisticsArgs), DDStatisticsArgs{0, n.get()})(c, cur);
    };
}

Call table_privileges(const char *schem, const char *table)
{
    auto n = names(TablePrivilegesNames{nullptr, S(schem), S(table)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDTablePrivileges, coder(xdr_DDTablePrivilegesArgs),
                    DDTablePrivilegesArgs{0, n.get()})(c, cur);
    };
}

Call column_privileges(const char *schem, const char *table, const char *column)
{
    auto n = names(ColumnPrivilegesNames{nullptr, S(schem), S(table), S(column)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDColumnPrivileges, coder(xdr_DDColumnPrivilegesArgs),
                    DDColumnPrivilegesArgs{0, n.get()})(c, cur);
    };
}

Call procedures(const char *schem, const char *proc)
{
    auto n = names(ProceduresNames{nullptr, S(schem), S(proc)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDProcedures, coder(xdr_DDProceduresArgs), DDProceduresArgs{0, n.get()})(c, cur);
    };
}

Call procedure_columns(const char *schem, const char *proc, const char *column)
{
    auto n = names(ProcedureColumnsNames{nullptr, S(schem), S(proc), S(column)});
    return [n](TcConn *c, uint32_t cur) {
        return call(TC_P_DDProcedureColumns, coder(xdr_DDProcedureColumnsArgs),
                    DDProcedureColumnsArgs{0, n.get()})(c, cur);
    };
}

// The arguments hold a number and no pointer, so no shared record is needed. Type 0 asks for all
// types.
Call type_info(int16_t type)
{
    return call(TC_P_DDTypeInfo, coder(xdr_DDTypeInfoArgs), DDTypeInfoArgs{0, type});
}

/* A prepared and executed query, for the rows and descriptions of an ordinary statement. */
Call query(const char *sql)
{
    // Captures the pointer and not the text, so the SQL must live as long as the Call.
    return [sql](TcConn *c, uint32_t cur) {
        PrepareArgs a = {cur, S(sql)};
        // Begins at the no-reply value, so the shared return below gives that when no answer to
        // Prepare was decoded, and the agent's own code when the statement was refused.
        uint32_t rc = 0xFFFFFFFFu;
        if (tc_call(c, TC_P_Prepare, coder(xdr_PrepareArgs), &a, coder(xdr_RetCode), &rc) != TC_OK ||
            rc != RC_OK)
            return rc;
        if (tc_call(c, TC_P_Execute, coder(xdr_Handle), &cur, coder(xdr_RetCode), &rc) != TC_OK)
            return 0xFFFFFFFFu;
        return rc;
    };
}

/* A received cell: "~" for a null, else the test client's text of it. */
std::string cell(const Dataset &ds, uint16_t col, uint32_t row)
{
    // Nulls are settled before the value is looked at. The separate mark keeps a null apart from
    // an empty string, which would print as nothing between the bars.
    if (ds.cols[col].ind[row] == IND_NULL)
        return "~";
    std::string text;
    // An unknown C type becomes part of the text, so it appears in the comparison with its number
    // and the other cells can still be read.
    if (!tc_cell_text(&ds.cols[col], row, &text))
        return "<C type " + std::to_string(ds.cols[col].ctype) + ">";
    return text;
}

/* The descriptions one per line: label, Oracle type, SQL type, column size, decimal digits, display size,
 * C type, octet length, nullability bits. */
std::string descs_text(const ColumnDesc *d, uint32_t n)
{
    std::string out;
    for (uint32_t i = 0; i < n; i++) {
        // For DEPTNO the line is "DEPTNO 2 -6 2 0 4 3 1 0": Oracle type 2, SQL type -6, size 2, no
        // decimals, display size 4, C type 3, one octet, not nullable. Only the low four bits of
        // the nullability field are printed.
        char line[200];
        snprintf(line, sizeof line, "%s %d %d %u %u %u %u %u %u\n", d[i].label, d[i].ora_type, d[i].sql_type,
                 d[i].column_size, d[i].decimal_digits, d[i].display_size, d[i].ctype, d[i].octet_length,
                 d[i].nullable & 0xF);
        out += line;
    }
    return out;
}

/* Golden heads: the column names and SQL types the description gives. */
const std::string kColumnsHead = cat_golden("columns head");
// These strings are built before main runs, so cat_golden has to work without any set-up by a test
// or fixture.
const std::string kPkHead = cat_golden("primary keys head");
const std::string kFkHead = cat_golden("foreign keys head");
const std::string kSpecHead = cat_golden("special columns head");
// Kept apart from kSpecHead because the view has a description of its own, while the DEPT row
// expected under it is the same on both routes.
const char *const kSpecViewHead =
    "SCOPE:5,COLUMN_NAME:12,DATA_TYPE:5,TYPE_NAME:12,COLUMN_SIZE:4,BUFFER_LENGTH:4,DECIMAL_DIGITS:5,"
    "PSEUDO_COLUMN:5,INT_ID:5,INT_COLS:5,INT_POS:5,TABLE_OWNER:12,TABLE_NAME:12,INDEX_NAME:12\n";
const std::string kStatHead = cat_golden("statistics head");
const std::string kTablesHead = cat_golden("tables head");
const std::string kTabPrivHead = cat_golden("table privileges head");
const std::string kColPrivHead = cat_golden("column privileges head");
const std::string kProcHead = cat_golden("procedures head");
const std::string kProcColHead = cat_golden("procedure columns head");
const std::string kTypeInfoHead = cat_golden("type information head");

struct CatCase {
    const char *what;
    Setting setting;
    Call call;
    // The complete answer, head line included. A case that finds nothing therefore expects the
    // bare head, which still proves that the request succeeded and was described.
    std::string expected;
};

class Catalog : public ::testing::Test {
protected:
    // An entry stays null until a case asks for its setting, so a test pays only for the agents it
    // uses.
    std::unique_ptr<CatalogAgent> agents[SETTING_COUNT];

    void TearDown() override
    {
        for (int i = SETTING_COUNT - 1; i >= 0; i--) { // the last started first: each puts back TMPDIR
            std::unique_ptr<CatalogAgent> &a = agents[i];
            if (a && a->client) {
                // Undone from the inside out: the cursor belongs to the session and the session to
                // the agent, so the agent is stopped last.
                EXPECT_EQ(RC_OK, a->client->handle_call(P_FREE, a->cursor));
                a->client->close();
                a->client.reset();
            }
            a.reset(); // stops the broker and the agent
        }
    }

    /* The agent of the setting, started with its fixture on first use. */
    CatalogAgent *agent(Setting s)
    {
        if (agents[s])
            return agents[s].get();
        // Stored before the set-up begins, so TearDown finds and stops it even if a later step
        // fails. The checks here are EXPECT because a fatal gtest assertion cannot be used in a
        // function that returns a value.
        agents[s] = std::make_unique<CatalogAgent>();
        CatalogAgent *a = agents[s].get();
        // Has to come before start, since a process receives its environment when it is created.
        a->demo.extra_env = kSettingEnv[s];
        EXPECT_TRUE(a->demo.start("tcp")) << a->demo.broker.out << a->demo.broker.err;
        const std::string &home = a->demo.home;
        // Both users exist before the grant, which names SCOTT as well as a table of BOB's, and
        // BOB's script runs before it for the same reason.
        EXPECT_FALSE(a->demo.create_user("BOB").empty());
        std::string scott_pw = a->demo.create_user("SCOTT");
        EXPECT_FALSE(scott_pw.empty());
        a->demo.run_script("BOB", kDictBob);
        admin("grant " + home + " ORCL SELECT BOB.ORDERS SCOTT");
        a->demo.run_script("SCOTT", kDictScott);
        // VIEWS_NOT_MADE is left out on purpose: its agent looks for views that do not exist, and
        // the error this causes is what its case expects.
        if (s == VIEWS || s == VIEWS_SYNONYMS || s == VIEWS_COUNTED)
            admin("catalog-views " + home + " ORCL SCOTT");
        a->client = std::make_unique<Client>(TC_KIND_TCP, a->demo.ports["tcp"]);
        // Without a connection there is no session to open. The caller still gets the object, and
        // answer and descriptions turn the missing connection into the text "no client".
        if (a->client->c == nullptr)
            return a;
        tc_set_wait(a->client->c, 30000);
        a->client->open("SCOTT", scott_pw);
        EXPECT_EQ(RC_OK, a->client->handle_result(P_ALLOC, a->client->conn, &a->cursor));
        return a;
    }

    /* What a client receives after the call on the setting's cursor: the column labels with their SQL types
     * from DescribeColumns ("NAME:type" joined by ","), then the rows of Fetch in blocks of block rows until
     * an empty one (cells joined by "|"); or the failing result code with the cursor's error records. */
    std::string answer(Setting s, const Call &c, uint16_t block = 2)
    {
        CatalogAgent *a = agent(s);
        if (a->client == nullptr || a->client->c == nullptr)
            return "no client";
        Client &k = *a->client;
        uint32_t rc = c(k.c, a->cursor);
        // A refused request is also an answer to compare: the missing-views case expects "rc 15
        // 942:" followed by the server's message, the result code first and then the cursor's
        // error records.
        if (rc != RC_OK)
            return "rc " + std::to_string(rc) + " " + k.errors(a->cursor);
        // Zeroed because XDR decoding allocates wherever it finds a null pointer and would
        // otherwise write through a stray one. What it allocated is given back by tc_free_result
        // once the text has been taken.
        DescribeResult d{};
        uint32_t cur = a->cursor;
        if (tc_call(k.c, TC_P_DescribeColumns, coder(xdr_Handle), &cur, coder(xdr_DescribeResult), &d) !=
            TC_OK)
            return std::string("describe: ") + k.c->err;
        if (d.rc != RC_OK) {
            // Saved first, since the result should not be read after it has been freed.
            rc = d.rc;
            tc_free_result(coder(xdr_DescribeResult), &d);
            return "describe " + std::to_string(rc);
        }
        std::string out;
        for (uint32_t i = 0; i < d.count; i++)
            out += (i ? "," : "") + std::string(d.descs[i].label) + ":" + std::to_string(d.descs[i].sql_type);
        out += "\n";
        tc_free_result(coder(xdr_DescribeResult), &d);
        // A short block is not taken as the end, only an empty one: three rows in blocks of two
        // take fetches of 2, 1 and 0. The small block makes longer results resume between calls,
        // and the guard ends the loop if an empty block never comes.
        for (int guard = 0; guard < 1000; guard++) {
            FetchArgs f = {cur, block};
            FetchResult r{};
            // The rows received so far stay in the returned text, so a failed comparison shows how
            // far the fetching got.
            if (tc_call(k.c, TC_P_Fetch, coder(xdr_FetchArgs), &f, coder(xdr_FetchResult), &r) != TC_OK)
                return out + "fetch: " + k.c->err;
            if (r.rc != RC_OK) {
                out += "fetch " + std::to_string(r.rc);
                tc_free_result(coder(xdr_FetchResult), &r);
                break;
            }
            // Kept in a local because the end test comes after the result has been freed.
            uint32_t rows = r.rows.nrows;
            for (uint32_t row = 0; row < rows; row++) {
                for (uint16_t col = 0; col < r.rows.ncols; col++)
                    out += (col ? "|" : "") + cell(r.rows, col, row);
                out += "\n";
            }
            tc_free_result(coder(xdr_FetchResult), &r);
            if (rows == 0)
                break;
        }
        return out;
    }

    /* The column descriptions of the cursor after the call (DescribeColumns alone). */
    std::string descriptions(Setting s, const Call &c)
    {
        CatalogAgent *a = agent(s);
        if (a->client == nullptr || a->client->c == nullptr)
            return "no client";
        Client &k = *a->client;
        uint32_t rc = c(k.c, a->cursor);
        if (rc != RC_OK)
            return "rc " + std::to_string(rc) + " " + k.errors(a->cursor);
        DescribeResult d{};
        uint32_t cur = a->cursor;
        if (tc_call(k.c, TC_P_DescribeColumns, coder(xdr_Handle), &cur, coder(xdr_DescribeResult), &d) !=
            TC_OK)
            return std::string("describe: ") + k.c->err;
        // The text is built before the free below, as the labels are part of the decoded result.
        std::string out = d.rc == RC_OK ? descs_text(d.descs, d.count) : "describe " + std::to_string(d.rc);
        tc_free_result(coder(xdr_DescribeResult), &d);
        uint32_t close_rc = 0;
        // The rows were not fetched, so the result is still open and is closed here. The handle
        // itself remains allocated: later cases run on it, and TearDown frees it.
        EXPECT_EQ(TC_OK,
                  tc_call(k.c, TC_P_CloseCursor, coder(xdr_Handle), &cur, coder(xdr_RetCode), &close_rc));
        return out;
    }

    void check(const std::vector<CatCase> &cases)
    {
        // A mismatch does not stop the loop, so one run reports all failing cases. They run in the
        // order written, which matters because cases of a setting share a cursor.
        for (const CatCase &c : cases)
            EXPECT_EQ(c.expected, answer(c.setting, c.call))
                << c.what << " (" << kSettingName[c.setting] << ")";
    }
};

TEST_F(Catalog, TablesAndColumns)
{
    // A lone "%" changes the kind of answer: as schema it lists owners, and as type list it lists
    // types, with the other columns null. Given together with a table pattern, a type list is a
    // filter, and "VIEW, synonym" shows that neither case nor the space matters. Names with quotes
    // must match as plain text: O'Brien finds its table, and the longer ones find nothing. In
    // column rows the SQL type follows the precision: NUMBER of 2 gives -6 in one byte, NUMBER of
    // 6 gives 4 in four.
    check({
        {"every table the session sees", DIRECT, tables(nullptr, nullptr, nullptr, nullptr),
         std::string(kTablesHead) +
             "~|BOB|ORDERS|TABLE|~\n~|SCOTT|ASSIGN|TABLE|~\n~|SCOTT|DEPT|TABLE|~\n"
             "~|SCOTT|DEPT_V|VIEW|~\n~|SCOTT|KINDS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n"},
        {"a schema with its synonym", SYNONYMS, tables(nullptr, "SCOTT", nullptr, nullptr),
         std::string(kTablesHead) +
             "~|SCOTT|ASSIGN|TABLE|~\n~|SCOTT|DEPT|TABLE|~\n~|SCOTT|DEPT_V|VIEW|~\n"
             "~|SCOTT|KINDS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n~|SCOTT|ORD|SYNONYM|~\n"},
        {"the other owner: only the granted table", DIRECT, tables(nullptr, "BOB", nullptr, nullptr),
         std::string(kTablesHead) + "~|BOB|ORDERS|TABLE|~\n"},
        {"schema enumeration: DEMO is none of SCOTT's", DIRECT, tables(nullptr, "%", nullptr, nullptr),
         std::string(kTablesHead) + "~|BOB|~|~|~\n~|SCOTT|~|~|~\n"},
        {"table types with synonyms", SYNONYMS, tables(nullptr, nullptr, nullptr, "%"),
         std::string(kTablesHead) + "~|~|~|SYNONYM|~\n~|~|~|TABLE|~\n~|~|~|VIEW|~\n"},
        {"a type list", SYNONYMS, tables(nullptr, "SCOTT", "%", "VIEW, synonym"),
         std::string(kTablesHead) + "~|SCOTT|DEPT_V|VIEW|~\n~|SCOTT|ORD|SYNONYM|~\n"},
        {"a quote in a name finds its table", DIRECT, tables(nullptr, nullptr, "O'Brien", nullptr),
         std::string(kTablesHead) + "~|SCOTT|O'Brien|TABLE|~\n"},
        {"a name that tries to widen the query finds nothing", DIRECT,
         tables(nullptr, nullptr, "x' OR '1'='1", nullptr), kTablesHead},
        {"the same in the schema", SYNONYMS, tables(nullptr, "x' OR 'a'='a", nullptr, nullptr), kTablesHead},
        {"a type list that tries to widen the query finds nothing", DIRECT,
         tables(nullptr, nullptr, nullptr, "'X') OR (1=1"), kTablesHead},
        {"columns: the type columns made again from each row's type name", DIRECT,
         columns("SCOTT", "DEPT", nullptr),
         kColumnsHead + cat_golden("columns SCOTT.DEPT")},
        {"columns of every type", DIRECT, columns("SCOTT", "KINDS", nullptr),
         kColumnsHead + cat_golden("columns SCOTT.KINDS")},
        {"columns of a synonym, synonyms on", SYNONYMS, columns(nullptr, "ORD", nullptr),
         kColumnsHead + cat_golden("columns ORD")},
        {"the tables query has no remarks column of its own, whatever the switch", REMARKS,
         tables(nullptr, "SCOTT", "DEPT%", nullptr),
         std::string(kTablesHead) + "~|SCOTT|DEPT|TABLE|~\n~|SCOTT|DEPT_V|VIEW|~\n"},
        {"column remarks from the comments", REMARKS, columns("SCOTT", "DEPT", nullptr),
         std::string(kColumnsHead) +
             "~|SCOTT|DEPT|DEPTNO|-6|NUMBER|2|1|0|10|0|~|~|-6|~|~|1|YES\n"
             "~|SCOTT|DEPT|DNAME|12|VARCHAR2|14|14|~|~|1|~|~|12|~|14|2|YES\n"
             "~|SCOTT|DEPT|LOC|12|VARCHAR2|13|13|~|~|1|Where it is|~|12|~|13|3|YES\n"},
        {"columns of a synonym, synonyms off", DIRECT, columns(nullptr, "ORD", nullptr), kColumnsHead},
        {"columns of a table not granted: none", DIRECT, columns("BOB", "SECRET", nullptr), kColumnsHead},
        {"a quote in a columns call", DIRECT, columns(nullptr, "O'Brien", nullptr),
         std::string(kColumnsHead) + "~|SCOTT|O'Brien|ID|4|NUMBER|6|4|0|10|1|~|~|4|~|~|1|YES\n"},
    });
}

TEST_F(Catalog, KeysAndIndexes)
{
    std::string pk = kDictOrdersPk;
    // A composite key gives one row per column, numbered 1 and 2 in key order. The string is
    // shared by the direct and the view case because both routes must give identical rows.
    const std::string assign_pk = std::string(kPkHead) + "~|SCOTT|ASSIGN|DEPTNO|1|PK_ASSIGN\n"
                                                         "~|SCOTT|ASSIGN|PROJ|2|PK_ASSIGN\n";
    // One relation, expected alike whether it is asked for from DEPT, from ASSIGN or through the
    // view.
    const std::string fk =
        std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n";
    // Synonyms are reported in two ways. Primary keys and statistics show the synonym's own owner
    // and name, SCOTT and ORD, with the key or index of the table behind it; special columns show
    // BOB and ORDERS. With synonyms off, or through the view, the key lookup of ORD gives no rows.
    // A table without a unique index still gets a row identifier, the ROWID pseudo-column.
    check({
        {"composite primary key", DIRECT, primary_keys("SCOTT", "ASSIGN"), assign_pk},
        {"composite primary key through the view", VIEWS, primary_keys("SCOTT", "ASSIGN"), assign_pk},
        {"primary key through a synonym", SYNONYMS, primary_keys(nullptr, "ORD"),
         std::string(kPkHead) + "~|SCOTT|ORD|ID|1|" + pk + "\n"},
        {"synonyms on take the dictionary whatever the views", VIEWS_SYNONYMS, primary_keys(nullptr, "ORD"),
         std::string(kPkHead) + "~|SCOTT|ORD|ID|1|" + pk + "\n"},
        {"the views asked for and not made: the query names them", VIEWS_NOT_MADE,
         primary_keys("SCOTT", "ASSIGN"),
         "rc 15 942:[Oracle Server]ORA-00942: table or view does not exist[SQLSTATE:42S02]"},
        {"primary key of a synonym, synonyms off", DIRECT, primary_keys(nullptr, "ORD"), kPkHead},
        {"primary key of a synonym through the view", VIEWS, primary_keys(nullptr, "ORD"), kPkHead},
        {"a quote in a key call finds nothing and fails nothing", DIRECT,
         primary_keys(nullptr, "x' OR '1'='1"), kPkHead},
        {"foreign keys of a primary-key table", DIRECT, foreign_keys("SCOTT", "DEPT", nullptr, nullptr), fk},
        {"foreign keys of a foreign-key table", SYNONYMS, foreign_keys(nullptr, nullptr, "SCOTT", "ASSIGN"),
         fk},
        {"foreign keys through the view", VIEWS, foreign_keys("SCOTT", "DEPT", nullptr, nullptr), fk},
        {"special columns: the first unique index only", DIRECT, special("SCOTT", "DEPT", 1),
         std::string(kSpecHead) + "2|DNAME|12|VARCHAR2|14|14|~|1|1|1|1|SCOTT|DEPT|DEPT_DNAME\n"},
        {"special columns through the view", VIEWS, special("SCOTT", "DEPT", 1),
         std::string(kSpecViewHead) + "2|DNAME|12|VARCHAR2|14|14|~|1|1|1|1|SCOTT|DEPT|DEPT_DNAME\n"},
        {"special columns of a composite key across blocks", DIRECT, special("SCOTT", "ASSIGN", 1),
         std::string(kSpecHead) + "2|DEPTNO|-6|NUMBER|2|1|0|1|1|1|1|SCOTT|ASSIGN|PK_ASSIGN\n"
                                  "2|PROJ|1|CHAR|4|4|~|1|1|1|2|SCOTT|ASSIGN|PK_ASSIGN\n"},
        {"special columns of a table without a unique index: ROWID", DIRECT, special("SCOTT", "KINDS", 1),
         std::string(kSpecHead) + "1|ROWID|1|CHAR|18|18|0|2|2|1|1| | | \n"},
        {"special columns through a synonym", SYNONYMS, special(nullptr, "ORD", 1),
         std::string(kSpecHead) + "2|ID|4|NUMBER|8|4|0|1|1|1|1|BOB|ORDERS|" + pk + "\n"},
        {"special columns other than the best row identifier", DIRECT, special("SCOTT", "DEPT", 2),
         kSpecHead},
        {"statistics, unique only", DIRECT, statistics("SCOTT", "DEPT", 0),
         std::string(kStatHead) + "~|SCOTT|DEPT|0|SCOTT|DEPT_DNAME|3|1|DNAME|A|~|~|~\n"
                                  "~|SCOTT|DEPT|0|SCOTT|PK_DEPT|3|1|DEPTNO|A|~|~|~\n"},
        {"statistics of a composite key, all indexes", DIRECT, statistics("SCOTT", "ASSIGN", 1),
         std::string(kStatHead) + "~|SCOTT|ASSIGN|0|SCOTT|PK_ASSIGN|3|1|DEPTNO|A|~|~|~\n"
                                  "~|SCOTT|ASSIGN|0|SCOTT|PK_ASSIGN|3|2|PROJ|A|~|~|~\n"},
        {"statistics through a synonym", SYNONYMS, statistics(nullptr, "ORD", 1),
         std::string(kStatHead) + "~|SCOTT|ORD|0|BOB|" + pk + "|3|1|ID|A|~|~|~\n"},
        {"statistics of a synonym, synonyms off", DIRECT, statistics(nullptr, "ORD", 1), kStatHead},
    });
}

TEST_F(Catalog, PrivilegesAndProcedures)
{
    // With synonyms on, the grant is listed a second time under SCOTT.ORD, still with BOB as the
    // grantor. The fixture has no procedures, so those cases check that each route runs and
    // describes its columns. The quoted procedure name must give the same empty result and no
    // error.
    check({
        {"table privileges: the grant", DIRECT, table_privileges(nullptr, nullptr),
         std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n"},
        {"table privileges with synonyms", SYNONYMS, table_privileges(nullptr, nullptr),
         std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n~|SCOTT|ORD|BOB|SCOTT|SELECT|NO\n"},
        {"column privileges: grants are per table", DIRECT, column_privileges("BOB", "ORDERS", nullptr),
         kColPrivHead},
        {"procedures: none", DIRECT, procedures(nullptr, nullptr), kProcHead},
        {"procedures through the view: none", VIEWS, procedures("SCOTT", nullptr), kProcHead},
        {"procedures through the counting view: none", VIEWS_COUNTED, procedures("SCOTT", nullptr),
         kProcHead},
        {"procedure columns: none", DIRECT, procedure_columns(nullptr, nullptr, nullptr), kProcColHead},
        {"procedure columns through the view: none", VIEWS, procedure_columns("SCOTT", nullptr, nullptr),
         kProcColHead},
        {"procedure names with quotes stay inside their literals", DIRECT,
         procedure_columns(nullptr, "P'K.x' OR '1'='1", nullptr), kProcColHead},
    });
}

TEST_F(Catalog, TypeInformation)
{
    // The order counts: the ordinary query comes after type_info on the same cursor and must be
    // described as a normal statement. DEPT has no rows, so its answer is the head alone.
    check({
        {"one type", DIRECT, type_info(12),
         std::string(kTypeInfoHead) + "VARCHAR2|12|4000|'|'|length|1|1|3|~|0|~|VARCHAR2|~|~|12|~|~|~\n"},
        {"a type the database does not have", DIRECT, type_info(-7), kTypeInfoHead},
        {"every type", DIRECT, type_info(0),
         kTypeInfoHead + cat_golden("type information of every type")},
        {"a new statement leaves type-information mode", DIRECT, query("SELECT DNAME FROM DEPT"),
         "DNAME:12\n"},
    });
    // The descriptions of the type-information columns.
    EXPECT_EQ(cat_golden("type information descriptions"),
              descriptions(DIRECT, type_info(0)));
}

TEST_F(Catalog, ConversionTable)
{
    Client &k = *agent(DIRECT)->client;
    ASSERT_NE(nullptr, k.c);
    // The expected text lists entries as SQL type, length and mask. A refused request has nothing
    // after the colon: version 2 is beyond what the agent offers, and the last handle is not one
    // the session was given.
    struct ConvCase {
        uint32_t handle;
        uint16_t version;
        std::string expected;
    } cases[] = {
        {k.conn, 1,
         "rc 0: 1/65533/0x2a31fe -7/0/0x2821fe -6/0/0x2821fe 5/0/0x2821fe 4/0/0x2821fe 7/0/0x2821fe "
         "8/0/0x2821fe -2/65533/0x2a3000 11/0/0x800"},
        {k.conn, 2, "rc " + std::to_string(RC_NOT_CAPABLE) + ":"},
        {0xBBBB0999u, 1, "rc " + std::to_string(RC_BAD_ARGUMENT) + ":"},
    };
    for (const ConvCase &c : cases) {
        GetConvertTableArgs a = {c.handle, c.version};
        GetConvertTableResult r{};
        ASSERT_EQ(TC_OK, tc_call(k.c, TC_P_GetConvertTable, coder(xdr_GetConvertTableArgs), &a,
                                 coder(xdr_GetConvertTableResult), &r))
            << k.c->err;
        std::string got = "rc " + std::to_string(r.rc) + ":";
        // The table pointer is tested because a refused request brings no table. The cast in the
        // loop prints types such as -7 as signed numbers.
        for (uint32_t i = 0; r.table && i < r.table->count; i++) {
            char e[64];
            snprintf(e, sizeof e, " %d/%u/0x%x", (int32_t)r.table->entries[i].sql_type,
                     r.table->entries[i].length, r.table->entries[i].mask);
            got += e;
        }
        tc_free_result(coder(xdr_GetConvertTableResult), &r);
        EXPECT_EQ(c.expected, got) << c.handle << " version " << c.version;
    }
}

TEST_F(Catalog, DescriptionsOfQueries)
{
    struct DescCase {
        const char *sql;
        std::string expected;
    } cases[] = {
        {"SELECT * FROM KINDS", cat_golden("descriptions of SELECT * FROM KINDS")},
        {"SELECT DEPTNO + 1 AS P, 'abc' AS T, SYSDATE AS D, UPPER(DNAME) AS U, COUNT(*) OVER () AS N FROM DEPT",
         "P 2 3 38 0 40 19 41 1\nT 96 1 3 0 3 1 3 1\nD 12 11 19 0 19 13 16 1\n"
         "U 1 12 14 0 14 19 14 1\nN 2 3 38 0 40 19 41 1\n"},
        {"SELECT DEPTNO, LOC FROM DEPT", "DEPTNO 2 -6 2 0 4 3 1 0\nLOC 1 12 13 0 13 19 13 1\n"},
    };
    // Columns and expressions are described differently. DEPTNO keeps its declared size 2 and is
    // not nullable, while DEPTNO + 1 becomes SQL type 3 with size 38 and nullable. The literal
    // 'abc' has Oracle type 96 and size 3, and UPPER(DNAME) keeps the 14 of its column.
    for (const DescCase &c : cases)
        EXPECT_EQ(c.expected, descriptions(DIRECT, query(c.sql))) << c.sql;
    // The rows of the granted table, through its synonym and by its owner's name.
    EXPECT_EQ("ID:4,NOTE:12\n1|first\n", answer(DIRECT, query("SELECT * FROM ORD")));
    // Must equal the answer through the synonym above, head and row, since both names lead to the
    // same table and SCOTT reads it by the grant.
    EXPECT_EQ("ID:4,NOTE:12\n1|first\n", answer(DIRECT, query("SELECT * FROM BOB.ORDERS")));
}

} // namespace
} // namespace e2e
