/* Tests of the LOB rewrite of INSERT and UPDATE, the writes into returned locators, and the LOB and LONG
 * transfer of fetch and get-data, on the stand-in through the OCI access layer. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "curs_support.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-lob.h"
#include "drv_ora8/db-lobdml.h"
#include "drv_ora8/o-chunk.h"
#include "records/records.h"
#include "util/rescode.h"

namespace {

// Fills n bytes with a repeating sequence so that lost or swapped parts of a value show up in a
// comparison. Text runs through the 26 letters: with seed 5 it starts at 'f'. Binary steps by 31
// modulo 256; 31 is odd, so 256 successive bytes hold each byte value once, zero bytes included.
// Different seeds keep the values of one test apart.
std::string pattern(size_t n, bool binary, unsigned seed = 0)
{
    std::string v(n, '\0');
    for (size_t i = 0; i < n; i++)
        v[i] = binary ? (char)((i * 31 + seed) % 256) : (char)('a' + (i + seed) % 26);
    return v;
}

// Renders one long cell as text: the null indicator gives "<null>", a cell without a buffer gives
// "", anything else its bytes. The two forms let a test tell a null from an empty value. The
// result is a copy, so it stays usable after the dataset is freed.
std::string long_cell(const Dataset *ds, uint32_t col, uint32_t row)
{
    const DatasetColumn &dc = ds->cols[col];
    if (dc.ind[row] == IND_NULL)
        return "<null>";
    DatasetLongCell lc;
    // The cell holds a small record of pointer and length, not the value itself. It is copied out
    // because the row's offset in the byte array need not be aligned for a direct access.
    memcpy(&lc, dc.data + (size_t)row * dc.elem_size, sizeof lc);
    if (!lc.buffer)
        return "";
    // The length is passed on so that zero bytes inside a BLOB do not cut the value short.
    return std::string(static_cast<const char *>(lc.buffer), lc.length);
}

// Sets up the tables the rewrite has to tell apart: T and B with one LOB each, P with none, Q with
// a mixed-case quoted LOB name beside a plain one, and L with CLOB, BLOB and LONG together. put()
// writes one row of parameters and fetch() reads rows back; both take the cursor from the caller,
// who can then look at its returned locators and error text.
class LobTest : public ::testing::Test {
protected:
    DbConnFixture f;
    void SetUp() override
    {
        f.run("CREATE TABLE T (ID NUMBER(5), DOC CLOB);CREATE TABLE B (ID NUMBER(5), DOC BLOB);"
              "CREATE TABLE P (A NUMBER, B VARCHAR2(10));CREATE TABLE Q (ID NUMBER, \"Doc\" CLOB, PIC BLOB);"
              "CREATE TABLE L (ID NUMBER(5), C CLOB, B BLOB, G LONG)");
    }
    /* Runs one row of parameters through sql (INSERT or UPDATE with markers); 0 or the failure. */
    uint32_t put(DbCursor &c, const std::string &sql, const std::vector<std::pair<uint32_t, uint32_t>> &shape,
                 const std::vector<std::string> &values)
    {
        uint32_t rc = c.prepare(sql, REQ_KIND_DML, true);
        if (rc != RC_OK)
            return rc;
        Dataset *ds = make_dataset(shape, 1);
        ds->nrows = 1;
        for (size_t i = 0; i < shape.size(); i++) {
            DatasetColumn *col = &ds->cols[i];
            const std::string &v = values[i];
            // "<null>" is a marker of this helper: it sets the indicator and leaves the cell's
            // data alone. That very text can therefore not be stored as a value through put().
            if (v == "<null>") {
                col->ind[0] = IND_NULL;
                continue;
            }
            col->ind[0] = IND_VALUE;
            if (col->ctype == CT_LONGCHAR || col->ctype == CT_LONGBINARY) {
                set_long_cell(col, 0, v.data(), (uint32_t)v.size());
            } else if (col->ctype == CT_LONG) {
                int32_t n = atoi(v.c_str());
                memcpy(col->data, &n, 4);
            } else {
                // Other types take the raw bytes of the string, cut to the cell size; the one-byte
                // "\1" given for a CT_BIT parameter goes this way.
                memcpy(col->data, v.data(), v.size() < col->elem_size ? v.size() : col->elem_size);
            }
        }
        // The statement is prepared before its parameters are attached, and they must be attached
        // before the execute that reads them.
        c.set_params(ds);
        return DB_Execute(c.curs, 1);
    }
    /* Fetches up to rows rows of sql, the LOB columns read with the rows when lobs is set. */
    Dataset *fetch(DbCursor &c, const std::string &sql, uint32_t rows, uint32_t lobs, uint32_t *rc_out)
    {
        *rc_out = c.prepare(sql, REQ_KIND_SELECT);
        if (*rc_out != RC_OK)
            return nullptr;
        // A failed prepare or execute returns no dataset, while a failed fetch further down still
        // returns one. Callers look at the code before they read rows.
        if ((*rc_out = DB_Execute(c.curs, 0)) != RC_OK)
            return nullptr;
        EXPECT_EQ(RC_OK, DB_DescribeOutput(c.curs, 1)) << c.error();
        Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
        // The dataset is laid out from the cursor's column descriptions, so the describe call has
        // to come first; rows sets its capacity, not the number of rows that will come.
        EXPECT_EQ(RC_OK, Dataset_FromColDescs(c.rec.cols, c.rec.ncols, rows, ds));
        uint32_t end = 0;
        *rc_out = DB_Fetch(c.curs, ds, lobs, &end);
        uint32_t post = DB_PostProcess(c.curs, ds, 0);
        // Post-processing runs even when the fetch failed, but its code counts only after a good
        // fetch. The first failure is thus what the caller sees, and the dataset comes back in
        // either case for the caller to free.
        if (*rc_out == RC_OK)
            *rc_out = post;
        return ds;
    }
};

