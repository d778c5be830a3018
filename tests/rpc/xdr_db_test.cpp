// Wire forms of the value encodings and messages, against bytes worked out by hand, and the decoder's
// refusals: each refused input must leave the decode allowance untouched (nothing was allocated).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <algorithm>

#include "rpc/xdr_db.h"
#include "rpc/xdr_msg.h"
#include "rpc/xdr_rec.h"
#include "xdr_support.h"

namespace {

/* A dataset of one column of the given code and width and nrows rows. */
void one_column(Dataset *ds, uint32_t ctype, uint32_t width, uint32_t nrows)
{
    ASSERT_EQ(Dataset_Init(ds, 1), 0u);
    ds->ncols = 1;
    ds->cols[0].ctype = ctype;
    ds->cols[0].elem_size = width;
    ASSERT_EQ(Dataset_AllocRows(ds, nrows), 0u);
    ds->nrows = nrows;
}

TEST(XdrGolden, NullableString)
{
    char abc[] = "abc", empty[] = "";
    char *none = nullptr, *e = empty, *a = abc;
    EXPECT_EQ(hex(encode(xdr_NullableString, &none)), "00000000");
    EXPECT_EQ(hex(encode(xdr_NullableString, &e)), "00000001");
    EXPECT_EQ(hex(encode(xdr_NullableString, &a)), "00000004 61626300");

    char *got = nullptr;
    ASSERT_TRUE(decode(xdr_NullableString, words({0}), &got));
    EXPECT_EQ(got, nullptr);
    ASSERT_TRUE(decode(xdr_NullableString, words({1}), &got));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "");
    release(xdr_NullableString, &got);
    EXPECT_EQ(got, nullptr);
    size_t used = 0;
    ASSERT_TRUE(decode(xdr_NullableString, be(4) + std::string("abc\0", 4), &got, &used));
    EXPECT_STREQ(got, "abc");
    EXPECT_EQ(used, 8u);
    release(xdr_NullableString, &got);
}

TEST(XdrGolden, XidIs524BytesWithSignExtendedData)
{
    XID x = {};
    x.formatID = 0x1234;
    x.gtrid_length = 2;
    x.bqual_length = 1;
    x.data[0] = static_cast<char>(0x80);
    x.data[1] = 0x41;
    x.data[127] = 0x7F;
    std::string w = encode(xdr_XID, &x);
    ASSERT_EQ(w.size(), 524u);
    EXPECT_EQ(hex(w.substr(0, 24)), "00001234 00000002 00000001 ffffff80 00000041 00000000");
    EXPECT_EQ(hex(w.substr(520)), "0000007f");
    XID back;
    ASSERT_TRUE(decode(xdr_XID, w, &back));
    EXPECT_EQ(memcmp(&back, &x, sizeof x), 0);
}

TEST(XdrGolden, DatasetWithColumnsAndNoRows)
{
    Dataset ds = {};
    one_column(&ds, CT_LONG, 4, 0);
    Dataset_Free(&ds);
    ASSERT_EQ(Dataset_Init(&ds, 3), 0u);
    ds.ncols = 3;
    for (int c = 0; c < 3; c++)
        ds.cols[c] = {CT_LONG, 4, nullptr, nullptr};
    std::string w = encode(xdr_dataset, &ds);
    EXPECT_EQ(hex(w), "00000003 00000000");
    Dataset_Free(&ds);

    Dataset got;
    ASSERT_TRUE(decode(xdr_dataset, w, &got));
    EXPECT_EQ(got.ncols, 0u);
    EXPECT_EQ(got.nrows, 0u);
    EXPECT_EQ(got.cols, nullptr);
}

TEST(XdrGolden, GetDataResultOfWideTextTravelsInCharacters)
{
    // "h", e-acute, "llo": 5 units, 10 bytes in memory; 6 UTF-8 bytes on the wire.
    uint16_t text[5] = {'h', 0xE9, 'l', 'l', 'o'};
    GetDataResult r = {};
    r.rc = 0;
    r.data = reinterpret_cast<uint8_t *>(text);
    r.length = 10;
    r.ctype = CT_WCHAR;
    r.indicator = 10;
    std::string w = encode(xdr_GetDataResult, &r);
    EXPECT_EQ(hex(w), "00000000 00000006 68c3a96c 6c6f0000 00000018 00000005");

    GetDataResult back;
    ASSERT_TRUE(decode(xdr_GetDataResult, w, &back));
    EXPECT_EQ(back.ctype, CT_WCHAR);
    EXPECT_EQ(back.indicator, 10);
    ASSERT_EQ(back.length, 10u);
    EXPECT_EQ(memcmp(back.data, text, 10), 0);
    release(xdr_GetDataResult, &back);

    // A null indicator passes unchanged; other C types are not converted.
    r.indicator = -1;
    EXPECT_EQ(hex(encode(xdr_GetDataResult, &r).substr(20)), "ffffffff");
    r.ctype = CT_BINARY;
    r.indicator = 10;
    EXPECT_EQ(hex(encode(xdr_GetDataResult, &r)),
              "00000000 0000000a 6800e900 6c006c00 6f000000 0000000e 0000000a");
}

TEST(XdrGolden, PutDataOfWideTextArrivesAsUtf16)
{
    std::string w = words({7, CT_WCHAR, 0}) + be(4) + "\xc3\xa9" "ab";
    PutDataArgs a;
    ASSERT_TRUE(decode(xdr_PutDataArgs, w, &a));
    ASSERT_EQ(a.length, 6u);
    const uint16_t want[3] = {0xE9, 'a', 'b'};
    EXPECT_EQ(memcmp(a.data, want, 6), 0);
    release(xdr_PutDataArgs, &a);
    EXPECT_EQ(a.data, nullptr);
}

// The type-code map: in-memory code and width, the code and width sent, and what a receiver makes of them.
struct TypeMapCase {
    uint32_t ctype, width;
    uint32_t wire_ctype, wire_width;
    bool received;            // the wire form decodes
    uint32_t received_width;  // in-memory width after decoding
};

