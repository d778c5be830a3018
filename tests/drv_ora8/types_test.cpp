/* Tests of the type mapping tables, the type-information walk, the dictionary type names, the catalog
 * column types and the catalog text choice. Expectations are written out here, not derived from the
 * tables under test; the C type to external type table is checked against the rules each row keeps. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-types.h"
#include "ocisqlite/oci.h"
#include "util/ctypes.h"

namespace {

// The C type db_OraTypeToCType gives when an Oracle type has no C type, as for types 2, 11 and 58.
// Written as a signed 32-bit value it stays -9999, while a 16-bit external type shows it as 65536
// - 9999 = 55537.
constexpr int32_t NONE = -9999;
constexpr uint16_t EXT_NONE = 55537; /* -9999 in 16 bits */
// Target value of the rows that apply when the caller names no Oracle type. It is matched like
// every other target, so asking for a real type never falls back to these rows.
constexpr int16_t ANY = -999;

/* ---- C type to external type ---- */

/* What every row of the table must satisfy, checked row by row rather than retyped. */
TEST(CTypeToExtType, EveryRowKeepsTheTableRules)
{
    // Keys already met, as pairs of C type and target. It serves twice: a failed insert reveals a
    // duplicate row during the loop, and the finished set shows afterwards whether a C type lacks
    // its row for ANY.
    std::set<std::pair<int32_t, int16_t>> seen;
    for (const CTypeExtTypeRow &r : CTypeToExtTypeTable) {
        const std::string where = std::to_string(r.ctype) + "/" + std::to_string(r.target);
        /* each C type and target once, so the first match is the only one */
        EXPECT_TRUE(seen.insert({r.ctype, r.target}).second) << where;
        EXPECT_TRUE(r.ctype >= int32_t{CT_CHAR} && r.ctype <= int32_t{CT_WVARCHAR32}) << where;
        EXPECT_LE(r.interm, 1u) << where;
        /* a row naming a target is a LOB bound as that LOB, through an intermediate buffer */
        if (r.target != ANY) {
            EXPECT_TRUE(r.target == SQLT_CLOB || r.target == SQLT_BLOB) << where;
            // The cast is needed because targets are signed 16-bit values, so that ANY can be
            // negative, while external types are unsigned.
            EXPECT_EQ(r.ext_type, static_cast<uint16_t>(r.target)) << where;
            EXPECT_EQ(r.interm, 1u) << where;
            EXPECT_TRUE(ctype_HasBuffer(static_cast<uint32_t>(r.ctype))) << where;
        }
        /* only the time type and the one-byte-counted types cannot be bound; they carry no flag */
        const bool unbound = r.ctype == CT_TIME || r.ctype == CT_VARCHAR8 || r.ctype == CT_VARBINARY8;
        // Comparing the two conditions for equality checks both directions: a type listed here
        // must have no external type, and a type not listed here must have one.
        EXPECT_EQ(r.ext_type == EXT_NONE, unbound) << where;
        if (unbound) {
            EXPECT_EQ(r.interm, 0u) << where;
        }
        /* the lookup answers the row itself */
        uint32_t flag = 77;
        // The flag starts at 77, a value no row holds, so a lookup that returns the right type but
        // forgets to write the flag fails on the next check.
        EXPECT_EQ(db_CTypeToExtType(r.ctype, r.target, &flag), r.ext_type) << where;
        EXPECT_EQ(flag, r.interm) << where;
    }
    /* every C type is listed with the target "any" */
    for (int32_t ct = CT_CHAR; ct <= int32_t{CT_WVARCHAR32}; ct++)
        EXPECT_TRUE(seen.count({ct, ANY})) << ct;
}

/* The UTF-16 C types bind as their single-byte counterparts, target by target. */
TEST(CTypeToExtType, WideTypesBindAsTheirNarrowCounterparts)
{
    const struct { int32_t wide, narrow; } pairs[] = {
        {CT_WCHAR, CT_CHAR}, {CT_WSTRING, CT_STRING}, {CT_WVARCHAR32, CT_VARCHAR32}, {CT_LONGWCHAR, CT_LONGCHAR}};
    for (const auto &p : pairs) {
        for (int16_t target : {ANY, static_cast<int16_t>(SQLT_CLOB), static_cast<int16_t>(SQLT_BLOB)}) {
            uint32_t wflag = 77, nflag = 77;
            // Combinations without a row count as well. LONGCHAR with a BLOB target has none, so
            // the wide type must also answer EXT_NONE with flag 0 there rather than find a row of
            // its own.
            EXPECT_EQ(db_CTypeToExtType(p.wide, target, &wflag), db_CTypeToExtType(p.narrow, target, &nflag))
                << p.wide << "/" << target;
            EXPECT_EQ(wflag, nflag) << p.wide << "/" << target;
        }
    }
}

TEST(CTypeToExtType, TheTargetMustMatchExactly)
{
    // Each case holds the C type, the target asked for, the external type expected and the
    // intermediate-buffer flag expected. C type 15 shows why the target matters: 112 gives 112
    // through a buffer, ANY gives 96 without one, and 113 gives no type at all.
    const struct { int32_t ctype; int16_t target; uint16_t ext; uint32_t flag; } cases[] = {
        /* the LOB targets, and "any" for the same C types */
        {15, 112, 112, 1}, {15, ANY, 96, 0}, {16, 113, 113, 1}, {16, ANY, 24, 1}, {26, 112, 112, 1},
        {26, ANY, 96, 0},
        /* no external type: the time type and the one-byte-counted types */
        {12, ANY, EXT_NONE, 0}, {18, ANY, EXT_NONE, 0}, {21, ANY, EXT_NONE, 0},
        /* a real Oracle type finds only rows naming it */
        {15, 113, EXT_NONE, 0}, {15, 1, EXT_NONE, 0}, {1, 112, EXT_NONE, 0}, {16, 112, EXT_NONE, 0},
        {26, 113, EXT_NONE, 0},
        /* C types outside the table */
        {0, ANY, EXT_NONE, 0}, {28, ANY, EXT_NONE, 0}, {-1, ANY, EXT_NONE, 0},
    };
    for (const auto &c : cases) {
        // Preset to neither 0 nor 1, so the cases that find no row also prove that the flag is
        // cleared to 0 and not left as the caller had it.
        uint32_t flag = 77;
        EXPECT_EQ(db_CTypeToExtType(c.ctype, c.target, &flag), c.ext) << c.ctype << "/" << c.target;
        EXPECT_EQ(flag, c.flag) << c.ctype << "/" << c.target;
    }
    EXPECT_EQ(db_CTypeToExtType(16, ANY, nullptr), 24); /* the flag is optional */
    // Ties the constant that callers compare against to the value written out in this test, so
    // changing one without the other is noticed.
    EXPECT_EQ(DB_EXTTYPE_NONE, EXT_NONE);
}