/* The rewritten texts, byte for byte; statements that feed no LOB column stay as written. */
TEST_F(LobTest, InsertAndUpdateTextsAreRewritten)
{
    // A null out means the text must come back unchanged. Otherwise the LOB markers leave their
    // places and the rest are numbered anew: in the first case the LOB's :1 becomes EMPTY_BLOB(),
    // the ID's :2 becomes :1, and the returned locator takes the next number, :2. INSERT with
    // SELECT stays as written even though it feeds a LOB column, and so does a statement on an
    // unknown table. The last case keeps ':3' in a literal and ':4' in a comment out of the
    // numbering.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"UPDATE B SET DOC = :1 WHERE ID = :2", "UPDATE B SET DOC = EMPTY_BLOB() WHERE ID = :1 RETURNING DOC INTO :2"},
        {"INSERT INTO T VALUES (:1, :2)", "INSERT INTO T VALUES (:1, EMPTY_CLOB()) RETURNING DOC INTO :2"},
        {"INSERT INTO T (ID, DOC) SELECT :1, :2 FROM DUAL", nullptr},
        {"INSERT INTO T (DOC, ID) VALUES (:1, :2)",
         "INSERT INTO T (DOC, ID) VALUES (EMPTY_CLOB(), :1) RETURNING DOC INTO :2"},
        {"INSERT INTO P VALUES (:1, :2)", nullptr},
        {"INSERT INTO NOPE VALUES (:1, :2)", nullptr},
        {"INSERT INTO Q (ID, \"Doc\") VALUES (:1, :2)",
         "INSERT INTO Q (ID, \"Doc\") VALUES (:1, EMPTY_CLOB()) RETURNING \"Doc\" INTO :2"},
        {"INSERT INTO Q (ID, PIC) VALUES (:1, :2)",
         "INSERT INTO Q (ID, PIC) VALUES (:1, EMPTY_BLOB()) RETURNING PIC INTO :2"},
        {"INSERT INTO Q VALUES (:1, :2, :3)",
         "INSERT INTO Q VALUES (:1, EMPTY_CLOB(), EMPTY_BLOB()) RETURNING \"Doc\", PIC INTO :2, :3"},
        {"UPDATE T SET DOC = :1 WHERE ID = :2 AND 'a:3' <> 'b' /* :4 */",
         "UPDATE T SET DOC = EMPTY_CLOB() WHERE ID = :1 AND 'a:3' <> 'b' /* :4 */ RETURNING DOC INTO :2"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.in);
        DbCursor c(f);
        ASSERT_EQ(RC_OK, c.prepare(k.in, REQ_KIND_DML, true)) << c.error();
        EXPECT_EQ(k.out ? k.out : k.in, std::string(c.rec.request.translated));
    }
}