const TypeMapCase kTypeMap[] = {
    {CT_NONE, 1, CT_NONE, 1, true, 1},
    {CT_CHAR, 7, CT_CHAR, 7, true, 7},
    {CT_BIT, 1, CT_BIT, 1, true, 1},
    {CT_TINYINT, 1, CT_TINYINT, 1, true, 1},
    {CT_SHORT, 2, CT_SHORT, 2, true, 2},
    {CT_LONG, 4, CT_LONG, 4, true, 4},
    {CT_UTINYINT, 1, CT_UTINYINT, 1, true, 1},
    {CT_USHORT, 2, CT_USHORT, 2, true, 2},
    {CT_ULONG, 4, CT_ULONG, 4, true, 4},
    {CT_FLOAT, 4, CT_FLOAT, 4, true, 4},
    {CT_DOUBLE, 8, CT_DOUBLE, 8, true, 8},
    {CT_DATE, 6, CT_DATE, 6, true, 6},
    {CT_TIME, 6, CT_TIME, 6, true, 6},
    {CT_TIMESTAMP, 16, CT_TIMESTAMP, 16, true, 16},
    {CT_BINARY, 9, CT_BINARY, 9, true, 9},
    {CT_LONGCHAR, 16, CT_LONGCHAR, 16, true, 16},
    {CT_LONGBINARY, 16, CT_LONGBINARY, 16, true, 16},
    {CT_STRING, 21, CT_LONGCHAR, 21, true, 16},
    {CT_VARCHAR8, 11, CT_LONGCHAR, 11, true, 16},
    {CT_VARCHAR16, 12, CT_LONGCHAR, 12, true, 16},
    {CT_VARCHAR32, 24, CT_LONGCHAR, 24, true, 16},
    {CT_VARBINARY8, 11, CT_LONGBINARY, 11, true, 16},
    {CT_VARBINARY16, 12, CT_LONGBINARY, 12, true, 16},
    {CT_VARBINARY32, 24, CT_LONGBINARY, 24, true, 16},
    {CT_WCHAR, 20, CT_WCHAR, 10, true, 20},
    {CT_WSTRING, 42, CT_LONGWCHAR, 21, true, 16},
    {CT_LONGWCHAR, 16, CT_LONGWCHAR, 16, true, 16},
    {CT_WVARCHAR32, 44, CT_LONGWCHAR, 20, true, 16},
};

TEST(XdrGolden, TypeCodeMap)
{
    for (const TypeMapCase &c : kTypeMap) {
        SCOPED_TRACE(c.ctype);
        Dataset ds = {};
        one_column(&ds, c.ctype, c.width, 1);  // one null row
        std::string w = encode(xdr_dataset, &ds);
        EXPECT_EQ(w, words({1, 1, c.wire_ctype, c.wire_width, 0xFFFFFFFFu}));
        Dataset_Free(&ds);
        Dataset got;
        ASSERT_EQ(decode(xdr_dataset, w, &got), c.received);
        EXPECT_EQ(got.cols[0].ctype, c.wire_ctype);
        EXPECT_EQ(got.cols[0].elem_size, c.received_width);
        EXPECT_EQ(got.cols[0].ind[0], IND_NULL);
        release(xdr_dataset, &got);
    }
    uint32_t code, width;
    EXPECT_FALSE(xdr_ctype_wire(28, 4, &code, &width));
}

TEST(XdrGolden, NarrowStringColumnTravelsAsLongCharCells)
{
    Dataset ds = {};
    one_column(&ds, CT_STRING, 21, 3);
    memcpy(ds.cols[0].data, "hello", 6);
    ds.cols[0].ind[0] = IND_VALUE;
    ds.cols[0].ind[1] = IND_TRUNCATED;  // carries no value
    memcpy(ds.cols[0].data + 42, "xyz1", 5);
    ds.cols[0].ind[2] = IND_VALUE;
    std::string w = encode(xdr_dataset, &ds);
    EXPECT_EQ(hex(w), "00000001 00000003 0000000f 00000015 "
                      "00000000 00000005 68656c6c 6f000000 "
                      "00000001 "
                      "00000000 00000004 78797a31");
    Dataset_Free(&ds);

    Dataset got;
    ASSERT_TRUE(decode(xdr_dataset, w, &got));
    DatasetColumn &col = got.cols[0];
    ASSERT_EQ(col.ctype, CT_LONGCHAR);
    ASSERT_EQ(col.elem_size, 16u);
    DatasetLongCell c0, c2;
    memcpy(&c0, col.data, sizeof c0);
    memcpy(&c2, col.data + 32, sizeof c2);
    EXPECT_EQ(c0.length, 5u);
    EXPECT_STREQ(static_cast<char *>(c0.buffer), "hello");
    EXPECT_STREQ(static_cast<char *>(c2.buffer), "xyz1");
    EXPECT_NE(c0.buffer, c2.buffer);
    EXPECT_EQ(col.ind[1], IND_TRUNCATED);
    release(xdr_dataset, &got);
    EXPECT_EQ(got.cols, nullptr);
}

TEST(XdrGolden, NumberAndDateCells)
{
    Dataset ds = {};
    ASSERT_EQ(Dataset_Init(&ds, 4), 0u);
    ds.ncols = 4;
    ds.cols[0] = {CT_TINYINT, 1, nullptr, nullptr};
    ds.cols[1] = {CT_SHORT, 2, nullptr, nullptr};
    ds.cols[2] = {CT_DOUBLE, 8, nullptr, nullptr};
    ds.cols[3] = {CT_DATE, 6, nullptr, nullptr};
    ASSERT_EQ(Dataset_AllocRows(&ds, 1), 0u);
    ds.nrows = 1;
    ds.cols[0].data[0] = 0xFE;  // -2
    int16_t s = -300;
    memcpy(ds.cols[1].data, &s, 2);
    double d = 1.5;
    memcpy(ds.cols[2].data, &d, 8);
    CtDate date = {2026, 12, 19};
    memcpy(ds.cols[3].data, &date, 6);
    for (int c = 0; c < 4; c++)
        ds.cols[c].ind[0] = IND_VALUE;
    std::string w = encode(xdr_dataset, &ds);
    EXPECT_EQ(hex(w), "00000004 00000001 "
                      "00000003 00000001 00000000 fffffffe "
                      "00000004 00000002 00000000 fffffed4 "
                      "0000000a 00000008 00000000 3ff80000 00000000 "
                      "0000000b 00000006 00000000 000007ea 0000000c 00000013");
    Dataset back;
    ASSERT_TRUE(decode(xdr_dataset, w, &back));
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(memcmp(back.cols[c].data, ds.cols[c].data, ds.cols[c].elem_size), 0) << c;
    Dataset_Free(&ds);
    release(xdr_dataset, &back);
}