/* ---- Oracle type to C type ---- */

TEST(OraTypeToCType, NarrowAndWideTables)
{
    // The define type comes from the Oracle type alone, while the C type and its flag depend on
    // the client's character width. Oracle type 1 is defined as 9 for both clients, but gives C
    // type 19 with flag 0 to a narrow client and 27 with flag 1 to a Unicode one. Type 2 gives
    // NONE, yet still has a define type.
    const struct { uint16_t ora, def; int32_t narrow; uint32_t nflag; int32_t wide; uint32_t wflag; } cases[] = {
        {1, 9, 19, 0, 27, 1},       {2, 2, NONE, 0, NONE, 0},   {8, 8, 15, 1, 26, 1},
        {11, 11, NONE, 0, NONE, 0}, {12, 12, 13, 1, 13, 1},     {23, 15, 22, 0, 22, 0},
        {24, 24, 16, 1, 16, 1},     {96, 96, 1, 0, 24, 1},      {105, 96, 1, 0, 24, 1},
        {108, 108, NONE, 0, NONE, 0}, {110, 110, NONE, 0, NONE, 0}, {112, 112, 15, 1, 26, 1},
        {113, 113, 16, 1, 16, 1},   {102, 116, 14, 0, 14, 0},   {116, 116, 14, 0, 14, 0},
        {104, 97, 17, 0, 17, 0},    {187, 187, 13, 1, 13, 1},   {100, 21, 9, 0, 9, 0},
        {101, 22, 10, 0, 10, 0},
        /* types in neither table keep their own code as define type */
        {58, 58, NONE, 0, NONE, 0}, {0, 0, NONE, 0, NONE, 0},   {65535, 65535, NONE, 0, NONE, 0},
    };
    for (const auto &c : cases) {
        // Both widths run over the same case, so the define type is proved equal for the two
        // tables without being listed twice.
        for (uint32_t unicode = 0; unicode <= 1; unicode++) {
            int32_t ctype = 0;
            uint16_t def = 0;
            uint32_t flag = 77;
            db_OraTypeToCType(unicode, c.ora, &ctype, &def, &flag);
            EXPECT_EQ(ctype, unicode ? c.wide : c.narrow) << c.ora << " unicode " << unicode;
            EXPECT_EQ(def, c.def) << c.ora << " unicode " << unicode;
            EXPECT_EQ(flag, unicode ? c.wflag : c.nflag) << c.ora << " unicode " << unicode;
        }
    }
    // The cases above name 19 listed types before the three unknown ones. A row added to either
    // table therefore fails here until a case is written for it.
    EXPECT_EQ(sizeof OraTypeMapNarrow / sizeof OraTypeMapNarrow[0], 19u);
    EXPECT_EQ(sizeof OraTypeMapWide / sizeof OraTypeMapWide[0], 19u);
    int32_t ctype = 0;
    db_OraTypeToCType(0, 1, &ctype, nullptr, nullptr); /* outs are optional */
    EXPECT_EQ(ctype, 19);
}

TEST(SQLCTypeToCType, EveryRowAndTheDefault)
{
    // The input is the ODBC C type code, the result the internal C type. Several codes may share
    // one result: 9, 10 and 11 all give 13, and -26 and -6 both give 3.
    const struct { int32_t sql_ctype, ctype; } cases[] = {
        {-7, 2},  {-26, 3}, {-6, 3},  {-28, 6}, {-15, 4}, {5, 4},   {-17, 7}, {-16, 5}, {4, 5},
        {-18, 8}, {7, 9},   {8, 10},  {9, 13},  {10, 13}, {11, 13}, {-2, 14}, {1, 1},
        /* not listed: fixed text */
        {-5, 1},  {-25, 1}, {0, 1},   {99, 1},  {-8, 1},
    };
    // The lookup has no failure value, so a caller cannot tell a listed 1 from the default. The
    // 64-bit integer codes -5 and -25 and the wide character code -8 arrive at fixed text this
    // way.
    for (const auto &c : cases)
        EXPECT_EQ(db_SQLCTypeToCType(c.sql_ctype), c.ctype) << c.sql_ctype;
}

/* The no-op touches neither what it is given nor anything else, and takes none. */
TEST(TypesNop, LeavesItsArgumentAlone)
{
    ColumnDesc desc = {};
    desc.sql_type = SQL_VARCHAR;
    desc.column_size = 7;
    ColumnDesc before = desc;
    DB_Types_Nop(&desc);
    // Comparing the whole structure covers the fields the test never set as well as the two it
    // did.
    EXPECT_EQ(memcmp(&desc, &before, sizeof desc), 0);
    DB_Types_Nop(nullptr);
}

/* ---- type information ---- */

constexpr int16_t N = -100; /* NULL number */

// Expected values that differ between rows. Columns holding the same value in all 24 rows are left
// out and checked as constants in GoldenRows, and the local type name is compared with name
// because the two must agree.
struct GoldenTypeRow {
    const char *name;
    int16_t type;
    int32_t size;
    const char *prefix, *suffix, *params;
    // Filled from the table's case_sensitive, searchable, unsigned_attribute, minimum_scale,
    // maximum_scale, sql_data_type and sql_datetime_sub, in that order. N stands for a NULL number
    // here, which differs from 0: NUMBER(10) has unsigned 0, while CHAR has it NULL.
    int16_t cases, searchable, uns, mins, maxs, sqltype, sub;
    int32_t radix;
};