/* A quoted name written differently in the statement still finds its column; the quoted flag follows. */
TEST(LobPlaceholders, ScanningSkipsQuotesAndComments)
{
    EXPECT_EQ(nullptr, db_FindPlaceholder("SELECT ':1', \":2\" -- :3\n /* :4 */ FROM DUAL"));
    // Positions in the list start at 1, and 0 means not found. The literal 'x, :1' is item 1
    // despite its comma, the parenthesised pair (1, 2) is item 2, so :3 stands at position 3 and
    // :2 at position 4. Marker numbers and positions are independent of each other.
    const char *t = "VALUES ('x, :1', (1, 2), :3, :2)";
    EXPECT_EQ(4u, db_PlaceholderValuePos(2, t));
    EXPECT_EQ(3u, db_PlaceholderValuePos(3, t));
    EXPECT_EQ(0u, db_PlaceholderValuePos(1, t)) << "a marker inside quotes is no placeholder";
    EXPECT_EQ(0u, db_PlaceholderValuePos(1, "no list"));
}

// Stores three rows through three cursors: a full one, one with only its ID, and one with a 1 MB
// CLOB, a short BLOB of mostly zero bytes and a null LONG. All are then read in one fetch, so a
// null row lies between two rows with LOBs and a mix-up of locators between rows would show.
TEST_F(LobTest, ValuesInsertedByParameterComeBackWholeWithNullsKept)
{
    std::string c1 = pattern(9 * 1024, false), c3 = pattern(1 << 20, false, 5);
    // The explicit length 4 is needed: built from the literal alone, the string would end at its
    // first zero byte and be empty.
    std::string b1 = pattern(9 * 1024, true), b3 = std::string("\0\0z\0", 4);
    std::string g1 = pattern(9 * 1024, false, 9);
    const std::vector<std::pair<uint32_t, uint32_t>> shape = {
        {CT_LONG, 0}, {CT_LONGCHAR, 0}, {CT_LONGBINARY, 0}, {CT_LONGCHAR, 0}};
    {
        DbCursor c(f);
        ASSERT_EQ(RC_OK, put(c, "INSERT INTO L VALUES (:1, :2, :3, :4)", shape, {"1", c1, b1, g1})) << c.error();
        // Two locators come back, for C and B. The LONG column G is no LOB, so its value is not
        // written through a returned locator.
        ASSERT_EQ(2u, c.curs->nreturning);
        ASSERT_NE(nullptr, c.curs->returning[0].chain);
        EXPECT_EQ(LOBCHUNK_SLOTS - 1, c.curs->returning[0].chain->free) << "one row: slot 0 of the first chunk";
        DbCursor c2(f);
        ASSERT_EQ(RC_OK, put(c2, "INSERT INTO L (ID) VALUES (:1)", {{CT_LONG, 0}}, {"2"})) << c2.error();
        DbCursor k3(f);
        ASSERT_EQ(RC_OK, put(k3, "INSERT INTO L VALUES (:1, :2, :3, :4)", shape, {"3", c3, b3, "<null>"}))
            << k3.error();
    }
    DbCursor c(f);
    uint32_t rc = 0;
    // Rows are ordered by ID, so dataset row r holds ID r + 1. Five rows are asked for and three
    // exist, which makes the fetch meet the end as well.
    Dataset *ds = fetch(c, "SELECT C, B, G FROM L ORDER BY ID", 5, 1, &rc);
    ASSERT_EQ(RC_OK, rc) << c.error();
    ASSERT_EQ(3u, ds->nrows);
    EXPECT_EQ(CT_LONGCHAR, ds->cols[0].ctype);
    // The large values are compared inside EXPECT_TRUE, so a mismatch prints the short message
    // instead of up to 1 MB of text.
    EXPECT_TRUE(long_cell(ds, 0, 0) == c1) << "a 9 KB CLOB is one cell";
    EXPECT_EQ("<null>", long_cell(ds, 0, 1)) << "row 2 between two LOBs stays null";
    EXPECT_TRUE(long_cell(ds, 0, 2) == c3) << "1 MB, byte for byte";
    EXPECT_TRUE(long_cell(ds, 1, 0) == b1);
    EXPECT_EQ("<null>", long_cell(ds, 1, 1));
    EXPECT_TRUE(long_cell(ds, 1, 2) == b3) << "zero bytes are kept";
    EXPECT_TRUE(long_cell(ds, 2, 0) == g1) << "a 9 KB LONG collected from its pieces";
    EXPECT_EQ("<null>", long_cell(ds, 2, 1));
    EXPECT_EQ("<null>", long_cell(ds, 2, 2)) << "an empty LONG is Oracle's null";
    free_dataset(ds);
}