TEST(XdrGolden, Utf8Blocks)
{
    uint16_t three[3] = {0xE9, 'a', 'b'};
    XDR x;
    char buf[64];
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_wchars_utf8(&x, three, 3));
    EXPECT_EQ(hex(std::string(buf, xdr_getpos(&x))), "00000004 c3a96162");

    // 511 ASCII letters and an e-acute: the two bytes of the last character straddle the 512-byte buffer.
    std::vector<uint16_t> text(512, 'q');
    text[511] = 0xE9;
    std::vector<char> big(2048);
    xdrmem_create(&x, big.data(), static_cast<u_int>(big.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_wchars_utf8(&x, text.data(), 512));
    u_int len = xdr_getpos(&x);
    EXPECT_EQ(len, 4u + 516u);
    std::vector<uint16_t> back(512, 0);
    xdrmem_create(&x, big.data(), len, XDR_DECODE);
    ASSERT_TRUE(xdr_wchars_utf8(&x, back.data(), 512));
    EXPECT_EQ(back, text);
    EXPECT_EQ(xdr_getpos(&x), len);

    // One unit more or less than the block holds.
    xdrmem_create(&x, big.data(), len, XDR_DECODE);
    EXPECT_FALSE(xdr_wchars_utf8(&x, back.data(), 511));
    std::vector<uint16_t> more(513);
    xdrmem_create(&x, big.data(), len, XDR_DECODE);
    EXPECT_FALSE(xdr_wchars_utf8(&x, more.data(), 513));
}

TEST(XdrGolden, Utf8BlockOfAnImpossibleUnitCountIsNotSent)
{
    // Counts beyond i32, among them the one that reads as the terminated-text marker when cast: the units
    // (two, no terminator, on the heap so that a read past them is seen) are never measured or sent.
    std::vector<uint16_t> two = {'a', 'b'};
    for (uint32_t n : {0xFFFFFFFDu, 0x80000000u, 0xFFFFFFFFu}) {
        XDR x;
        char buf[64];
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        EXPECT_FALSE(xdr_wchars_utf8(&x, two.data(), n)) << n;
        EXPECT_EQ(xdr_getpos(&x), 0u) << n;
    }
}

TEST(XdrGolden, RowStatusSetsErrorAnswersAndConvertTables)
{
    RowStatusSet empty = {};
    EXPECT_EQ(hex(encode(xdr_rowstatusset, &empty)), "00000000");

    RowStatusSet *set = nullptr;
    ASSERT_EQ(rowstat_New(&set, 2), 0u);
    set->statuses[0] = ROWSTAT_SUCCESS;
    std::string w = encode(xdr_rowstatusset, set);
    EXPECT_EQ(hex(w), "00000002 00000000 00000000 00000000 00000003");
    rowstat_Delete(&set);
    RowStatusSet back;
    ASSERT_TRUE(decode(xdr_rowstatusset, w, &back));
    EXPECT_EQ(back.count, 2u);
    EXPECT_EQ(back.statuses[1], ROWSTAT_NOROW);
    release(xdr_rowstatusset, &back);

    char t[] = "x";
    char *texts[11];
    for (char *&p : texts)
        p = t;
    ErrorAnswer a = {-1017, 2, texts};
    EXPECT_EQ(hex(encode(xdr_erroranswer, &a)), "fffffc07 00000002 00000002 78000000 00000002 78000000");
    a.count = 11;
    bool ok = true;
    encode(xdr_erroranswer, &a, &ok);
    EXPECT_FALSE(ok);

    ConvertEntry e = {1, 65533, 0x2A31FE};
    ConvertTable ct = {1, 1, &e};
    w = encode(xdr_converttable, &ct);
    EXPECT_EQ(hex(w), "00000001 00000001 00000001 0000fffd 002a31fe");
    ct.version = 2;
    encode(xdr_converttable, &ct, &ok);
    EXPECT_FALSE(ok);
    ConvertTable got;
    w[3] = 2;
    EXPECT_FALSE(decode(xdr_converttable, w, &got));
}

TEST(XdrGolden, OptionValueKinds)
{
    OptionValue v;
    ASSERT_TRUE(decode(xdr_OptionValue, words({2, 0x12345678}), &v));
    EXPECT_EQ(v.kind, OPTVAL_NUMBER);
    EXPECT_EQ(v.number, 0x12345678);
    EXPECT_EQ(v.text, nullptr);
    EXPECT_FALSE(decode(xdr_OptionValue, words({3, 0}), &v));

    ConnectArgs c;
    ASSERT_TRUE(decode(xdr_ConnectArgs, words({5, 0}), &c));
    EXPECT_EQ(c.env, 5u);
    EXPECT_EQ(c.info, nullptr);
}

// ---- refusals ----

struct Refusal : ::testing::Test {
    void SetUp() override { xdrmsg_allowance_reset(); }
    // The decode fails and nothing was taken from the allowance.
    template <class T> void refused(bool_t (*coder)(XDR *, T *), const std::string &bytes)
    {
        T rec;
        uint64_t before = xdrmsg_allowance_left();
        EXPECT_FALSE(decode(coder, bytes, &rec)) << hex(bytes.substr(0, 64));
        EXPECT_EQ(xdrmsg_allowance_left(), before) << hex(bytes.substr(0, 64));
        release(coder, &rec);
    }
};

TEST_F(Refusal, StringLengths)
{
    refused(xdr_NullableString, words({0xFFFFFFFFu}));
    refused(xdr_NullableString, words({0x7FFFFFFFu}));
    refused(xdr_NullableString, words({XDRMSG_MAX_MESSAGE + 1}));
    refused(xdr_PlainString, words({0xFFFFFFF0u}));
    uint8_t *data = nullptr;
    uint32_t len = 0;
    XDR x;
    std::string w = words({0x80000000u});
    xdrmem_create(&x, w.data(), 4, XDR_DECODE);
    EXPECT_FALSE(xdr_CountedBytes(&x, &data, &len));
    EXPECT_EQ(data, nullptr);
}

