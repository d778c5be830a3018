/* Tests of the client library's LOBs and LONG values: locators filled by a fetch, reads in parts (narrow and
 * UTF-16), writes through the locators of RETURNING INTO with the out-bind callback per returned row, empty
 * LOBs, and LONG values fetched in pieces. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oci_support.h"

namespace {

// The text goes with its byte length, so no terminator is relied on. The session has one statement
// handle, s.st, which is prepared anew for each statement, so take what is still needed from the
// previous one before calling this.
sword prepare(Session &s, const std::string &sql)
{
    return OCIStmtPrepare(s.st, s.err, (const OraText *)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                          OCI_DEFAULT);
}

// Makes n repeatable bytes. Text runs from a to z and starts over, so index 26 is a again; as 4096
// is no multiple of 26, swapped or repeated 4096-byte parts show up in a comparison. Binary bytes
// go 0, 31, 62 and so on modulo 256; 31 is odd, so 256 steps meet each byte value once, zero
// included.
std::string pattern(size_t n, bool binary)
{
    std::string v(n, '\0');
    for (size_t i = 0; i < n; i++)
        v[i] = binary ? (char)(i * 31 % 256) : (char)('a' + i % 26);
    return v;
}

/* Out-bind context of RETURNING INTO LOB targets: one locator per returned row, allocated as the callback
 * is called. */
struct ReturnCtx {
    // The callback allocates its descriptors from this environment, so it must be set before a
    // statement runs.
    OCIEnv *env;
    // The library is given addresses of elements of this vector, so it must not reallocate while a
    // statement runs; SetUp reserves its full 64 places.
    std::vector<OCILobLocator *> locs;
    std::vector<ub4> iters, indexes;
    // Slot k of these arrays belongs to locs[k]. They live in the context because the library uses
    // their addresses after the callback has returned.
    ub4 alen[64];
    sb2 ind[64];
    ub2 rcode[64];
};

// A bind made for data at execution is asked for input as well as output. A RETURNING target has
// no input, so this answers with a null in one piece.
sb4 in_none(void *, OCIBind *, ub4, ub4, void **bufp, ub4 *alenp, ub1 *piecep, void **indp)
{
    // Static, since the caller reads the indicator through its address after this function has
    // returned.
    static sb2 null_ind = -1;
    *bufp = nullptr;
    *alenp = 0;
    *piecep = OCI_ONE_PIECE;
    *indp = &null_ind;
    return OCI_CONTINUE;
}

// Supplies the place for one returned row: a new locator, with its length, indicator and return
// code slots. The iteration and row index it is called with are recorded so that tests can check
// the order of calls.
sb4 out_locator(void *ctx, OCIBind *, ub4 iter, ub4 index, void **bufp, ub4 **alenp, ub1 *piecep, void **indp,
                ub2 **rcodep)
{
    auto *r = static_cast<ReturnCtx *>(ctx);
    size_t k = r->locs.size();
    // The arrays have 64 slots and the vector 64 reserved places. A 65th row, counted over all
    // statements of a test, ends in an error instead of a write past them.
    if (k >= 64)
        return OCI_ERROR;
    OCILobLocator *l = nullptr;
    OCIDescriptorAlloc(r->env, (void **)&l, OCI_DTYPE_LOB, 0, nullptr);
    // Stored before its address is taken below: the library gets the address of the vector
    // element, not of the local l.
    r->locs.push_back(l);
    r->iters.push_back(iter);
    r->indexes.push_back(index);
    *bufp = &r->locs.back();
    r->alen[k] = sizeof(void *);
    *alenp = &r->alen[k];
    *piecep = OCI_ONE_PIECE;
    *indp = &r->ind[k];
    *rcodep = &r->rcode[k];
    return OCI_CONTINUE;
}

