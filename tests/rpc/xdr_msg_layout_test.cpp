// Field order of the messages whose neighbouring fields share one wire form, against bytes worked out by hand
// from the message table: a swap of two such fields survives a round trip and is caught only here. Each golden
// is also decoded and encoded again, so the decoders read the fields in the same order.
#include <gtest/gtest.h>

#include <cstring>

#include "rpc/xdr_msg.h"
#include "xdr_support.h"

namespace {

template <class T> void expect_layout(bool_t (*coder)(XDR *, T *), T *rec, const std::string &golden)
{
    bool ok = false;
    std::string bytes = encode(coder, rec, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(hex(bytes), golden);
    T back;
    size_t used = 0;
    ASSERT_TRUE(decode(coder, bytes, &back, &used));
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(hex(encode(coder, &back)), golden);
    release(coder, &back);
}

char s_a[] = "a", s_S[] = "S", s_db[] = "db", s_u[] = "u", s_p[] = "p", s_empty[] = "", s_s[] = "s", s_t[] = "t",
     s_c[] = "c", s_i[] = "i", s_x[] = "x", s_sp[] = "sp", s_e[] = "e";

TEST(XdrLayout, ConnectRequestAndAnswer)
{
    ConnectInfo info = {};
    info.text0 = s_a;
    info.text2 = s_empty;
    info.sid = s_S;
    info.database = s_db;
    info.access_mode = 1;
    info.user = s_u;
    info.password = s_p;
    info.number9 = 9;
    info.number11 = 11;
    ConnectArgs a = {7, &info};
    // env; present; text0 "a"; client id none; text2 ""; SID "S"; text4 none; database "db"; access mode; user;
    // password; number 9; text 10 none; number 11
    expect_layout(xdr_ConnectArgs, &a,
                  "00000007 00000001 00000002 61000000 00000000 00000001 00000002 53000000 00000000 "
                  "00000003 64620000 00000001 00000002 75000000 00000002 70000000 00000009 00000000 0000000b");

    ConnectResult r = {1, 0, s_e};
    expect_layout(xdr_ConnectResult, &r, "00000001 00000000 00000002 65000000");
}

TEST(XdrLayout, CursorPositioningAndBulkMessages)
{
    uint32_t bookmarks[2] = {0x10, 0x11};
    uint16_t columns[1] = {5};
    BulkOperationsArgs b = {};
    b.cursor = 3;
    b.op = 4;
    b.bookmark_items = 2;
    b.bookmarks = bookmarks;
    b.nbookmarks = 2;
    b.column_items = 1;
    b.columns = columns;
    b.ncolumns = 1;
    // cursor; operation; bookmarks; bookmark count; no dataset; columns; column count
    expect_layout(xdr_BulkOperationsArgs, &b,
                  "00000003 00000004 00000002 00000010 00000011 00000002 00000000 00000001 00000005 00000001");

    uint16_t statuses[2] = {2, 4};
    BulkOperationsResult br = {1, 2, statuses, 2, nullptr};
    expect_layout(xdr_BulkOperationsResult, &br, "00000001 00000002 00000002 00000004 00000002 00000000");

    uint16_t poscols[1] = {7};
    SetPosArgs sp = {3, -2, 5, 6, nullptr, 1, poscols};
    expect_layout(xdr_SetPosArgs, &sp, "00000003 fffffffe 00000005 00000006 00000000 00000001 00000007");

    ExtendedFetchResult ef = {0, nullptr, 8, -1};
    expect_layout(xdr_ExtendedFetchResult, &ef, "00000000 00000000 00000008 ffffffff");

    ExtendedFetchArgs ea = {3, -4, 2};
    expect_layout(xdr_ExtendedFetchArgs, &ea, "00000003 fffffffc 00000002");

    uint16_t one[1] = {1};
    ParamDataResult pd = {0, 4, 5, 1, one};
    expect_layout(xdr_ParamDataResult, &pd, "00000000 00000004 00000005 00000001 00000001");
}

TEST(XdrLayout, DataAndStatementMessages)
{
    GetDataArgs g = {3, 4, 5, 6};
    expect_layout(xdr_GetDataArgs, &g, "00000003 00000004 00000005 00000006");

    uint8_t xyz[3] = {'x', 'y', 'z'};
    PutDataArgs p = {3, CT_BINARY, -3, 3, xyz};
    // cursor; C type; indicator (sign-extended); counted bytes
    expect_layout(xdr_PutDataArgs, &p, "00000003 0000000e fffffffd 00000003 78797a00");

    ParamDesc d = {-9, CT_WCHAR, 10, 2, 1};
    ExecuteDescribeArgs e = {3, s_s, nullptr, 1, &d, 12};
    // cursor; SQL; no dataset; descriptions (SQL type, C type, size, digits, kind); rowset size
    expect_layout(xdr_ExecuteDescribeArgs, &e,
                  "00000003 00000002 73000000 00000000 00000001 fffffff7 00000018 0000000a 00000002 00000001 "
                  "0000000c");

    AllocPrepareArgs ap = {2, nullptr, 3, 4};
    expect_layout(xdr_AllocPrepareArgs, &ap, "00000002 00000000 00000003 00000004");

    BatchItem item = {s_x, 0, nullptr, nullptr};
    ExecBatchArgs eb = {3, 1, &item};
    expect_layout(xdr_ExecBatchArgs, &eb, "00000003 00000001 00000002 78000000 00000000 00000000");

    SavepointArgs sv = {2, 1, s_sp};
    expect_layout(xdr_SavepointArgs, &sv, "00000002 00000001 00000003 73700000");

    Reserved14Args r14 = {2, 3, 4};
    expect_layout(xdr_Reserved14Args, &r14, "00000002 00000003 00000004");

    SetOptionArgs so = {1, 0x02000005, {OPTVAL_NUMBER, nullptr, -1}};
    expect_layout(xdr_SetOptionArgs, &so, "00000001 02000005 00000002 ffffffff");

    AttrEntry attr = {2, 3, ATTR_INT, {}};
    attr.value.i = -1;
    DescribeColAttributesResult ca = {0, 0, 1, 0, nullptr, 1, &attr};
    // result; column count; attribute count; no descriptions; one attribute (column, id, kind, value)
    expect_layout(xdr_DescribeColAttributesResult, &ca,
                  "00000000 00000000 00000001 00000000 00000001 00000002 00000003 00000001 ffffffff");
}

TEST(XdrLayout, CatalogNames)
{
    SpecialColumnsNames sc = {nullptr, s_s, s_t, 1, 2, 3};
    DDSpecialColumnsArgs a = {3, &sc};
    expect_layout(xdr_DDSpecialColumnsArgs, &a,
                  "00000003 00000001 00000000 00000002 73000000 00000002 74000000 00000001 00000002 00000003");

    StatisticsNames st = {s_c, nullptr, s_t, 1, 2};
    DDStatisticsArgs b = {3, &st};
    expect_layout(xdr_DDStatisticsArgs, &b,
                  "00000003 00000001 00000002 63000000 00000000 00000002 74000000 00000001 00000002");

    ForeignKeysNames fk = {s_a, nullptr, s_t, nullptr, s_s, s_c};
    DDForeignKeysArgs c = {3, &fk};
    expect_layout(xdr_DDForeignKeysArgs, &c,
                  "00000003 00000001 00000002 61000000 00000000 00000002 74000000 00000000 00000002 73000000 "
                  "00000002 63000000");
}

TEST(XdrLayout, XaMessages)
{
    XaOpenArgs o = {2, 1, s_i, 5, 6};
    // connection; worker-thread request; xa_info; resource manager id; flags
    expect_layout(xdr_XaOpenArgs, &o, "00000002 00000001 00000002 69000000 00000005 00000006");

    XaXidArgs x = {2, nullptr, 5, 6};
    expect_layout(xdr_XaXidArgs, &x, "00000002 00000000 00000005 00000006");

    int32_t handle = 9;
    XaCompleteArgs c = {2, &handle, 5, 6};
    expect_layout(xdr_XaCompleteArgs, &c, "00000002 00000001 00000009 00000005 00000006");

    XaCompleteResult cr = {-3, 7};
    expect_layout(xdr_XaCompleteResult, &cr, "fffffffd 00000007");

    XaRecoverArgs r = {2, 3, 5, 6};
    expect_layout(xdr_XaRecoverArgs, &r, "00000002 00000003 00000005 00000006");

    XaCloseArgs cl = {2, nullptr, 5, 6};
    expect_layout(xdr_XaCloseArgs, &cl, "00000002 00000000 00000005 00000006");
}

} // namespace
