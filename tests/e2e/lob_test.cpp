/* LOB values over the wire: the real agent on a demo instance takes CLOB and BLOB values of 9 KB and 1 MB as
 * parameters of an INSERT, hands them back with the rows, and in 1,000-byte pieces through get-data when
 * long values are read apart from the rows; byte for byte. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "rpc/xdr_msg.h"
#include "records/xdr_types.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

constexpr uint32_t P_GETDATA = 28;
constexpr uint32_t ATTR_LONG_APART = 0x2201000fu;

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};

// Both patterns depend on position, so a lost, repeated or swapped piece shows up. 7 shares no
// factor with 26 and 131 is odd, so the text repeats after 26 characters and the binary after 256,
// running through every byte value, zero included. A 1,000-byte piece is a multiple of neither
// period. For n = seed = 9216 the text starts M, T, A and the bytes 0, 131, 6.
std::string pattern(size_t n, bool binary, unsigned seed)
{
    std::string v(n, '\0');
    for (size_t i = 0; i < n; i++)
        v[i] = binary ? (char)((i * 131 + seed) % 256) : (char)('A' + (i * 7 + seed) % 26);
    return v;
}

// Builds one row for the three markers of the INSERT. The dataset and both long buffers are on the
// heap and pass to the caller. The checks are EXPECT because ASSERT needs a function returning
// void.
Dataset *lob_params(int32_t id, const std::string &text, const std::string &bytes)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, 3));
    const uint32_t types[3] = {CT_LONG, CT_LONGCHAR, CT_LONGBINARY};
    for (int c = 0; c < 3; c++) {
        ds->cols[c].ctype = types[c];
        ds->cols[c].elem_size = Dataset_CTypeSize(types[c], 0);
    }
    ds->ncols = 3;
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, 1));
    ds->nrows = 1;
    memcpy(ds->cols[0].data, &id, 4);
    const std::string *vals[2] = {&text, &bytes};
    for (int c = 1; c < 3; c++) {
        // A long column's data holds this length and pointer, not the bytes themselves. The buffer
        // has no terminator: the binary value contains zeros, so the length alone marks its end.
        DatasetLongCell lc{(uint32_t)vals[c - 1]->size(), malloc(vals[c - 1]->size())};
        memcpy(lc.buffer, vals[c - 1]->data(), vals[c - 1]->size());
        memcpy(ds->cols[c].data, &lc, sizeof lc);
    }
    for (int c = 0; c < 3; c++)
        ds->cols[c].ind[0] = IND_VALUE;
    return ds;
}

/* The cells of the one row of a fetch of two long columns. */
void fetch_longs(Client &k, uint32_t cur, std::string *a, std::string *b)
{
    FetchArgs args = {cur, 1};
    FetchResult r{};
    // A failed ASSERT leaves only this helper; the caller then compares empty strings and fails as
    // well.
    ASSERT_EQ(TC_OK, tc_call(k.c, P_FETCH, reinterpret_cast<xdrproc_t>(xdr_FetchArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_FetchResult), &r))
        << k.c->err;
    ASSERT_EQ(RC_OK, r.rc) << k.errors(cur);
    ASSERT_EQ(1u, r.rows.nrows);
    ASSERT_EQ(2u, r.rows.ncols);
    std::string *outs[2] = {a, b};
    for (int c = 0; c < 2; c++) {
        DatasetLongCell lc;
        memcpy(&lc, r.rows.cols[c].data, sizeof lc);
        // The bytes are copied here because the cell points into the decoded result, which is
        // released below. A null buffer becomes an empty string.
        outs[c]->assign(lc.buffer ? static_cast<const char *>(lc.buffer) : "", lc.buffer ? lc.length : 0);
    }
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_FetchResult), &r);
}