// Gives each test its own instance, a logged-on SCOTT session and an empty table t. Statements run
// through run_returning leave their locators in rc, where a test writes through them;
// fetch_locators and read_all then check what was stored.
struct LobFixture : ::testing::Test {
    TestInstance inst;
    // Declared after inst, so it is destroyed before it.
    Session s;
    ReturnCtx rc{};
    void SetUp() override
    {
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        ASSERT_EQ(OCI_SUCCESS, s.exec("create table t (id number(4), doc clob, pic blob, note long)"));
        rc.env = s.env;
        // Matches the limit in out_locator; without it a growing vector would move the elements
        // whose addresses were already handed out.
        rc.locs.reserve(64);
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the environment behind the descriptors is
        // still there. Tests must not free locators of rc themselves.
        for (OCILobLocator *l : rc.locs)
            OCIDescriptorFree(l, OCI_DTYPE_LOB);
    }
    /* Executes text holding one RETURNING INTO target of the given type; the locators collect in rc. */
    sword run_returning(const std::string &text, ub2 dty, ub4 iters = 1, void *id = nullptr)
    {
        if (prepare(s, text) != OCI_SUCCESS)
            return OCI_ERROR;
        OCIBind *b = nullptr, *bid = nullptr;
        // With an id the target is the second placeholder, without one it is the first. For iters
        // above 1, id must point to that many 4-byte integers.
        ub4 pos = 1;
        if (id) {
            OCIBindByPos(s.st, &bid, s.err, pos++, id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                         OCI_DEFAULT);
        }
        // There is no buffer at bind time; OCI_DATA_AT_EXEC makes the library ask the callbacks
        // registered next, which must happen before the execute.
        OCIBindByPos(s.st, &b, s.err, pos, nullptr, 8, dty, nullptr, nullptr, nullptr, 0, nullptr,
                     OCI_DATA_AT_EXEC);
        // The input callback gets no context, the output callback gets rc.
        OCIBindDynamic(b, s.err, nullptr, in_none, &rc, out_locator);
        return OCIStmtExecute(s.svc, s.st, s.err, iters, 0, nullptr, nullptr, OCI_DEFAULT);
    }
    sword write(OCILobLocator *l, const std::string &v, ub2 csid = 0)
    {
        // Amount and buffer length are both the byte count of v, and the write starts at offset 1,
        // the first position of the LOB.
        ub4 amt = (ub4)v.size();
        return OCILobWrite(s.svc, s.err, l, &amt, 1, (void *)v.data(), (ub4)v.size(), OCI_ONE_PIECE, nullptr,
                           nullptr, csid, SQLCS_IMPLICIT);
    }
    /* Selects one LOB column of the rows in id order into locators; ind per row. */
    void fetch_locators(const std::string &sql, ub2 dty, std::vector<OCILobLocator *> *locs,
                        std::vector<sb2> *inds, ub4 rows)
    {
        locs->assign(rows, nullptr);
        // 7 is neither 0 for a value nor -1 for null, so a row whose indicator was not set stands
        // out.
        inds->assign(rows, 7);
        // A define of a LOB type needs allocated descriptors to fill. The caller frees them, as
        // TearDown knows only those of rc.
        for (auto &l : *locs)
            OCIDescriptorAlloc(s.env, (void **)&l, OCI_DTYPE_LOB, 0, nullptr);
        ASSERT_EQ(OCI_SUCCESS, prepare(s, sql));
        // Zero iterations run the query without fetching, which leaves room for the define before
        // the first fetch.
        ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
        OCIDefine *d = nullptr;
        ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d, s.err, 1, locs->data(), sizeof(void *), dty,
                                              inds->data(), nullptr, nullptr, OCI_DEFAULT));
        // One array fetch takes all rows; entry i of locs and inds belongs to row i in the order
        // of the query.
        sword st = OCIStmtFetch(s.st, s.err, rows, OCI_FETCH_NEXT, OCI_DEFAULT);
        ASSERT_TRUE(st == OCI_SUCCESS || st == OCI_NO_DATA) << s.text();
    }
    // Reads part units at a time until a read comes back short. A value of 9216 bytes read by 4096
    // gives 4096, 4096 and 1024. A failure is returned as text, so it shows in the caller's
    // comparison.
    std::string read_all(OCILobLocator *l, ub4 part)
    {
        std::string out;
        std::vector<char> buf(part);
        for (ub4 off = 1;;) {
            // The amount is both input and output: the units wanted, then the units read. It has
            // to be set again for each call.
            ub4 amt = part;
            if (OCILobRead(s.svc, s.err, l, &amt, off, buf.data(), part, nullptr, nullptr, 0, SQLCS_IMPLICIT) !=
                OCI_SUCCESS)
                return "error " + s.text();
            out.append(buf.data(), amt);
            off += amt;
            // If the length is a multiple of part, one more read past the end must succeed with
            // amount 0: 5000 bytes by 1000 take six reads, the last at offset 5001.
            if (amt < part)
                return out;
        }
    }
};