/* The type-information rows as clients receive them (nullptr: a NULL text). */
const GoldenTypeRow golden_rows[24] = {
    {"NUMBER(10)", 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, N, N, 4, N, 10},
    {"CHAR", 1, 2000, "'", "'", "length", 1, 3, N, N, N, 1, N, N},
    {"CHAR", -8, 2000, "'", "'", "length", 1, 3, N, N, N, -8, N, N},
    {"VARCHAR2", 12, 4000, "'", "'", "length", 1, 3, N, N, N, 12, N, N},
    {"VARCHAR2", -9, 4000, "'", "'", "length", 1, 3, N, N, N, -9, N, N},
    {"CLOB", -1, 2147483647, "'", "'", nullptr, 1, 0, N, N, N, -1, N, N},
    {"CLOB", -10, 2147483647, "'", "'", nullptr, 1, 0, N, N, N, -10, N, N},
    {"LONG", -1, 2147483647, "'", "'", nullptr, 1, 0, N, N, N, -1, N, N},
    {"LONG", -10, 2147483647, "'", "'", nullptr, 1, 0, N, N, N, -10, N, N},
    {"NUMBER", 3, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, -84, 127, 3, N, 10},
    {"RAW", -3, 255, "0x", nullptr, "length", 0, 0, N, N, N, -3, N, N},
    {"DATE", 11, 19, nullptr, nullptr, nullptr, 0, 2, N, 0, 0, 9, 3, N},
    {"DATE", 93, 19, nullptr, nullptr, nullptr, 0, 2, N, 0, 0, 9, 3, N},
    {"LONG RAW", -4, 2147483647, "0x", nullptr, nullptr, 0, 0, N, N, N, -4, N, N},
    {"BLOB", -4, 2147483647, "0x", nullptr, nullptr, 0, 0, N, N, N, -4, N, N},
    {"FLOAT", 8, 15, nullptr, nullptr, nullptr, 0, 3, 0, N, N, 8, N, 10},
    {"FLOAT", 6, 15, nullptr, nullptr, nullptr, 0, 3, 0, N, N, 6, N, 10},
    {"TIMESTAMP", 11, 29, nullptr, nullptr, nullptr, 0, 2, N, 0, 0, 9, 3, N},
    {"TIMESTAMP", 93, 29, nullptr, nullptr, nullptr, 0, 2, N, 0, 0, 9, 3, N},
    {"NCHAR", -8, 1000, "N'", "'", "length", 1, 3, N, N, N, -8, N, N},
    {"NVARCHAR2", -9, 2000, "N'", "'", "length", 1, 3, N, N, N, -9, N, N},
    {"NCLOB", -10, 2147483647, "N'", "'", nullptr, 1, 0, N, N, N, -10, N, N},
    {"BINARY_FLOAT", 7, 7, nullptr, nullptr, nullptr, 0, 3, 0, N, N, 7, N, 10},
    {"BINARY_DOUBLE", 8, 15, nullptr, nullptr, nullptr, 0, 3, 0, N, N, 8, N, 10},
};

void expect_text(const char *got, const char *want, const std::string &where)
{
    // A wanted NULL is checked as a pointer, so an empty string does not pass for it. Clients can
    // tell the two apart, so the table has to keep them distinct.
    if (!want)
        EXPECT_EQ(got, nullptr) << where;
    else
        EXPECT_STREQ(got, want) << where;
}

TEST(TypeInfoTable, GoldenRows)
{
    // This has to be an ASSERT: the loop below indexes both arrays up to 23, and a shorter table
    // would otherwise be read past its end.
    ASSERT_EQ(sizeof TypeInfoTable / sizeof TypeInfoTable[0], 24u);
    for (int i = 0; i < 24; i++) {
        const TypeInfoRow &r = TypeInfoTable[i];
        const GoldenTypeRow &g = golden_rows[i];
        std::string at = "row " + std::to_string(i);
        expect_text(r.type_name, g.name, at);
        EXPECT_EQ(r.data_type, g.type) << at;
        EXPECT_EQ(r.column_size, g.size) << at;
        expect_text(r.literal_prefix, g.prefix, at);
        expect_text(r.literal_suffix, g.suffix, at);
        expect_text(r.create_params, g.params, at);
        // Nullable, fixed_prec_scale, auto_unique_value and interval_precision are the same in all
        // rows, hence the literals here instead of fields of the golden row.
        EXPECT_EQ(r.nullable, 1) << at;
        EXPECT_EQ(r.case_sensitive, g.cases) << at;
        EXPECT_EQ(r.searchable, g.searchable) << at;
        EXPECT_EQ(r.unsigned_attribute, g.uns) << at;
        EXPECT_EQ(r.fixed_prec_scale, 0) << at;
        EXPECT_EQ(r.auto_unique_value, N) << at;
        expect_text(r.local_type_name, g.name, at);
        EXPECT_EQ(r.minimum_scale, g.mins) << at;
        EXPECT_EQ(r.maximum_scale, g.maxs) << at;
        // For the date and timestamp rows this differs from data_type: 11 and 93 both report the
        // general datetime type 9, with subcode 3 telling which datetime it is. In the other rows
        // it repeats data_type and the subcode is NULL.
        EXPECT_EQ(r.sql_data_type, g.sqltype) << at;
        EXPECT_EQ(r.sql_datetime_sub, g.sub) << at;
        EXPECT_EQ(r.num_prec_radix, g.radix) << at;
        EXPECT_EQ(r.interval_precision, N) << at;
    }
}

// The four settings that decide which rows a walk gives and in what order, named so that the cases
// below need not pass bare numbers in a row. odbc_ver takes 2 or 3 here, the others 0 or 1.
struct WalkSwitches {
    uint32_t odbc_ver, unicode, jet, narrow_rows;
};

/* Every row a walk gives, as row numbers of the table; stops at 30 rows so a looping walk fails. */
std::vector<int> walk(int16_t sql_type, WalkSwitches s)
{
    std::vector<int> rows;
    // A walk must begin at position 0. DB_TypeInfoNext keeps all its progress in this variable, so
    // the same type and switches have to be passed on each call until it answers NULL.
    uint32_t iter = 0;
    while (rows.size() < 30) {
        const TypeInfoRow *r = DB_TypeInfoNext(&iter, sql_type, s.odbc_ver, s.unicode, s.jet, s.narrow_rows);
        if (!r)
            break;
        // Subtracting works only because the walk returns pointers into TypeInfoTable itself; a
        // copied row would give a meaningless number.
        rows.push_back(static_cast<int>(r - TypeInfoTable));
    }
    return rows;
}

using Rows = std::vector<int>;

TEST(TypeInfoNext, OneTypeRequests)
{
    // The names tell the client's width and whether narrow rows are allowed. The two without
    // narrow rows differ only in jet, which separates the effect of that switch from the effect of
    // the width.
    const WalkSwitches narrow{2, 0, 0, 1}, narrow3{3, 0, 0, 1}, jet{2, 0, 1, 1}, wide_no_narrow{3, 1, 0, 0},
        wide_no_narrow_jet{3, 1, 1, 0}, wide{3, 1, 0, 1};
    // The lists are compared in order, and that order is not the table's: type 8 gives
    // BINARY_DOUBLE (23) before FLOAT (15). Type 4 is answered only with jet on. A Unicode client
    // without narrow rows gets nothing for 1, 12 and -1, even with jet. Types 11 and 93 are
    // answered under either ODBC version.
    const struct { int16_t type; WalkSwitches s; Rows rows; } cases[] = {
        {1, narrow, {1}},       {1, wide, {1}},        {1, wide_no_narrow, {}}, {1, wide_no_narrow_jet, {}},
        {3, narrow, {9}},       {3, wide_no_narrow, {9}},
        {4, narrow, {}},        {4, jet, {0}},         {4, wide_no_narrow_jet, {0}},
        {6, narrow, {16}},      {7, narrow, {22}},     {8, narrow, {23, 15}},   {8, jet, {23, 15}},
        {11, narrow, {17, 11}}, {11, narrow3, {17, 11}},
        {12, narrow, {3}},      {12, wide, {3}},       {12, wide_no_narrow, {}},
        {93, narrow, {18, 12}}, {93, narrow3, {18, 12}},
        {-10, narrow, {6, 21, 8}}, {-10, wide_no_narrow, {6, 21, 8}},
        {-9, narrow, {4, 20}},  {-8, narrow, {2, 19}}, {-4, narrow, {14, 13}},  {-3, narrow, {10}},
        {-1, narrow, {5, 7}},   {-1, wide, {5, 7}},    {-1, wide_no_narrow, {}},
        /* types the table does not have */
        {2, narrow, {}},        {9, narrow, {}},       {-2, narrow, {}},        {-5, jet, {}},
        {-6, narrow, {}},       {-7, narrow, {}},      {5, narrow, {}},
    };
    for (const auto &c : cases) {
        WalkSwitches s = c.s;
        EXPECT_EQ(walk(c.type, s), c.rows) << "type " << c.type << " odbc " << s.odbc_ver << " unicode "
                                           << s.unicode << " jet " << s.jet << " narrow " << s.narrow_rows;
    }
}