/* Column col of the fetched row through get-data, in pieces of 1,000 bytes. */
std::string get_data(Client &k, uint32_t cur, int32_t col, int *calls)
{
    std::string out;
    *calls = 0;
    // The bound stops an agent that never answers with an empty piece. In full pieces, 1 MB takes
    // 1,049 calls with data and one empty one, well below 2,000.
    for (int guard = 0; guard < 2000; guard++) {
        GetDataArgs a = {cur, col, 1, 1000};
        GetDataResult r{};
        EXPECT_EQ(TC_OK, tc_call(k.c, P_GETDATA, reinterpret_cast<xdrproc_t>(xdr_GetDataArgs), &a,
                                 reinterpret_cast<xdrproc_t>(xdr_GetDataResult), &r))
            << k.c->err;
        ++*calls;
        // The code and, below, the length are saved before the result is released; the loop
        // decides on them afterwards.
        uint32_t rc = r.rc;
        if (r.data)
            out.append(reinterpret_cast<const char *>(r.data), r.length);
        size_t got = r.length;
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetDataResult), &r);
        if (rc != RC_OK) {
            ADD_FAILURE() << "get-data answered " << rc << " " << k.errors(cur);
            break;
        }
        if (got == 0)
            break; /* nothing remains */
    }
    return out;
}

TEST(LobOverTheWire, ClobAndBlobRoundTripByteForByte)
{
    DemoAgent agent;
    ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
    agent.run_script("DEMO", "CREATE TABLE DOCS (ID NUMBER(5), C CLOB, B BLOB)");
    std::unique_ptr<Client> k = agent.client(kTcp);
    ASSERT_NE(nullptr, k->c);
    k->open("DEMO", agent.demo_pw);
    const size_t sizes[] = {9 * 1024, 1024 * 1024};
    int32_t id = 0;
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        std::string text = pattern(n, false, (unsigned)n), bytes = pattern(n, true, (unsigned)n);
        ++id;
        uint32_t cur = 0;
        ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
        ASSERT_EQ(RC_OK, k->prepare(cur, "INSERT INTO DOCS VALUES (?, ?, ?)")) << k->errors(cur);
        ASSERT_EQ(RC_OK, k->set_params(cur, lob_params(id, text, bytes)));
        ASSERT_EQ(RC_OK, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
        EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));

        std::string sql = "SELECT C, B FROM DOCS WHERE ID = " + std::to_string(id);
        for (int32_t apart : {0, 1}) {
            SCOPED_TRACE(apart);
            uint32_t rc = 999;
            // The option is set on the connection and outlasts the cursor, so each pass sets it:
            // the 0 for the second size undoes the 1 left by the first.
            ASSERT_EQ(TC_OK, tc_set_option(k->c, k->conn, ATTR_LONG_APART, TC_VALUE_NUMBER, nullptr, apart, &rc));
            ASSERT_EQ(RC_OK, rc);
            cur = k->run(sql.c_str());
            if (!apart) {
                std::string a, b;
                fetch_longs(*k, cur, &a, &b);
                // Comparing inside EXPECT_TRUE makes a failure print the size instead of up to 1
                // MB of data.
                EXPECT_TRUE(a == text) << a.size();
                EXPECT_TRUE(b == bytes) << b.size();
            } else {
                // This fetch only moves the cursor onto the row that get-data then reads, so its
                // result is dropped unread.
                FetchArgs args = {cur, 1};
                FetchResult r{};
                ASSERT_EQ(TC_OK, tc_call(k->c, P_FETCH, reinterpret_cast<xdrproc_t>(xdr_FetchArgs), &args,
                                         reinterpret_cast<xdrproc_t>(xdr_FetchResult), &r));
                ASSERT_EQ(RC_OK, r.rc) << k->errors(cur);
                tc_free_result(reinterpret_cast<xdrproc_t>(xdr_FetchResult), &r);
                int calls = 0;
                std::string a = get_data(*k, cur, 1, &calls);
                EXPECT_TRUE(a == text) << a.size();
                // At least 9 calls for 9,216 bytes and 1,048 for 1 MB: fewer would mean pieces
                // larger than the 1,000 bytes asked for.
                EXPECT_GE(calls, (int)(n / 1000));
                std::string b = get_data(*k, cur, 2, &calls);
                EXPECT_TRUE(b == bytes) << b.size();
            }
            EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
        }
    }
    k->close();
}

} // namespace
} // namespace e2e