TEST_F(LobFixture, ReturnedLocatorsAreWrittenAndAFetchReadsTheValueInParts)
{
    ASSERT_EQ(OCI_SUCCESS, run_returning("insert into t (id, doc) values (1, empty_clob()) returning doc into :1",
                                         SQLT_CLOB))
        << s.text();
    ASSERT_EQ(1u, rc.locs.size());
    EXPECT_EQ(0u, rc.iters[0]);
    EXPECT_EQ(0u, rc.indexes[0]);
    // Preset to a wrong value, so that the 0 expected below must have come from the call.
    ub4 len = 99;
    ASSERT_EQ(OCI_SUCCESS, OCILobGetLength(s.svc, s.err, rc.locs[0], &len));
    EXPECT_EQ(0u, len) << "EMPTY_CLOB() is empty";
    std::string v = pattern(9 * 1024, false);
    ASSERT_EQ(OCI_SUCCESS, write(rc.locs[0], v)) << s.text();
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, OCI_DEFAULT));

    std::vector<OCILobLocator *> locs;
    std::vector<sb2> inds;
    fetch_locators("select doc from t order by id", SQLT_CLOB, &locs, &inds, 1);
    EXPECT_EQ(0, inds[0]);
    ASSERT_EQ(OCI_SUCCESS, OCILobGetLength(s.svc, s.err, locs[0], &len));
    EXPECT_EQ(v.size(), len);
    EXPECT_EQ(v, read_all(locs[0], 4096));
    /* a UTF-16 read counts units: offset 3, 4 units */
    char16_t w[8] = {};
    // Counted from 1, offset 3 of abcdef is c, so four units give cdef.
    ub4 amt = 4;
    ASSERT_EQ(OCI_SUCCESS,
              OCILobRead(s.svc, s.err, locs[0], &amt, 3, w, sizeof w, nullptr, nullptr, OCI_UTF16ID, SQLCS_IMPLICIT));
    EXPECT_EQ(4u, amt);
    EXPECT_EQ(std::u16string(u"cdef"), std::u16string(w, 4));
    ub1 form = 9;
    ASSERT_EQ(OCI_SUCCESS, OCILobCharSetForm(s.env, s.err, locs[0], &form));
    EXPECT_EQ(SQLCS_IMPLICIT, form);
    /* a fetched locator reads the value as of its fetch, and cannot write: the row is not locked */
    EXPECT_EQ(OCI_SUCCESS, s.exec("update t set doc = 'x'"));
    EXPECT_EQ(v, read_all(locs[0], 5000));
    EXPECT_EQ(OCI_ERROR, write(locs[0], "y"));
    EXPECT_EQ(22920, s.code());
    for (auto *l : locs)
        OCIDescriptorFree(l, OCI_DTYPE_LOB);
}

TEST_F(LobFixture, BlobBytesIncludingZerosAndNullRowsBetweenValues)
{
    // Row 2 goes in without a picture, so the order by id puts a null between the two values.
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t (id) values (2)"));
    int32_t id = 1;
    ASSERT_EQ(OCI_SUCCESS, run_returning("insert into t (id, pic) values (:1, empty_blob()) returning pic into :2",
                                         SQLT_BLOB, 1, &id));
    // The variable is reused safely because run_returning binds and executes within one call.
    id = 3;
    ASSERT_EQ(OCI_SUCCESS, run_returning("insert into t (id, pic) values (:1, empty_blob()) returning pic into :2",
                                         SQLT_BLOB, 1, &id));
    ASSERT_EQ(2u, rc.locs.size());
    // The explicit length keeps the zero bytes; built from the literal alone, the string would be
    // empty.
    std::string a = pattern(5000, true), b = std::string("\0\0x\0", 4);
    ASSERT_EQ(OCI_SUCCESS, write(rc.locs[0], a));
    ASSERT_EQ(OCI_SUCCESS, write(rc.locs[1], b));
    std::vector<OCILobLocator *> locs;
    std::vector<sb2> inds;
    fetch_locators("select pic from t order by id", SQLT_BLOB, &locs, &inds, 3);
    EXPECT_EQ(0, inds[0]);
    EXPECT_EQ(-1, inds[1]);
    EXPECT_EQ(0, inds[2]);
    EXPECT_EQ(a, read_all(locs[0], 1000));
    EXPECT_EQ(b, read_all(locs[2], 1000));
    for (auto *l : locs)
        OCIDescriptorFree(l, OCI_DTYPE_LOB);
}