TEST(TypeInfoNext, AllTypesWalks)
{
    // The ODBC version moves VARCHAR2 (row 3, type 12) as well as choosing the date rows. Version
    // 2 reports dates as 11, so they come before it: 17, 11, 3. Version 3 reports them as 93, so
    // they come after it: 3, 18, 12. Without narrow rows the Unicode walk shrinks from 22 rows to
    // 18 by losing 5, 7, 1 and 3; unlike in one-type requests, jet brings them back.
    const struct { WalkSwitches s; Rows rows; } cases[] = {
        /* narrow ODBC 2 client: 15 rows ending with TIMESTAMP (11), DATE (11), VARCHAR2 (12) */
        {{2, 0, 0, 1}, {14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 17, 11, 3}},
        {{2, 0, 0, 0}, {14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 17, 11, 3}},
        {{2, 0, 1, 0}, {14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 17, 11, 3}},
        {{3, 0, 0, 1}, {14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 3, 18, 12}},
        /* Unicode client: the wide rows first */
        {{3, 1, 0, 1}, {6, 21, 8, 4, 20, 2, 19, 14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 3, 18, 12}},
        {{2, 1, 0, 1}, {6, 21, 8, 4, 20, 2, 19, 14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 17, 11, 3}},
        {{3, 1, 1, 0}, {6, 21, 8, 4, 20, 2, 19, 14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15, 3, 18, 12}},
        /* Unicode client without jet and without narrow rows: no narrow character rows */
        {{3, 1, 0, 0}, {6, 21, 8, 4, 20, 2, 19, 14, 13, 10, 9, 0, 16, 22, 23, 15, 18, 12}},
        {{2, 1, 0, 0}, {6, 21, 8, 4, 20, 2, 19, 14, 13, 10, 9, 0, 16, 22, 23, 15, 17, 11}},
    };
    for (const auto &c : cases) {
        WalkSwitches s = c.s;
        // SQL type 0 asks for all types, so the walk follows its combined order instead of the
        // list of a single type.
        Rows got = walk(0, s);
        EXPECT_EQ(got, c.rows) << "odbc " << s.odbc_ver << " unicode " << s.unicode << " jet " << s.jet
                               << " narrow " << s.narrow_rows;
        // Starting at 1 compares each row with the one before it, and an empty walk skips the
        // loop. Equal neighbours are allowed, since several rows share a type, such as 14 and 13
        // with -4.
        for (size_t i = 1; i < got.size(); i++) /* ascending DATA_TYPE */
            EXPECT_LE(TypeInfoTable[got[i - 1]].data_type, TypeInfoTable[got[i]].data_type) << i;
    }
}

TEST(TypeInfoNext, IteratorStopsAtTheEndAndCanBeRestarted)
{
    uint32_t iter = 0;
    EXPECT_EQ(DB_TypeInfoNext(&iter, 8, 2, 0, 0, 1), &TypeInfoTable[23]);
    EXPECT_EQ(DB_TypeInfoNext(&iter, 8, 2, 0, 0, 1), &TypeInfoTable[15]);
    // The iterator counts the rows handed out, two for type 8, and is not advanced by the call
    // that finds the end.
    EXPECT_EQ(iter, 2u);
    for (int i = 0; i < 3; i++) /* a fetch after the last row gives nothing, again and again */
        EXPECT_EQ(DB_TypeInfoNext(&iter, 8, 2, 0, 0, 1), nullptr);
    // Still 2 after three more calls: if the end moved the position on, repeated fetches could
    // carry it to a value that means something else.
    EXPECT_EQ(iter, 2u);
    // Setting the position to 0 is the whole restart; nothing else remembers the earlier walk.
    iter = 0;
    EXPECT_EQ(DB_TypeInfoNext(&iter, 8, 2, 0, 0, 1), &TypeInfoTable[23]);
    iter = 0xFFFFFFFFu; /* a position far past any walk */
    EXPECT_EQ(DB_TypeInfoNext(&iter, 0, 3, 1, 1, 1), nullptr);
    // A missing iterator ends the walk at once, although these switches would give rows from
    // position 0.
    EXPECT_EQ(DB_TypeInfoNext(nullptr, 0, 3, 1, 1, 1), nullptr);
}

/* ---- dictionary type names ---- */

struct NameCase {
    const char *name;
    // Starting values of the size and length arguments, which are both input and output. For
    // NUMBER the size is the precision on entry; for names whose sizes are kept, the same values
    // must come back.
    uint32_t size_in, len_in;
    // The scale on entry. It is passed by pointer but has to come back unchanged, so there is no
    // separate expected value.
    int16_t digits_in;
    uint32_t odbc_ver, jet, unicode;
    int16_t type;
    uint32_t size, len;
    int16_t data_type, sub;
};

// Size and length expected for LONG and LONG RAW, which is 2147483647 - 4. The type-information
// rows report the full 2147483647 for the same two types.
constexpr uint32_t LONGSZ = 2147483643u;