// Both puts use the same cursor, first with a null and then with a value. The locator state left
// by the null row must not disturb the second, which has to store "two".
TEST_F(LobTest, NullLobParameterStoresNullNotAnEmptyLob)
{
    DbCursor c(f);
    ASSERT_EQ(RC_OK, put(c, "INSERT INTO T VALUES (:1, :2)", {{CT_LONG, 0}, {CT_LONGCHAR, 0}}, {"1", "<null>"}))
        << c.error();
    ASSERT_EQ(RC_OK, put(c, "INSERT INTO T VALUES (:1, :2)", {{CT_LONG, 0}, {CT_LONGCHAR, 0}}, {"2", "two"}))
        << c.error() << " the rewritten statement serves the next row again";
    DbCursor q(f);
    uint32_t rc = 0;
    Dataset *ds = fetch(q, "SELECT DOC, NVL2(DOC, 'set', 'null') FROM T ORDER BY ID", 5, 1, &rc);
    ASSERT_EQ(RC_OK, rc) << q.error();
    ASSERT_EQ(2u, ds->nrows);
    EXPECT_EQ("<null>", long_cell(ds, 0, 0));
    EXPECT_EQ("two", long_cell(ds, 0, 1));
    free_dataset(ds);
}

// One set of parameters updates 25 rows, so a single execute returns 25 locators for one marker,
// and the value has to be written through each of them.
TEST_F(LobTest, UpdateOfTwentyFiveRowsWritesEveryReturnedLocator)
{
    std::string script;
    for (int i = 1; i <= 25; i++)
        script += "INSERT INTO T VALUES (" + std::to_string(i) + ", EMPTY_CLOB());";
    f.run(script);
    DbCursor c(f);
    ASSERT_EQ(RC_OK, put(c, "UPDATE T SET DOC = :1 WHERE ID > :2", {{CT_LONGCHAR, 0}, {CT_LONG, 0}}, {"value", "0"}))
        << c.error();
    ASSERT_EQ(1u, c.curs->nreturning);
    LobLocChunk *first = c.curs->returning[0].chain;
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, first->next);
    // free counts the unused slots of a chunk. With 20 slots a chunk, 25 locators fill the first
    // and leave 15 free in the second, and no third chunk is made.
    EXPECT_EQ(0, first->free) << "20 locators in the first chunk";
    EXPECT_EQ(LOBCHUNK_SLOTS - 5, first->next->free) << "and 5 in the second";
    EXPECT_EQ(nullptr, first->next->next);
    DbCursor q(f);
    uint32_t rc = 0;
    Dataset *ds = fetch(q, "SELECT DOC FROM T ORDER BY ID", 30, 1, &rc);
    ASSERT_EQ(RC_OK, rc) << q.error();
    ASSERT_EQ(25u, ds->nrows);
    for (uint32_t r = 0; r < 25; r++)
        EXPECT_EQ("value", long_cell(ds, 0, r)) << r;
    free_dataset(ds);
}