TEST_F(Refusal, CountsAboveTheirLimits)
{
    refused(xdr_erroranswer, words({0, 11}));
    refused(xdr_SetParamDescsArgs, words({1, 65536}));
    refused(xdr_SetParamDescsExArgs, words({1, 65536}));
    refused(xdr_ExecBatchArgs, words({1, 70000}));
    refused(xdr_XaRecoverResult, words({1, static_cast<uint32_t>(XA_RECOVER_MAX) + 1}));
    refused(xdr_DescribeResult, words({0, 65536}));
    // Within the limit, but more items than a message could hold.
    refused(xdr_SetPosResult, words({0, XDRMSG_MAX_MESSAGE / 2}));
    refused(xdr_dataset, words({65535, 0x7FFFFFFF}));
    refused(xdr_dataset, words({1, 0xFFFFFFFFu}));
    refused(xdr_rowstatusset, words({0x7FFFFFFF}));
    refused(xdr_rowstatusset, words({0xFFFFFFFFu}));
}

TEST_F(Refusal, BulkCountsBeyondTheirArrays)
{
    // Two bookmarks, a stated count of 3.
    std::string w = words({1, 2, 2, 10, 11, 3, 0, 0, 0});
    BulkOperationsArgs a;
    EXPECT_FALSE(decode(xdr_BulkOperationsArgs, w, &a));
    release(xdr_BulkOperationsArgs, &a);
    w = words({1, 2, 2, 10, 11, 2, 0, 1, 5, 2});
    EXPECT_FALSE(decode(xdr_BulkOperationsArgs, w, &a));
    release(xdr_BulkOperationsArgs, &a);
    w = words({1, 2, 2, 10, 11, 2, 0, 1, 5, 1});
    ASSERT_TRUE(decode(xdr_BulkOperationsArgs, w, &a));
    EXPECT_EQ(a.nbookmarks, 2u);
    EXPECT_EQ(a.bookmarks[1], 11u);
    EXPECT_EQ(a.columns[0], 5u);
    release(xdr_BulkOperationsArgs, &a);
}

TEST_F(Refusal, ColumnTypesAndWidths)
{
    const uint32_t bad[][2] = {
        {CT_LONG, 8}, {CT_LONG, 0}, {CT_SHORT, 4}, {CT_DOUBLE, 4}, {CT_TIMESTAMP, 6}, {CT_DATE, 16},
        {CT_BIT, 2},  {CT_NONE, 7}, {CT_CHAR, XDRDB_MAX_WIDTH + 1}, {CT_WCHAR, 0x80000000u},
        {CT_STRING, 21}, {CT_VARCHAR8, 5}, {CT_VARCHAR16, 6}, {CT_VARCHAR32, 8}, {CT_VARBINARY8, 5},
        {CT_VARBINARY16, 6}, {CT_VARBINARY32, 8}, {CT_WSTRING, 42}, {CT_WVARCHAR32, 44}, {28, 4}, {0xFFFFFFFFu, 4},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b[0]);
        std::string w = words({b[0], b[1], 0xFFFFFFFFu});
        DatasetColumn col = {};
        uint64_t before = xdrmsg_allowance_left();
        XDR x;
        xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
        EXPECT_FALSE(xdr_coldata(&x, &col, 1));
        EXPECT_EQ(col.data, nullptr);
        EXPECT_EQ(col.ind, nullptr);
        EXPECT_EQ(xdrmsg_allowance_left(), before);
    }
}

TEST_F(Refusal, WideTextWhoseUnitsDoNotMatch)
{
    // A 26 cell announcing 3 units with a block of 2.
    std::string w = words({1, 1, CT_LONGWCHAR, 16, 0, 3, 2}) + std::string("ab\0\0", 4);
    Dataset ds;
    EXPECT_FALSE(decode(xdr_dataset, w, &ds));
    release(xdr_dataset, &ds);
    // A 24 column of 3 characters with a block of 2.
    w = words({1, 1, CT_WCHAR, 3, 0, 2}) + std::string("ab\0\0", 4);
    EXPECT_FALSE(decode(xdr_dataset, w, &ds));
    release(xdr_dataset, &ds);
    // A block holding a bad sequence.
    w = words({1, 1, CT_WCHAR, 2, 0, 2}) + std::string("a\xff\0\0", 4);
    EXPECT_FALSE(decode(xdr_dataset, w, &ds));
    release(xdr_dataset, &ds);
    // A unit count that no block of the stated size can hold, refused before allocating.
    refused(xdr_dbwstring, words({0x7FFFFFFF, 0}));
    w = words({1, 1, CT_WCHAR, 2, 0, 2}) + std::string("ab\0\0", 4);
    ASSERT_TRUE(decode(xdr_dataset, w, &ds));
    EXPECT_EQ(ds.cols[0].elem_size, 4u);
    release(xdr_dataset, &ds);
}

TEST_F(Refusal, TruncatedDatasetLeavesItsColumnsForTheFreeStep)
{
    // Two long-text columns of two rows; the second column's data end early.
    std::string w = words({2, 2, CT_LONGCHAR, 16, 0, 2}) + std::string("ab\0\0", 4) + words({0, 1}) + std::string("c\0\0\0", 4) +
                    words({CT_LONGCHAR, 16, 0, 5}) + "de";
    Dataset ds;
    EXPECT_FALSE(decode(xdr_dataset, w, &ds));
    ASSERT_EQ(ds.ncols, 2u);
    DatasetLongCell c;
    memcpy(&c, ds.cols[0].data + 16, sizeof c);
    EXPECT_STREQ(static_cast<char *>(c.buffer), "c");
    release(xdr_dataset, &ds);  // LeakSanitizer checks that nothing stays
    EXPECT_EQ(ds.cols, nullptr);
}

TEST_F(Refusal, AllowanceBoundsWideNullCells)
{
    // Few bytes, many wide null cells: each column of 1 MiB cells x 16 rows costs 16 MiB of memory.
    std::string w = words({64, 16});
    for (int c = 0; c < 64; c++) {
        w += words({CT_CHAR, XDRDB_MAX_WIDTH});
        for (int r = 0; r < 16; r++)
            w += be(0xFFFFFFFFu);
    }
    Dataset ds;
    EXPECT_FALSE(decode(xdr_dataset, w, &ds));
    release(xdr_dataset, &ds);
}

} // namespace