TEST(TypeNameToSQLType, Names)
{
    // Unicode turns 1 into -8, 12 into -9 and -1 into -10 and leaves binary and date types alone.
    // A TIMESTAMP's size comes from the number in its name, not from the digits argument: plain
    // TIMESTAMP with digits 6 stays 19, while (6) gives 20 + 6 = 26. Zero, empty and non-numeric
    // parentheses give 19, and an oversized number is capped at 1000000, hence 1000020.
    const NameCase cases[] = {
        /* name           size len dig odbc jet uni   type size  len  SQL data type, sub */
        {"VARCHAR2", 30, 30, 0, 3, 0, 0, 12, 30, 30, 12, -1},
        {"VARCHAR2", 30, 30, 0, 3, 0, 1, -9, 30, 30, -9, -1},
        {"NVARCHAR2", 20, 40, 0, 3, 0, 0, 12, 20, 40, 12, -1},
        {"NVARCHAR2", 20, 40, 0, 3, 1, 1, -9, 20, 40, -9, -1},
        {"CHAR", 10, 10, 0, 2, 0, 0, 1, 10, 10, 1, -1},
        {"CHAR", 10, 10, 0, 2, 0, 1, -8, 10, 10, -8, -1},
        {"DATE", 7, 7, 0, 3, 0, 0, 93, 19, 16, 9, 3},
        {"DATE", 7, 7, 0, 2, 0, 0, 11, 19, 16, 9, 3},
        {"DATE", 7, 7, 0, 3, 1, 1, 93, 19, 16, 9, 3},
        {"LONG", 0, 0, 0, 3, 0, 0, -1, LONGSZ, LONGSZ, -1, -1},
        {"LONG", 0, 0, 0, 3, 0, 1, -10, LONGSZ, LONGSZ, -10, -1},
        {"LONG RAW", 0, 0, 0, 3, 0, 0, -4, LONGSZ, LONGSZ, -4, -1},
        {"LONG RAW", 0, 0, 0, 3, 0, 1, -4, LONGSZ, LONGSZ, -4, -1},
        {"RAW", 16, 16, 0, 3, 0, 0, -3, 16, 16, -3, -1},
        {"ROWID", 18, 18, 0, 3, 0, 0, 1, 18, 18, 1, -1},
        {"ROWID", 18, 18, 0, 3, 0, 1, -8, 18, 18, -8, -1},
        {"BLOB", 4000, 4000, 0, 3, 0, 0, -4, 4000, 4000, -4, -1},
        {"CLOB", 4000, 4000, 0, 3, 0, 0, -1, 4000, 4000, -1, -1},
        {"CLOB", 4000, 4000, 0, 3, 0, 1, -10, 4000, 4000, -10, -1},
        {"MLSLABEL", 255, 255, 0, 3, 0, 0, 1, 255, 255, 1, -1},
        /* TIMESTAMP anywhere in the name; its fraction precision widens the size */
        {"TIMESTAMP", 11, 11, 6, 3, 0, 0, 93, 19, 16, 9, 3},
        {"TIMESTAMP(6)", 11, 11, 6, 3, 0, 0, 93, 26, 16, 9, 3},
        {"TIMESTAMP(6)", 11, 11, 6, 2, 0, 0, 11, 26, 16, 9, 3},
        {"TIMESTAMP(6) WITH TIME ZONE", 13, 13, 6, 3, 0, 0, 93, 26, 16, 9, 3},
        {"TIMESTAMP(9) WITH LOCAL TIME ZONE", 11, 11, 9, 3, 0, 0, 93, 29, 16, 9, 3},
        {"TIMESTAMP(0)", 7, 7, 0, 3, 0, 0, 93, 19, 16, 9, 3},
        {"TIMESTAMP()", 7, 7, 0, 3, 0, 0, 93, 19, 16, 9, 3},
        {"TIMESTAMP(X)", 7, 7, 0, 3, 0, 0, 93, 19, 16, 9, 3},
        {"TIMESTAMP(99999999999999999999)", 7, 7, 0, 3, 0, 0, 93, 1000020, 16, 9, 3},
        {"BINARY_FLOAT", 4, 4, 0, 3, 0, 0, 7, 7, 4, 7, -1},
        {"BINARY_DOUBLE", 8, 8, 0, 3, 0, 0, 8, 15, 8, 8, -1},
        /* names not in the list: fixed text, sizes kept; names compare with their case */
        {"NCHAR", 10, 20, 0, 3, 0, 0, 1, 10, 20, 1, -1},
        {"NCHAR", 10, 20, 0, 3, 0, 1, -8, 10, 20, -8, -1},
        {"NCLOB", 4000, 4000, 0, 3, 0, 0, 1, 4000, 4000, 1, -1},
        {"INTERVAL DAY(2) TO SECOND(6)", 11, 11, 6, 3, 0, 0, 1, 11, 11, 1, -1},
        {"number", 10, 22, 0, 3, 0, 0, 1, 10, 22, 1, -1},
        {"VARCHAR", 10, 10, 0, 3, 0, 0, 1, 10, 10, 1, -1},
        {"", 10, 10, 0, 3, 0, 0, 1, 10, 10, 1, -1},
    };
    for (const NameCase &c : cases) {
        // Zero is not an expected result for any of the three outputs, so each check also proves
        // that the output was written.
        int16_t type = 0, data_type = 0, sub = 0, digits = c.digits_in;
        uint32_t size = c.size_in, len = c.len_in;
        DB_TypeNameToSQLType(&type, static_cast<uint16_t>(std::strlen(c.name)), c.name, &size, &len, &digits,
                             &data_type, &sub, c.odbc_ver, c.jet, c.unicode);
        std::string at = std::string(c.name) + " odbc " + std::to_string(c.odbc_ver) + " jet " +
                         std::to_string(c.jet) + " unicode " + std::to_string(c.unicode);
        EXPECT_EQ(type, c.type) << at;
        EXPECT_EQ(size, c.size) << at;
        EXPECT_EQ(len, c.len) << at;
        // The mapping may read the scale but not replace it, even where the name carries a
        // fraction precision of its own.
        EXPECT_EQ(digits, c.digits_in) << at;
        EXPECT_EQ(data_type, c.data_type) << at;
        EXPECT_EQ(sub, c.sub) << at;
    }
}