TEST_F(LobTest, AParameterTypeWithoutLobFormIsRefusedWithItsText)
{
    // The row has to exist: the value is written into the locator the UPDATE returns, and an
    // UPDATE that matches nothing returns none to write to.
    f.run("INSERT INTO T VALUES (1, EMPTY_CLOB())");
    DbCursor c(f);
    EXPECT_EQ(RC_GENERAL_ERROR,
              put(c, "UPDATE T SET DOC = :1 WHERE ID = :2", {{CT_BIT, 0}, {CT_LONG, 0}}, {"\1", "1"}));
    EXPECT_NE(std::string::npos, c.error().find("db_LOBDataCellPut: Unsupported data type conversion."))
        << c.error();
}

/* Get-data hands a LOB cell out in the pieces asked for, through the read-ahead. */
TEST_F(LobTest, GetDataReadsACellInPieces)
{
    // 9,223 bytes is no multiple of the 1,000 asked for, so the last piece is a short one of 223.
    std::string v = pattern(9 * 1024 + 7, false, 3);
    {
        DbCursor c(f);
        ASSERT_EQ(RC_OK, put(c, "INSERT INTO T VALUES (:1, :2)", {{CT_LONG, 0}, {CT_LONGCHAR, 0}}, {"1", v}))
            << c.error();
    }
    DbCursor q(f);
    uint32_t rc = 0;
    // With lobs at 0 the row is fetched without its LOB, which leaves the value for the get-data
    // calls below.
    Dataset *ds = fetch(q, "SELECT DOC FROM T", 1, 0, &rc);
    ASSERT_EQ(RC_OK, rc) << q.error();
    std::string got;
    std::vector<int32_t> remainings;
    for (int guard = 0; guard < 100; guard++) {
        void *data = nullptr;
        uint32_t len = 0, ctype = 0;
        int32_t remaining = 0;
        // remaining is the length still to come before this piece is taken: 9223 on the first
        // call, 8223 on the second, 223 with the last data and 0 once the value is used up. The
        // guard of 100 rounds keeps the loop finite if 0 is never reported.
        ASSERT_EQ(RC_OK, DB_GetLOBData(q.curs, 0, 0, 1000, &data, &len, &ctype, &remaining)) << q.error();
        EXPECT_EQ((uint32_t)CT_CHAR, ctype);
        remainings.push_back(remaining);
        if (remaining == 0) {
            EXPECT_EQ(nullptr, data);
            break;
        }
        got.append(static_cast<const char *>(data), len);
        // The piece belongs to the caller, who frees it. The final answer has a null pointer, so
        // leaving the loop early loses nothing.
        free(data);
    }
    EXPECT_TRUE(got == v);
    ASSERT_GE(remainings.size(), 3u);
    EXPECT_EQ((int32_t)v.size(), remainings[0]);
    EXPECT_EQ((int32_t)v.size() - 1000, remainings[1]);
    EXPECT_EQ(0, remainings.back());
    free_dataset(ds);
}