TEST_F(LobFixture, UpdateReturningCallsTheCallbackOncePerRowAndIteration)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t (id) values (1)"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t (id) values (2)"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t (id) values (3)"));
    // One element per iteration: the first updates ids 2 and 3, the second id 3 again.
    int32_t ids[2] = {2, 3};
    ASSERT_EQ(OCI_SUCCESS,
              run_returning("update t set doc = empty_clob() where id >= :1 returning doc into :2", SQLT_CLOB, 2, ids))
        << s.text();
    ASSERT_EQ(3u, rc.locs.size()) << "iteration 0 returns ids 2 and 3, iteration 1 id 3";
    // The row index starts at 0 again with each iteration.
    EXPECT_EQ((std::vector<ub4>{0, 0, 1}), rc.iters);
    EXPECT_EQ((std::vector<ub4>{0, 1, 0}), rc.indexes);
    ASSERT_EQ(OCI_SUCCESS, write(rc.locs[0], "two"));
    // Row 3 was given a fresh empty CLOB by iteration 1, so its value is written through that
    // iteration's locator, locs[2], not through locs[1]. Row 1 was not updated and stays null.
    ASSERT_EQ(OCI_SUCCESS, write(rc.locs[2], "three"));
    EXPECT_EQ("<null>|two|three", s.rows("select doc from t order by id"));
}

/* A LONG value handed out in pieces of 4096 bytes: the pieces of each row, nulls without pieces. */
TEST_F(LobFixture, LongValuesComeInPieces)
{
    std::string v = pattern(9 * 1024, false);
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t (id, note) values (:1, :2)"));
    int32_t ids[3] = {1, 2, 3};
    // The slot size equals the value size given to the bind, so row i starts at i * 9216. The real
    // lengths come from lens.
    static char notes[3][9216];
    memcpy(notes[0], v.data(), v.size());
    memcpy(notes[2], "short", 5);
    ub2 lens[3] = {(ub2)v.size(), 0, 5};
    sb2 inds[3] = {0, -1, 0};
    OCIBind *b1 = nullptr, *b2 = nullptr;
    OCIBindByPos(s.st, &b1, s.err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &b2, s.err, 2, notes, 9216, SQLT_CHR, inds, lens, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 3, 0, nullptr, nullptr, OCI_DEFAULT)) << s.text();

    ASSERT_EQ(OCI_SUCCESS, prepare(s, "select id, note from t order by id"));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    int32_t got_id[3];
    sb2 dind[3] = {7, 7, 7};
    OCIDefine *d1 = nullptr, *d2 = nullptr;
    OCIDefineByPos(s.st, &d1, s.err, 1, got_id, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    // No buffer is given; with OCI_DYNAMIC_FETCH the fetch stops with OCI_NEED_DATA and the loop
    // below provides one for each piece.
    OCIDefineByPos(s.st, &d2, s.err, 2, nullptr, 2147483643, SQLT_LNG, dind, nullptr, nullptr, OCI_DYNAMIC_FETCH);
    std::string collected[3];
    std::vector<std::string> trace;
    sword st = OCIStmtFetch(s.st, s.err, 3, OCI_FETCH_NEXT, OCI_DEFAULT);
    char buf[4096];
    ub4 row = 0;
    ub4 alen = 0;
    while (st == OCI_NEED_DATA) {
        void *h = nullptr;
        ub4 type = 0, idx = 0;
        ub1 io = 0, piece = 0;
        // Tells which define and which row the pending piece belongs to; row selects the indicator
        // and the string to append to.
        ASSERT_EQ(OCI_SUCCESS, OCIStmtGetPieceInfo(s.st, s.err, &h, &type, &io, &row, &idx, &piece));
        EXPECT_EQ((void *)d2, h);
        EXPECT_EQ(OCI_HTYPE_DEFINE, type);
        EXPECT_EQ(OCI_PARAM_OUT, io);
        // F marks a first piece and N any other. 9216 bytes make one F and two N for row 0; the
        // short value is a single F.
        trace.push_back(std::to_string(row) + (piece == OCI_FIRST_PIECE ? "F" : "N"));
        // Capacity going in, bytes delivered coming out, so it is reset for each piece.
        alen = sizeof buf;
        ASSERT_EQ(OCI_SUCCESS, OCIStmtSetPieceInfo(d2, OCI_HTYPE_DEFINE, s.err, buf, &alen, OCI_NEXT_PIECE,
                                                   &dind[row], nullptr));
        // Setting the piece only registers the buffer. This repeated call resumes the same array
        // fetch and fills it, hence the append comes after it, still with the row reported before
        // the call.
        st = OCIStmtFetch(s.st, s.err, 3, OCI_FETCH_NEXT, OCI_DEFAULT);
        collected[row].append(buf, alen);
    }
    ASSERT_EQ(OCI_SUCCESS, st) << s.text();
    EXPECT_EQ((std::vector<std::string>{"0F", "0N", "0N", "2F"}), trace);
    EXPECT_EQ(v, collected[0]);
    // The null row asked for no piece, yet its indicator is set.
    EXPECT_EQ(-1, dind[1]);
    EXPECT_EQ("short", collected[2]);
    EXPECT_EQ(3, got_id[2]);
    ub4 rows = 0;
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
    EXPECT_EQ(3u, rows);
    /* a piece asked for without a pending cell is out of sequence */
    EXPECT_EQ(OCI_ERROR, OCIStmtSetPieceInfo(d2, OCI_HTYPE_DEFINE, s.err, buf, &alen, OCI_NEXT_PIECE, nullptr,
                                             nullptr));
    EXPECT_EQ(1002, s.code());
}