// Precision, scale and jet together pick the type. With scale 0, up to 2 digits give -6, up to 4
// give 5 and up to 10 give 4, with jet or without. Beyond that, or with another scale, the result
// is 3, or 8 when jet is on.
TEST(TypeNameToSQLType, NumberAndFloatByPrecisionScaleAndJet)
{
    // A precision of 0 means none was declared, so size and length both become 38, while a
    // declared DECIMAL keeps length 22. FLOAT of 126 bits gives 126 * 315653 = 39772278, shifted
    // right by 20 is 37, plus 1 is 38 digits, and the length adds 2 for 40. The factor over 2^20
    // is close to log10(2). For 4000000000 bits the product is about 1.26e15, so it needs 64-bit
    // arithmetic.
    const NameCase cases[] = {
        /* unconstrained NUMBER (and COUNT(*)): precision 0, scale 0 */
        {"NUMBER", 0, 22, 0, 3, 0, 0, 3, 38, 38, 3, -1},
        {"NUMBER", 0, 22, 0, 3, 1, 0, 8, 15, 8, 8, -1},
        /* scale 0 by precision */
        {"NUMBER", 1, 22, 0, 3, 0, 0, -6, 1, 1, -6, -1},
        {"NUMBER", 2, 22, 0, 3, 1, 0, -6, 2, 1, -6, -1},
        {"NUMBER", 3, 22, 0, 3, 0, 0, 5, 3, 2, 5, -1},
        {"NUMBER", 4, 22, 0, 3, 1, 0, 5, 4, 2, 5, -1},
        {"NUMBER", 5, 22, 0, 3, 0, 0, 4, 5, 4, 4, -1},
        {"NUMBER", 10, 22, 0, 3, 0, 0, 4, 10, 4, 4, -1}, /* INTEGER here, DECIMAL in a fetched column */
        {"NUMBER", 10, 22, 0, 3, 1, 0, 4, 10, 4, 4, -1},
        {"NUMBER", 11, 22, 0, 3, 0, 0, 3, 11, 22, 3, -1},
        {"NUMBER", 11, 22, 0, 3, 1, 0, 8, 15, 8, 8, -1},
        {"NUMBER", 38, 22, 0, 3, 0, 0, 3, 38, 22, 3, -1},
        {"NUMBER", 38, 22, 0, 3, 1, 0, 8, 15, 8, 8, -1},
        /* a scale other than 0, negative ones included */
        {"NUMBER", 10, 22, 2, 3, 0, 0, 3, 10, 22, 3, -1},
        {"NUMBER", 10, 22, 2, 3, 1, 0, 8, 15, 8, 8, -1},
        {"NUMBER", 5, 22, -2, 3, 0, 0, 3, 5, 22, 3, -1},
        {"NUMBER", 2, 22, 1, 3, 0, 1, 3, 2, 22, 3, -1}, /* Unicode changes no number type */
        /* FLOAT: binary precision; from 51 bits on a text of d = ((p * 315653) >> 20) + 1 digits */
        {"FLOAT", 49, 22, 0, 3, 0, 0, 8, 15, 8, 8, -1},
        {"FLOAT", 50, 22, 0, 3, 0, 0, 8, 15, 8, 8, -1},
        {"FLOAT", 51, 22, 0, 3, 0, 0, 12, 16, 18, 12, -1},
        {"FLOAT", 126, 22, 0, 3, 0, 0, 12, 38, 40, 12, -1},
        {"FLOAT", 126, 22, 0, 3, 1, 0, 8, 15, 8, 8, -1},
        {"FLOAT", 126, 22, 0, 3, 0, 1, -9, 38, 40, -9, -1},
        {"FLOAT", 4000000000u, 22, 0, 3, 0, 0, 12, 1204120636, 1204120638, 12, -1}, /* no 32-bit wrap */
    };
    for (const NameCase &c : cases) {
        // The scale goes in through digits, and the case text below prints it with the precision,
        // because the name alone does not identify a case.
        int16_t type = 0, data_type = 0, sub = 0, digits = c.digits_in;
        uint32_t size = c.size_in, len = c.len_in;
        DB_TypeNameToSQLType(&type, static_cast<uint16_t>(std::strlen(c.name)), c.name, &size, &len, &digits,
                             &data_type, &sub, c.odbc_ver, c.jet, c.unicode);
        std::string at = std::string(c.name) + "(" + std::to_string(c.size_in) + "," +
                         std::to_string(c.digits_in) + ") jet " + std::to_string(c.jet) + " unicode " +
                         std::to_string(c.unicode);
        EXPECT_EQ(type, c.type) << at;
        EXPECT_EQ(size, c.size) << at;
        EXPECT_EQ(len, c.len) << at;
        EXPECT_EQ(digits, c.digits_in) << at;
        EXPECT_EQ(data_type, c.data_type) << at;
        EXPECT_EQ(sub, c.sub) << at;
    }
}

// Names arrive as a pointer and a length. The mapping must compare the given length with that of
// the listed name, so a prefix such as VARCHAR is not taken for VARCHAR2, and DATEX cut to 4 bytes
// is DATE.
TEST(TypeNameToSQLType, LengthDecidesAndTheNameNeedsNoNul)
{
    struct { const char *bytes; uint16_t len; int16_t type; } cases[] = {
        {"LONG RAW", 4, -1},    /* only "LONG" is given */
        {"LONG RAW", 8, -4},
        {"VARCHAR2", 7, 1},     /* "VARCHAR" */
        {"CHARACTER", 4, 1},
        {"DATEX", 4, 93},
        {"TIMESTAMP(6)", 9, 93},
        {"TIMESTAMP(6)", 8, 1}, /* "TIMESTAM" */
    };
    for (const auto &c : cases) {
        /* a heap copy of exactly len bytes: reading past it would be caught */
        std::vector<char> buf(c.bytes, c.bytes + c.len);
        int16_t type = 0, digits = 0;
        uint32_t size = 5, len = 5;
        // The SQL data type and subcode outputs are passed as NULL here, which the mapping has to
        // accept.
        DB_TypeNameToSQLType(&type, c.len, buf.data(), &size, &len, &digits, nullptr, nullptr, 3, 0, 0);
        EXPECT_EQ(type, c.type) << std::string(c.bytes, c.len);
    }
    /* TIMESTAMP(6) cut before its "(": no fraction precision */
    std::vector<char> ts{'T', 'I', 'M', 'E', 'S', 'T', 'A', 'M', 'P', '(', '6', ')'};
    int16_t type = 0, digits = 0;
    uint32_t size = 0, len = 0;
    DB_TypeNameToSQLType(&type, 9, ts.data(), &size, &len, &digits, nullptr, nullptr, 3, 0, 0);
    // The buffer goes on with "(6)" after the 9 bytes given. A parser that ignored the length
    // would find the 6 and answer 26.
    EXPECT_EQ(size, 19u);
    /* no name at all maps as an unknown name */
    size = len = 7;
    // The last argument is 1, a Unicode client, so the unknown-name default of fixed text appears
    // as -8 instead of 1, and the size of 7 comes back as given.
    DB_TypeNameToSQLType(&type, 0, nullptr, &size, &len, &digits, nullptr, nullptr, 3, 0, 1);
    EXPECT_EQ(type, -8);
    EXPECT_EQ(size, 7u);
}

/* ---- the one table of Oracle types ---- */

/* Each row is what both lookups answer: its name finds it and gives the SQL type and sizes its rule
 * says, its code finds it and a described column of that code gets its SQL type and sizes. */