/* A value above the agent's cap answers 16; the cursor and the connection go on serving. */
TEST_F(LobTest, AValueAboveTheCapAnswers16AndTheAgentGoesOn)
{
    {
        DbCursor c(f);
        ASSERT_EQ(RC_OK, put(c, "INSERT INTO T VALUES (:1, :2)", {{CT_LONG, 0}, {CT_LONGCHAR, 0}},
                             {"1", pattern(20000, false)}));
    }
    // The cap is a global, so it is put back right after the fetch and before any check that might
    // end the test; otherwise later tests would run with 10,000 bytes.
    size_t saved = ChunkBuf_ValueMax;
    ChunkBuf_ValueMax = 10000;
    DbCursor q(f);
    uint32_t rc = 0;
    Dataset *ds = fetch(q, "SELECT DOC FROM T", 1, 1, &rc);
    ChunkBuf_ValueMax = saved;
    EXPECT_EQ(RC_NO_MEMORY, rc);
    free_dataset(ds);
    // The same cursor is prepared again with the old cap in force, and the 20,000 bytes it refused
    // before now arrive whole.
    ds = fetch(q, "SELECT DOC FROM T", 1, 1, &rc);
    EXPECT_EQ(RC_OK, rc) << q.error();
    EXPECT_EQ(20000u, long_cell(ds, 0, 0).size());
    free_dataset(ds);
}

} // namespace

namespace {

/* n characters of text mixing one- to four-byte UTF-8 sequences: more bytes than characters. */
std::string mixed_text(size_t n)
{
    // The five sequences take 1, 2, 3, 4 and 1 bytes, 11 bytes for five characters. So 3
    // characters make 6 bytes, 5,000 make 11,000, and 3,000 make 6,600.
    static const char *const seqs[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z"};
    std::string v;
    for (size_t i = 0; i < n; i++)
        v += seqs[i % 5];
    return v;
}

} // namespace

/* A CLOB's length counts characters, its narrow value is bytes: a value whose characters take more than a
 * byte each comes back whole past the count, and the cap still counts its bytes. */
TEST_F(LobTest, MultiByteTextComesBackWholeAndItsBytesAreCapped)
{
    // A cap of 0 leaves the global cap as it is. In the last case 3,000 characters would pass a
    // cap of 4,000, but their 6,600 bytes do not.
    const struct {
        size_t chars;
        size_t cap;
        uint32_t rc;
    } cases[] = {
        {3, 0, RC_OK},          /* shorter than one part */
        {5000, 0, RC_OK},       /* the bytes beyond the count span several parts */
        {70000, 0, RC_OK},
        {3000, 4000, RC_NO_MEMORY}, /* the count lies within the cap, the bytes do not */
    };
    // The rows of earlier cases stay in the table, so each case takes its own ID and selects only
    // that row.
    int id = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.chars);
        std::string v = mixed_text(k.chars);
        // Guards the test's own data: if bytes and characters were equal in number, the case would
        // prove nothing about the difference.
        ASSERT_GT(v.size(), k.chars);
        {
            DbCursor c(f);
            ASSERT_EQ(RC_OK, put(c, "INSERT INTO T VALUES (:1, :2)", {{CT_LONG, 0}, {CT_LONGCHAR, 0}},
                                 {std::to_string(++id), v}))
                << c.error();
        }
        size_t saved = ChunkBuf_ValueMax;
        if (k.cap)
            ChunkBuf_ValueMax = k.cap;
        DbCursor q(f);
        uint32_t rc = 0;
        Dataset *ds = fetch(q, "SELECT DOC FROM T WHERE ID = " + std::to_string(id), 1, 1, &rc);
        ChunkBuf_ValueMax = saved;
        EXPECT_EQ(k.rc, rc) << q.error();
        // Rows are read only after a good fetch; the dataset is freed on both paths.
        if (rc == RC_OK) {
            ASSERT_EQ(1u, ds->nrows);
            EXPECT_TRUE(long_cell(ds, 0, 0) == v) << long_cell(ds, 0, 0).size() << " bytes of " << v.size();
        }
        free_dataset(ds);
    }
}