namespace {

// Counts alone buy no memory: what a failed decode took from the allowance stays near what was read.
TEST_F(Refusal, DeclaredCountsWithoutTheirItemsTakeLittle)
{
    const struct {
        const char *what;
        std::string bytes;
        bool_t (*coder)(XDR *, void *);
    } cases[] = {
        {"statuses", words({0, 1000000, 1, 2, 3}), reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_SetPosResult)},
        {"rows", words({1, 1000000, CT_CHAR, 4096, 0xFFFFFFFFu, 0xFFFFFFFFu}),
         reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_dataset)},
        {"row statuses", words({1000000, 0, 0, 1}), reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_rowstatusset)},
        {"text", words({60u << 20}) + "abc", reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_NullableString)},
        {"plain text", words({7, 60u << 20}) + "abc", reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_HandleTextArgs)},
        {"data", words({7, CT_BINARY, 0, 60u << 20}) + "abcd",
         reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_PutDataArgs)},
        {"long cell", words({1, 1, CT_LONGBINARY, 16, 0, 60u << 20}) + "abcd",
         reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_dataset)},
        {"wide cell", words({1, 1, CT_LONGWCHAR, 16, 0, 30u << 20, 30u << 20}) + "abcd",
         reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_dataset)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        alignas(16) unsigned char rec[256] = {};
        xdrmsg_allowance_reset();
        std::string copy = c.bytes;
        XDR x;
        xdrmem_create(&x, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
        EXPECT_FALSE(c.coder(&x, rec));
        EXPECT_LT(XDRMSG_DECODE_ALLOWANCE - xdrmsg_allowance_left(), 128u * 1024u);
        xdrmem_create(&x, nullptr, 0, XDR_FREE);
        c.coder(&x, rec);
    }
}

// Arrays, statuses and columns longer than their first allocation grow to hold every item.
TEST(XdrGolden, LongArraysAndColumnsGrow)
{
    const uint32_t n = 3 * XDRMSG_GROW_START + 7;
    Dataset ds = {};
    one_column(&ds, CT_LONGCHAR, 16, n);
    for (uint32_t r = 0; r < n; r += 3) {
        DatasetLongCell cell = {4, strdup("abcd")};
        memcpy(ds.cols[0].data + static_cast<size_t>(r) * 16, &cell, sizeof cell);
        ds.cols[0].ind[r] = IND_VALUE;
    }
    RowStatusSet set = {};
    ASSERT_EQ(rowstat_Resize(&set, static_cast<int32_t>(n)), 0u);
    for (uint32_t r = 0; r < n; r++)
        set.statuses[r] = static_cast<uint16_t>(r % 6);
    Dataset_Free(set.rows);
    *set.rows = ds;
    std::string w = encode(xdr_rowstatusset, &set);
    RowStatusSet back;
    ASSERT_TRUE(decode(xdr_rowstatusset, w, &back));
    ASSERT_EQ(back.count, n);
    ASSERT_EQ(back.rows->nrows, n);
    for (uint32_t r = 0; r < n; r++) {
        ASSERT_EQ(back.statuses[r], r % 6) << r;
        ASSERT_EQ(back.rows->cols[0].ind[r], r % 3 == 0 ? IND_VALUE : IND_NULL) << r;
    }
    DatasetLongCell last;
    memcpy(&last, back.rows->cols[0].data + static_cast<size_t>(n - 1) * 16, sizeof last);
    EXPECT_STREQ(static_cast<char *>(last.buffer), "abcd");
    EXPECT_EQ(encode(xdr_rowstatusset, &back), w);
    release(xdr_rowstatusset, &back);
    rowstat_Clear(&set);

    std::vector<uint16_t> st(n);
    for (uint32_t i = 0; i < n; i++)
        st[i] = static_cast<uint16_t>(i);
    // A text and a wide cell longer than their first allocations.
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    char *bp = big.data();
    w = encode(xdr_NullableString, &bp);
    char *bt = nullptr;
    ASSERT_TRUE(decode(xdr_NullableString, w, &bt));
    EXPECT_EQ(std::string(bt), big);
    release(xdr_NullableString, &bt);
    std::vector<uint16_t> wide(5000);
    for (size_t i = 0; i < wide.size(); i++)
        wide[i] = static_cast<uint16_t>(i % 3 == 0 ? 0xE9 : i % 3 == 1 ? 0x20AC : 'z');
    DatasetLongCell wc = {static_cast<uint32_t>(wide.size()), wide.data()};
    w = encode(xdr_dbwstring, &wc);
    DatasetLongCell wb;
    ASSERT_TRUE(decode(xdr_dbwstring, w, &wb));
    ASSERT_EQ(wb.length, wide.size());
    EXPECT_EQ(memcmp(wb.buffer, wide.data(), wide.size() * 2), 0);
    EXPECT_EQ(static_cast<uint16_t *>(wb.buffer)[wide.size()], 0);
    release(xdr_dbwstring, &wb);

    SetPosResult r = {0, n, st.data()};
    w = encode(xdr_SetPosResult, &r);
    SetPosResult rb;
    ASSERT_TRUE(decode(xdr_SetPosResult, w, &rb));
    ASSERT_EQ(rb.count, n);
    EXPECT_EQ(memcmp(rb.statuses, st.data(), n * 2), 0);
    release(xdr_SetPosResult, &rb);
}

} // namespace