TEST(OraTypeTable, BothLookupsAnswerWhatEachRowSays)
{
    // Codes of the rows that describe a column. Two such rows with one code would leave the second
    // unreachable by a lookup that returns a single row.
    std::set<uint16_t> codes;
    for (const OraTypeRow &r : OraTypeTable) {
        // A row with neither a name nor a column rule could not be reached through either lookup,
        // so it has no place in the table.
        ASSERT_TRUE(r.name || r.col_rule != OCR_NONE);
        if (r.name) {
            const std::string at = r.name;
            const uint16_t n = static_cast<uint16_t>(std::strlen(r.name));
            // Compares addresses, not contents. A duplicate name, or another row whose
            // match-anywhere name occurs inside this one, would return a different row and fail.
            EXPECT_EQ(&r, db_OraTypeByName(r.name, n)) << at;
            int16_t type = 0, data_type = 0, sub = 0, digits = 0;
            // These inputs choose the results below. As NUMBER they mean precision 10 and scale 0,
            // which gives INTEGER; as FLOAT, 10 bits is under the limit of 51 and gives DOUBLE.
            // Size and length differ so that swapping them shows up.
            uint32_t size = 10, len = 20;
            DB_TypeNameToSQLType(&type, n, r.name, &size, &len, &digits, &data_type, &sub, 3, 0, 0);
            switch (r.name_rule) {
            case ONR_KEEP:
                EXPECT_EQ(r.name_sql_type, type) << at;
                EXPECT_EQ(10u, size) << at;
                EXPECT_EQ(20u, len) << at;
                break;
            case ONR_FIXED:
                EXPECT_EQ(r.name_sql_type, type) << at;
                EXPECT_EQ(r.name_size, size) << at;
                EXPECT_EQ(r.name_length, len) << at;
                break;
            case ONR_DATE:
                // The call above passes ODBC version 3, hence 93 here; version 2 would give 11 for
                // the same row.
                EXPECT_EQ(SQL_TYPE_TIMESTAMP, type) << at;
                EXPECT_EQ(r.name_size, size) << at;
                EXPECT_EQ(r.name_length, len) << at;
                EXPECT_EQ(SQL_DATETIME, data_type) << at;
                EXPECT_EQ(SQL_CODE_TIMESTAMP, sub) << at;
                break;
            case ONR_NUMBER: EXPECT_EQ(SQL_INTEGER, type) << at; break; /* precision 10, scale 0 */
            case ONR_FLOAT: EXPECT_EQ(SQL_DOUBLE, type) << at; break;   /* 10 bits */
            }
            // Only dates split the type into a general datetime type and a subcode; elsewhere both
            // outputs carry the same value.
            if (r.name_rule != ONR_DATE) {
                EXPECT_EQ(type, data_type) << at;
            }
            /* found inside a longer name only when the row says so */
            const std::string longer = "X " + at + "(3) Y";
            // The name is put between other text, as in "X DATE(3) Y". A row without name_anywhere
            // must then not be found, and the text matches no other row either.
            EXPECT_EQ(r.name_anywhere ? &r : nullptr,
                      db_OraTypeByName(longer.data(), static_cast<uint16_t>(longer.size())))
                << longer;
        }
        // Such a row is reached by name only. Its code is skipped before the duplicate check, so
        // it may hold a code that another row uses.
        if (r.col_rule == OCR_NONE)
            continue;
        EXPECT_TRUE(codes.insert(r.code).second) << "code " << r.code << " twice";
        EXPECT_EQ(&r, db_OraTypeByCode(r.code)) << r.code;
        // Under the other column rules the type or sizes depend on more than the row, so there is
        // nothing in the row to compare them with.
        if (r.col_rule != OCR_FIXED)
            continue;
        // Turns a size from the table into the expected number. The marker ORATYPE_DESCRIBED_SIZE
        // stands for the size the server described, which is 33 in this test; other values are
        // taken as they are.
        auto sized = [](int64_t v) { return v == ORATYPE_DESCRIBED_SIZE ? 33u : static_cast<uint32_t>(v); };
        for (uint32_t unicode : {0u, 1u}) {
            ColumnDesc cd{};
            OciColDesc od{};
            od.ora_type = r.code;
            od.size = 33;
            std::strcpy(od.name, "C");
            const std::string at = "code " + std::to_string(r.code) + " unicode " + std::to_string(unicode);
            EXPECT_EQ(RC_OK, db_ColDescToColInfo(&cd, 1, &od, 0, 0, unicode)) << at;
            // Only the SQL type has a wide variant in the row. The sizes and digits checked next
            // must be the same for both client widths.
            EXPECT_EQ(unicode ? r.col_wide_type : r.col_sql_type, cd.sql_type) << at;
            EXPECT_EQ(sized(r.column_size), cd.column_size) << at;
            EXPECT_EQ(sized(r.display_size), cd.display_size) << at;
            EXPECT_EQ(sized(r.octet_length), cd.octet_length) << at;
            EXPECT_EQ(r.decimal_digits, cd.decimal_digits) << at;
            // The conversion can leave an allocated base column name in the description, which the
            // caller has to release. The description started zeroed, so freeing is harmless when
            // no name was set.
            free(cd.base_column);
        }
    }
    /* names and codes of no row */
    EXPECT_EQ(nullptr, db_OraTypeByName("NCHAR", 5));
    // A NULL name with length 0 is accepted and finds nothing, which is what lets
    // DB_TypeNameToSQLType fall back to fixed text.
    EXPECT_EQ(nullptr, db_OraTypeByName(nullptr, 0));
    EXPECT_EQ(nullptr, db_OraTypeByCode(SQLT_RID));
    EXPECT_EQ(nullptr, db_OraTypeByCode(0));
}

/* ---- catalog result columns ---- */

class CatColSetType : public ::testing::Test {
  protected:
    // Three columns give the middle one a neighbour on each side, so a write to the wrong column
    // can be seen.
    static constexpr uint16_t COLS = 3;
    ColumnDesc cols[COLS];
    OciColDesc res[COLS];

    // Gives all columns the same number-like contents, different from most values the tests
    // expect, so a field that was changed can be told from one that was left. FixedTypes also
    // calls it directly to start each case afresh.
    void SetUp() override
    {
        std::memset(cols, 0, sizeof cols);
        std::memset(res, 0, sizeof res);
        for (int i = 0; i < COLS; i++) {
            // Labels count from 1, as the column argument of DB_CatColSetType does, so COL2 sits
            // at index 1.
            std::snprintf(cols[i].label, sizeof cols[i].label, "COL%d", i + 1);
            cols[i].ora_type = 2;
            cols[i].sql_type = 3;
            cols[i].nullable = 0x31;
            cols[i].column_size = 22;
            cols[i].decimal_digits = 4;
            cols[i].display_size = 24;
            cols[i].ctype = 19;
            cols[i].octet_length = 24;
            res[i].ora_type = 2;
            res[i].size = 22;
            res[i].ext_type = 9;
            res[i].interm_flag = 1;
        }
    }
};