TEST_F(LobFixture, LocatorMisuseAnswersErrors)
{
    OCILobLocator *l = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDescriptorAlloc(s.env, (void **)&l, OCI_DTYPE_LOB, 0, nullptr));
    ub4 len = 0;
    EXPECT_EQ(OCI_ERROR, OCILobGetLength(s.svc, s.err, l, &len));
    EXPECT_EQ(22275, s.code()) << "a locator never filled";
    char buf[4];
    ub4 amt = 4;
    // The locator is still unfilled, but the bad offset is reported first.
    EXPECT_EQ(OCI_ERROR, OCILobRead(s.svc, s.err, l, &amt, 0, buf, 4, nullptr, nullptr, 0, 0));
    EXPECT_EQ(24801, s.code()) << "offsets count from 1";
    OCIDescriptorFree(l, OCI_DTYPE_LOB);
    EXPECT_EQ(OCI_INVALID_HANDLE, OCILobGetLength(s.svc, s.err, l, &len)) << "a freed locator";
}

} // namespace

/* The length of a CLOB counts UTF-16 units of its text, a supplementary character two: texts of one- to
 * four-byte sequences, shorter and longer than the counting blocks and cut anywhere in them. */
TEST_F(LobFixture, LengthCountsUtf16UnitsOfMixedText)
{
    // units[j] is the UTF-16 count of seqs[j]: two for the four-byte sequences, one for the
    // others.
    static const char *const seqs[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z", "\xF4\x8F\xBF\xBF"};
    static const ub4 units[] = {1, 1, 1, 2, 1, 2};
    // These count sequences, not bytes; 63, 64 and 65 lie around a power of two.
    const size_t counts[] = {1, 5, 17, 40, 63, 64, 65, 130, 70001};
    const size_t rows = sizeof counts / sizeof counts[0];
    std::vector<ub4> want;
    for (size_t k = 0; k < rows; k++) {
        std::string v;
        ub4 n = 0;
        for (size_t i = 0; i < counts[k]; i++) {
            // As 7 leaves 1 modulo 6, this walks the six sequences in turn, starting at k. For k =
            // 1 and 5 sequences it takes 1 to 5: 14 bytes and 1 + 1 + 2 + 1 + 2 = 7 units.
            size_t j = (i * 7 + k) % 6;
            v += seqs[j];
            n += units[j];
        }
        want.push_back(n);
        // The id is k, so the ordered fetch below lines up with want[k].
        std::string sql = "insert into t (id, doc) values (" + std::to_string(k) + ", empty_clob()) returning doc into :1";
        ASSERT_EQ(OCI_SUCCESS, run_returning(sql, SQLT_CLOB)) << s.text();
        ASSERT_EQ(OCI_SUCCESS, write(rc.locs.back(), v)) << s.text();
    }
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, OCI_DEFAULT));
    std::vector<OCILobLocator *> locs;
    std::vector<sb2> inds;
    fetch_locators("select doc from t order by id", SQLT_CLOB, &locs, &inds, (ub4)rows);
    for (size_t k = 0; k < rows; k++) {
        SCOPED_TRACE(counts[k]);
        ub4 len = 0;
        ASSERT_EQ(OCI_SUCCESS, OCILobGetLength(s.svc, s.err, locs[k], &len));
        EXPECT_EQ(want[k], len);
    }
    for (auto &l : locs)
        OCIDescriptorFree(l, OCI_DTYPE_LOB);
}