namespace {

TEST(XdrGolden, ColumnDescriptionsAndTheirMessageOrder)
{
    ColumnDesc d = {};
    strcpy(d.label, "ID");
    char t[] = "T";
    d.table = t;
    d.ora_type = 2;
    d.sql_type = -5;
    d.nullable = 0x31;
    d.column_size = 19;
    d.decimal_digits = 0xFFFF;
    d.display_size = 20;
    d.ctype = CT_LONG;
    d.octet_length = 4;
    const std::string desc = "00000002 49440000 00000000 00000000 00000002 54000000 00000000 "
                             "00000002 fffffffb 00000031 00000013 0000ffff 00000014 00000005 00000004";
    EXPECT_EQ(hex(encode(xdr_coldesc, &d)), desc);

    char at[] = "x";
    AttrEntry attr = {1, 6, ATTR_TEXT, {}};
    attr.value.text = at;
    ExecuteDescribeExResult r = {};
    r.rc = 0;
    r.rowset_size = 10;
    r.ncols = 1;
    r.cols = &d;
    r.row_count = -1;
    r.nattrs = 1;
    r.attr_items = 1;
    r.attrs = &attr;
    // result code, rowset size, the columns, no parameters, row count, attribute count, the attributes
    EXPECT_EQ(hex(encode(xdr_ExecuteDescribeExResult, &r)),
              "00000000 0000000a 00000001 " + desc + " 00000000 ffffffff 00000001 00000001 "
              "00000001 00000006 00000000 00000002 78000000");

    ColumnDesc back;
    ASSERT_TRUE(decode(xdr_coldesc, encode(xdr_coldesc, &d), &back));
    EXPECT_STREQ(back.label, "ID");
    EXPECT_STREQ(back.table, "T");
    EXPECT_EQ(back.catalog, nullptr);
    EXPECT_EQ(back.decimal_digits, 0xFFFFu);
    release(xdr_coldesc, &back);

    strcpy(d.label, "");
    memset(d.label, 'L', 40);  // 40 characters fit, 41 do not
    bool ok = false;
    encode(xdr_coldesc, &d, &ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(decode(xdr_coldesc, words({41}) + std::string(44, 'L'), &back));
    release(xdr_coldesc, &back);
}


/* ---- datasets through the record stream ----
 * The column coders write runs of cells straight into the stream's buffer where it has room. The wire must not
 * show it: the bytes and the fragments are those of the item-by-item calls, whatever the send size and wherever
 * a fragment ends inside a run, a cell or an item. */

struct RecordOut {
    std::vector<std::string> writes;
    std::string all() const
    {
        std::string s;
        for (const auto &w : writes)
            s += w;
        return s;
    }
};

int32_t record_write(void *handle, const char *buf, uint32_t len)
{
    static_cast<RecordOut *>(handle)->writes.emplace_back(buf, len);
    return static_cast<int32_t>(len);
}

int32_t record_no_read(void *, char *, uint32_t) { return -1; }

struct RecordIn {
    std::string data;
    size_t pos = 0, chunk = 0;
};

int32_t record_read(void *handle, char *buf, uint32_t len)
{
    RecordIn *in = static_cast<RecordIn *>(handle);
    size_t n = std::min({static_cast<size_t>(len), in->chunk, in->data.size() - in->pos});
    if (n == 0)
        return -1;
    memcpy(buf, in->data.data() + in->pos, n);
    in->pos += n;
    return static_cast<int32_t>(n);
}

int32_t *refuse_inline(XDR *, u_int) { return nullptr; }

/* Reads the dataset of the one record in wire through a record stream offering chunk bytes a read, or, for
 * chunk 0, the whole record from a stream that offers no room in place. True when it decoded. */
bool record_dataset(const std::string &wire, size_t chunk, Dataset *back)
{
    RecordIn src{wire, 0, chunk == 0 ? wire.size() : chunk};
    XDR in;
    if (!brv::xdrrec_create(&in, 0, 0, &src, record_read, record_write))
        return false;
    in.x_op = XDR_DECODE;
    using Ops = std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>>;
    const Ops *own = in.x_ops;
    Ops absent = *own;
    absent.x_inline = nullptr;
    if (chunk == 0)
        in.x_ops = &absent;
    bool started = brv::xdrrec_skiprecord(&in);
    xdrmsg_allowance_reset();
    bool ok = started && xdr_dataset(&in, back);
    in.x_ops = own;
    XDR_DESTROY(&in);
    return ok;
}

/* Where two wire strings part, for a failure message shorter than the strings. */
std::string first_difference(const std::string &a, const std::string &b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(at) + ": " + hex(a.substr(at - at % 4, 16)) + " / " +
           hex(b.substr(at - at % 4, 16));
}

enum class InlineUse {
    Stream,
    Refused,
    Absent
};

/* The dataset as one record through a record stream of the send size, in the writes that went out. */
std::vector<std::string> record_of(Dataset *ds, uint32_t sendsize, InlineUse use)
{
    RecordOut out;
    XDR x;
    EXPECT_TRUE(brv::xdrrec_create(&x, sendsize, 0, &out, record_no_read, record_write));
    x.x_op = XDR_ENCODE;
    using Ops = std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>>;
    const Ops *own = x.x_ops;
    Ops changed = *own;
    if (use != InlineUse::Stream) {
        changed.x_inline = use == InlineUse::Refused ? refuse_inline : nullptr;
        x.x_ops = &changed;
    }
    EXPECT_TRUE(xdr_dataset(&x, ds));
    EXPECT_TRUE(brv::xdrrec_endofrecord(&x, true));
    x.x_ops = own;
    XDR_DESTROY(&x);
    return out.writes;
}

/* Columns of every code with a flat form, cells of every size around the run limit, nulls between them. */
void mixed_rows(Dataset *ds, uint32_t nrows)
{
    static const uint32_t codes[] = {
        CT_LONG,   CT_DOUBLE, CT_STRING, CT_TIMESTAMP, CT_LONGCHAR, CT_VARCHAR16,  CT_CHAR,   CT_TINYINT,
        CT_USHORT, CT_FLOAT,  CT_DATE,   CT_TIME,      CT_NONE,     CT_VARBINARY8, CT_BINARY, CT_WCHAR};
    const uint16_t ncols = sizeof codes / sizeof codes[0];
    ASSERT_EQ(Dataset_Init(ds, ncols), 0u);
    ds->ncols = ncols;
    for (uint16_t c = 0; c < ncols; c++) {
        ds->cols[c].ctype = codes[c];
        uint32_t len = codes[c] == CT_STRING   ? 700
                       : codes[c] == CT_CHAR   ? 7
                       : codes[c] == CT_BINARY ? 600
                                               : 200;
        ds->cols[c].elem_size = Dataset_CTypeSize(codes[c], len);
    }
    ASSERT_EQ(Dataset_AllocRows(ds, nrows), 0u);
    ds->nrows = nrows;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (uint16_t c = 0; c < ncols; c++) {
        DatasetColumn &col = ds->cols[c];
        for (uint32_t r = 0; r < nrows; r++) {
            uint8_t *cell = col.data + static_cast<size_t>(r) * col.elem_size;
            uint32_t pick = next();
            col.ind[r] = pick % 7 == 0 ? IND_NULL : pick % 11 == 0 ? IND_TRUNCATED : IND_VALUE;
            uint32_t text = r % 5 == 0 ? next() % 700 : next() % 12; // now and then past the run limit
            switch (col.ctype) {
            case CT_STRING: memset(cell, 'a' + r % 26, text); break;
            case CT_LONGCHAR: {
                DatasetLongCell lc = {text, text > 0 ? malloc(text) : nullptr};
                if (lc.buffer != nullptr)
                    memset(lc.buffer, 'L', text);
                memcpy(cell, &lc, sizeof lc);
                break;
            }
            case CT_VARCHAR16: {
                uint16_t n = static_cast<uint16_t>(text % 201);
                memcpy(cell, &n, 2);
                memset(cell + 2, 'v', n);
                break;
            }
            case CT_VARBINARY8:
                cell[0] = static_cast<uint8_t>(text % 201);
                memset(cell + 1, 0xB5, cell[0]);
                break;
            case CT_WCHAR:
                for (uint32_t i = 0; i < col.elem_size / 2; i++) {
                    uint16_t u = static_cast<uint16_t>(0x41 + (r + i) % 0x400);
                    memcpy(cell + 2 * i, &u, 2);
                }
                break;
            case CT_TIMESTAMP: {
                CtTimestamp t = {static_cast<int16_t>(1900 + r % 200),
                                 static_cast<uint16_t>(1 + r % 12),
                                 static_cast<uint16_t>(1 + r % 28),
                                 static_cast<uint16_t>(r % 24),
                                 static_cast<uint16_t>(r % 60),
                                 static_cast<uint16_t>(r % 60),
                                 next()};
                memcpy(cell, &t, sizeof t);
                break;
            }
            case CT_DATE:
            case CT_TIME: {
                int16_t parts[3] = {static_cast<int16_t>(-5 + static_cast<int>(r % 10)), 7, 30};
                memcpy(cell, parts, sizeof parts);
                break;
            }
            default:
                for (uint32_t i = 0; i < col.elem_size; i++)
                    cell[i] = static_cast<uint8_t>(next());
                break;
            }
        }
    }
}

TEST(XdrRecordDataset, CellsWrittenInPlaceMatchTheItemByItemWire)
{
    Dataset ds = {};
    mixed_rows(&ds, 700);
    for (uint32_t sendsize : {100u, 404u, 4000u, 65536u}) {
        SCOPED_TRACE(sendsize);
        std::vector<std::string> items = record_of(&ds, sendsize, InlineUse::Absent);
        EXPECT_TRUE(record_of(&ds, sendsize, InlineUse::Stream) == items);
        EXPECT_TRUE(record_of(&ds, sendsize, InlineUse::Refused) == items);

        /* The memory stream gives the same bytes as the record's fragments hold. */
        std::string payload, wire;
        for (const auto &w : items)
            wire += w;
        for (size_t at = 0; at < wire.size();) {
            uint32_t hdr;
            memcpy(&hdr, wire.data() + at, 4);
            hdr = ntohl(hdr) & 0x7FFFFFFFu;
            payload += wire.substr(at + 4, hdr);
            at += 4 + hdr;
        }
        std::string mem = encode(xdr_dataset, &ds);
        EXPECT_TRUE(mem == payload) << first_difference(mem, payload);

        /* And it reads back, in small pieces, to what the memory stream reads. */
        Dataset whole;
        ASSERT_TRUE(decode(xdr_dataset, payload, &whole));
        std::string expected = encode(xdr_dataset, &whole);
        release(xdr_dataset, &whole);
        for (size_t chunk : {size_t{3}, size_t{4096}, size_t{0}}) {
            /* chunk 0: whole reads from a stream that offers no room in place */
            Dataset back = {};
            EXPECT_TRUE(record_dataset(wire, chunk, &back)) << chunk;
            std::string again = encode(xdr_dataset, &back);
            EXPECT_TRUE(again == expected) << first_difference(again, expected);
            release(xdr_dataset, &back);
        }
    }
    Dataset_Free(&ds);
}

/* Decoding into cell blocks on this thread while it lives. */
struct CellBlocks {
    bool was;
    CellBlocks() : was(xdr_set_cell_blocks(true)) {}
    ~CellBlocks() { xdr_set_cell_blocks(was); }
};

/* Every value cell of a block column points into the block, inside what its value takes. */
void expect_cells_in_block(const DatasetColumn &col, uint32_t nrows)
{
    ASSERT_NE(col.block, nullptr);
    for (uint32_t r = 0; r < nrows; r++) {
        DatasetLongCell lc;
        memcpy(&lc, col.data + static_cast<size_t>(r) * col.elem_size, sizeof lc);
        if (col.ind[r] != IND_VALUE || lc.buffer == nullptr)
            continue;
        const uint8_t *p = static_cast<const uint8_t *>(lc.buffer);
        EXPECT_GE(p, col.block) << r;
        if (col.ctype == CT_LONGCHAR) {
            EXPECT_EQ(p[lc.length], 0) << r; /* the text's terminator */
        }
    }
}

// A client's decode into one block per text or binary column reads the same values as the decode cell by
// cell (the two encode again to the same bytes), from a memory stream and from a record stream read in small
// pieces, with or without room in place; the released columns leave nothing behind (LeakSanitizer).
TEST(XdrRecordDataset, CellBlocksReadTheSameValues)
{
    Dataset ds = {};
    mixed_rows(&ds, 300);
    /* a long value, read in steps, between the short ones */
    DatasetColumn &lcol = ds.cols[4];
    ASSERT_EQ(lcol.ctype, CT_LONGCHAR);
    DatasetLongCell big;
    memcpy(&big, lcol.data + 3 * lcol.elem_size, sizeof big);
    free(big.buffer);
    big.length = 200000;
    big.buffer = malloc(big.length);
    for (uint32_t i = 0; i < big.length; i++)
        static_cast<char *>(big.buffer)[i] = static_cast<char>('a' + i % 23);
    memcpy(lcol.data + 3 * lcol.elem_size, &big, sizeof big);
    lcol.ind[3] = IND_VALUE;
    bool encoded = false;
    std::string mem = encode(xdr_dataset, &ds, &encoded);
    Dataset_Free(&ds);
    ASSERT_TRUE(encoded);

    Dataset cells;
    xdrmsg_allowance_reset();
    ASSERT_TRUE(decode(xdr_dataset, mem, &cells));
    const uint64_t cell_charge = XDRMSG_DECODE_ALLOWANCE - xdrmsg_allowance_left();
    EXPECT_EQ(cells.cols[4].block, nullptr);
    std::string expected = encode(xdr_dataset, &cells);
    release(xdr_dataset, &cells);

    CellBlocks on;
    Dataset blocks;
    xdrmsg_allowance_reset();
    ASSERT_TRUE(decode(xdr_dataset, mem, &blocks));
    /* the blocks' slack is charged too, but stays within twice what the cells took */
    EXPECT_LT(XDRMSG_DECODE_ALLOWANCE - xdrmsg_allowance_left(), 2 * cell_charge);
    expect_cells_in_block(blocks.cols[4], blocks.nrows);
    expect_cells_in_block(blocks.cols[13], blocks.nrows); /* CT_VARBINARY8 travels as CT_LONGBINARY */
    EXPECT_EQ(blocks.cols[0].block, nullptr);             /* numbers have no cell buffers */
    std::string again = encode(xdr_dataset, &blocks);
    EXPECT_TRUE(again == expected) << first_difference(again, expected);
    release(xdr_dataset, &blocks);

    /* the same through a record stream, in pieces of 3 and 4096 bytes and without room in place */
    std::string wire = be(0x80000000u | static_cast<uint32_t>(mem.size())) + mem;
    for (size_t chunk : {size_t{3}, size_t{4096}, size_t{0}}) {
        SCOPED_TRACE(chunk);
        Dataset back = {};
        ASSERT_TRUE(record_dataset(wire, chunk, &back));
        expect_cells_in_block(back.cols[4], back.nrows);
        std::string read = encode(xdr_dataset, &back);
        EXPECT_TRUE(read == expected) << first_difference(read, expected);
        release(xdr_dataset, &back);
    }
}

// Decoding into blocks is as bounded as cell by cell: a length without its bytes buys little, a cut-short
// column is released by the decode itself, and the columns before it stay for the free step.
TEST_F(Refusal, CellBlocksAreBoundedAndReleasedOnFailure)
{
    CellBlocks on;
    const std::string cases[] = {
        words({1, 1, CT_LONGBINARY, 16, 0, 60u << 20}) + "abcd",
        words({1, 1, CT_LONGCHAR, 16, 0, 60u << 20}) + "abcd",
        words({1, 3, CT_LONGCHAR, 16, 0, 2}) + std::string("ab\0\0", 4) + words({0, 70000}) + "abcdefgh",
    };
    for (const std::string &w : cases) {
        xdrmsg_allowance_reset();
        Dataset ds;
        EXPECT_FALSE(decode(xdr_dataset, w, &ds));
        EXPECT_LT(XDRMSG_DECODE_ALLOWANCE - xdrmsg_allowance_left(), 256u * 1024u);
        release(xdr_dataset, &ds);
    }
    // Two long-text columns of two rows; the second column's data end early.
    std::string w = words({2, 2, CT_LONGCHAR, 16, 0, 2}) + std::string("ab\0\0", 4) + words({0, 1}) +
                    std::string("c\0\0\0", 4) + words({CT_LONGCHAR, 16, 0, 5}) + "de";
    Dataset ds;
    EXPECT_FALSE(decode(xdr_dataset, w, &ds));
    ASSERT_EQ(ds.ncols, 2u);
    DatasetLongCell c;
    memcpy(&c, ds.cols[0].data + 16, sizeof c);
    EXPECT_STREQ(static_cast<char *>(c.buffer), "c");
    EXPECT_EQ(ds.cols[1].block, nullptr);
    release(xdr_dataset, &ds);
    EXPECT_EQ(ds.cols, nullptr);
}

// The agent's own decode (the default) gives every cell its own buffer, which its dataset operations replace.
TEST(XdrGolden, DecodeCellByCellUnlessTurnedOn)
{
    std::string w = words({1, 2, CT_LONGCHAR, 16, 0, 2}) + std::string("ab\0\0", 4) + words({0, 1}) +
                    std::string("c\0\0\0", 4);
    Dataset ds;
    ASSERT_TRUE(decode(xdr_dataset, w, &ds));
    EXPECT_EQ(ds.cols[0].block, nullptr);
    release(xdr_dataset, &ds);
    {
        CellBlocks on;
        ASSERT_TRUE(decode(xdr_dataset, w, &ds));
        EXPECT_NE(ds.cols[0].block, nullptr);
        release(xdr_dataset, &ds);
    }
    ASSERT_TRUE(decode(xdr_dataset, w, &ds));
    EXPECT_EQ(ds.cols[0].block, nullptr);
    release(xdr_dataset, &ds);
}

} // namespace

// The record budget is one for all threads: what one decode holds leaves that much less for the others, a
// charge past it fails and marks its decode, and the end of a decode gives its part back.
TEST(RecordBudget, SharedByEveryDecodeInProgress)
{
    xdrmsg_set_record_budget(1000);
    xdrmsg_allowance_reset();
    ASSERT_TRUE(xdrmsg_charge(600)); // this thread's decode holds 600
    EXPECT_EQ(xdrmsg_record_held(), 600u);
    bool other = true, other_over = false, after = false;
    std::thread t([&] {
        xdrmsg_allowance_reset();
        other = xdrmsg_charge(600);
        other_over = xdrmsg_over_budget();
        xdrmsg_decode_done();
    });
    t.join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(other_over);
    EXPECT_FALSE(xdrmsg_over_budget());
    xdrmsg_decode_done();
    EXPECT_EQ(xdrmsg_record_held(), 0u);
    std::thread u([&] {
        xdrmsg_allowance_reset();
        after = xdrmsg_charge(600);
        xdrmsg_decode_done();
    });
    u.join();
    EXPECT_TRUE(after);
    xdrmsg_set_record_budget(0);
    xdrmsg_allowance_reset();
}