TEST_F(CatColSetType, FixedTypes)
{
    // Expected column fields first, then those of the matching result description. The integer
    // types display one character more than their digits, for the sign: 10 and 11, 5 and 6. Type
    // -9 reports 8000 for the column while the result description keeps 4000.
    const struct {
        int32_t sql_type;
        int16_t ora;
        uint32_t ctype, octets, size, display;
        uint16_t res_ora, res_size, ext;
    } cases[] = {
        {-9, 1, 27, 8000, 8000, 8000, 1, 4000, 94},
        {4, 2, 5, 4, 10, 11, 2, 22, 3},
        {5, 2, 4, 2, 5, 6, 2, 22, 3},
        {12, 1, 19, 4000, 4000, 4000, 1, 4000, 9},
    };
    for (const auto &c : cases) {
        // Without this reset, fields written by the previous case could satisfy the checks of the
        // next one.
        SetUp();
        // The two arrays each come with their own count, then follow the 1-based column number and
        // the SQL type. Column 2 is therefore index 1 in both arrays.
        DB_CatColSetType(cols, COLS, res, COLS, 2, c.sql_type);
        const ColumnDesc &d = cols[1];
        EXPECT_EQ(d.sql_type, c.sql_type);
        EXPECT_EQ(d.decimal_digits, 0);
        // In ODBC, 2 means that nullability is unknown. It replaces the 0x31 set up before.
        EXPECT_EQ(d.nullable, 2u);
        EXPECT_EQ(d.ora_type, c.ora) << c.sql_type;
        EXPECT_EQ(d.ctype, c.ctype) << c.sql_type;
        EXPECT_EQ(d.octet_length, c.octets) << c.sql_type;
        EXPECT_EQ(d.column_size, c.size) << c.sql_type;
        EXPECT_EQ(d.display_size, c.display) << c.sql_type;
        EXPECT_STREQ(d.label, "COL2");
        EXPECT_EQ(res[1].ora_type, c.res_ora) << c.sql_type;
        EXPECT_EQ(res[1].size, c.res_size) << c.sql_type;
        EXPECT_EQ(res[1].ext_type, c.ext) << c.sql_type;
        EXPECT_EQ(res[1].interm_flag, 0u) << c.sql_type;
        /* the neighbours are untouched */
        EXPECT_EQ(cols[0].sql_type, 3);
        EXPECT_EQ(cols[2].sql_type, 3);
        EXPECT_EQ(res[0].ext_type, 9);
        EXPECT_EQ(res[2].ext_type, 9);
    }
}

TEST_F(CatColSetType, OtherTypesChangeOnlyTypeDigitsAndNullability)
{
    // Type 8 is not among the four types with a fixed layout, so the Oracle type, C type, sizes
    // and the result description must keep the values from SetUp.
    DB_CatColSetType(cols, COLS, res, COLS, 1, 8);
    EXPECT_EQ(cols[0].sql_type, 8);
    EXPECT_EQ(cols[0].decimal_digits, 0);
    EXPECT_EQ(cols[0].nullable, 2u);
    EXPECT_EQ(cols[0].ora_type, 2);
    EXPECT_EQ(cols[0].ctype, 19u);
    EXPECT_EQ(cols[0].octet_length, 24u);
    EXPECT_EQ(cols[0].column_size, 22u);
    EXPECT_EQ(cols[0].display_size, 24u);
    EXPECT_EQ(res[0].ext_type, 9);
    EXPECT_EQ(res[0].interm_flag, 1u);
    EXPECT_EQ(res[0].size, 22);
}

TEST_F(CatColSetType, ColumnsOutsideTheResultAreLeftAlone)
{
    ColumnDesc before[COLS];
    std::memcpy(before, cols, sizeof cols);
    // Columns count from 1, so 0 and 4 lie just outside the three. The value 65537 has 1 in its
    // low 16 bits and would reach the first column if the number were cut to 16 bits before the
    // range check.
    for (uint32_t col : {0u, 4u, 65536u + 1u, 0xFFFFFFFFu}) {
        DB_CatColSetType(cols, COLS, res, COLS, col, 5);
        EXPECT_EQ(std::memcmp(before, cols, sizeof cols), 0) << col;
    }
    // With no columns even column 1 is out of range, so neither NULL array may be read.
    DB_CatColSetType(nullptr, 0, nullptr, 0, 1, 5);
}

TEST_F(CatColSetType, MissingResultDescriptionIsNotTouched)
{
    // The two counts are checked separately. Column 3 exists and is converted, its octet length
    // going from 24 to 4000, while the third result description lies beyond the count of 2 and
    // keeps its contents even though the memory is there.
    DB_CatColSetType(cols, COLS, res, 2, 3, 12); /* only two result descriptions in use */
    EXPECT_EQ(cols[2].ctype, 19u);
    EXPECT_EQ(cols[2].octet_length, 4000u);
    EXPECT_EQ(res[2].ora_type, 2);
    EXPECT_EQ(res[2].size, 22);
    EXPECT_EQ(res[2].interm_flag, 1u);
    // A NULL result array with count 0 does not stop the column itself from being set up, so its C
    // type changes from 19 to 27.
    DB_CatColSetType(cols, COLS, nullptr, 0, 1, -9);
    EXPECT_EQ(cols[0].ctype, 27u);
}

/* ---- catalog text choice ---- */

TEST(CatQuerySelect, ViewTextOnlyWithoutSynonymsAndWithCatalogViewsOne)
{
    const char *dict = "dictionary", *views = "views";
    // The view text needs synonyms to be exactly 0 and catalog_views exactly 1. The cases with 2
    // show that neither setting is treated as a plain true or false: a catalog_views of 2 still
    // gives the dictionary text.
    const struct { uint32_t synonyms, views; const char *want; } cases[] = {
        {0, 1, views}, {0, 0, dict}, {1, 1, dict}, {1, 0, dict}, {0, 2, dict}, {2, 1, dict},
    };
    for (const auto &c : cases) {
        ConnRecord conn{};
        CursorRecord cursor{};
        // The settings are read through the cursor's connection, so they can be set after the two
        // records are linked.
        cursor.conn = &conn;
        conn.synonyms = c.synonyms;
        conn.catalog_views = c.views;
        // This compares pointers, not text: the choice must hand back one of the two strings it
        // was given and not a copy.
        EXPECT_EQ(DB_CatQuerySelect(&cursor, dict, views), c.want) << c.synonyms << "/" << c.views;
    }
    CursorRecord orphan{}; /* no connection: the dictionary text */
    EXPECT_EQ(DB_CatQuerySelect(&orphan, dict, views), dict);
    // A missing cursor ends in the same default as a cursor without a connection, so both pointers
    // have to be tested before the settings are read.
    EXPECT_EQ(DB_CatQuerySelect(nullptr, dict, views), dict);
}

} // namespace
