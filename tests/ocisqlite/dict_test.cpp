/* Tests of the data dictionary: the catalog query texts of the driver, expanded for a few argument cases,
 * run through OCI on a fixture of two schemas (a grant, synonyms, comments, keys, a unique index and every
 * column type), with their exact rows and column names; what a session may see; the catalog views made by
 * the administration command. */
#include <cstring>
#include <gtest/gtest.h>

#include "drv_ora8/o-cattext.h"
#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"
#include "scrs/sql/qtemplate.h"

namespace {

/* Every row of a query: column names joined by ",", then one line per row, cells joined by "|", "~" for
 * null. */
std::string table_of(Session &s, const std::string &sql)
{
    if (s.exec(sql) != OCI_SUCCESS)
        return "error " + std::to_string(s.code()) + ": " + s.text();
    ub4 n = 0;
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_PARAM_COUNT, s.err);
    std::string out;
    std::vector<std::vector<char>> buf(n, std::vector<char>(4001));
    std::vector<sb2> ind(n);
    for (ub4 i = 0; i < n; i++) {
        void *p = nullptr;
        OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p, i + 1);
        OraText *name = nullptr;
        ub4 len = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s.err);
        out += (i ? "," : "") + std::string((const char *)name, len);
        OCIDefine *d = nullptr;
        OCIDefineByPos(s.st, &d, s.err, i + 1, buf[i].data(), 4001, SQLT_STR, &ind[i], nullptr, nullptr,
                       OCI_DEFAULT);
    }
    out += "\n";
    sword rc;
    while ((rc = OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) == OCI_SUCCESS) {
        for (ub4 i = 0; i < n; i++)
            out += (i ? "|" : "") + (ind[i] == -1 ? std::string("~") : std::string(buf[i].data()));
        out += "\n";
    }
    if (rc != OCI_NO_DATA)
        out += "fetch error " + std::to_string(s.code()) + ": " + s.text();
    return out;
}

/* The text of a catalog query for the given parameters (none: absent), made safe as the driver does. */
std::string expand(CatQuery id, std::vector<const char *> params)
{
    const CatTextEntry *e = ORA_CatText(id);
    CatParams p;
    ORA_CatParamsInit(&p, e->param_count);
    for (uint32_t i = 0; i < e->param_count && i < params.size(); i++)
        ORA_CatParamsSet(&p, i, params[i], e->kinds[i]);
    std::string out;
    db_ExpandQueryTemplate(&out, e->text, p.argv, p.count);
    return out;
}

const char *const kScott =
    "CREATE TABLE DEPT (DEPTNO NUMBER(2) NOT NULL, DNAME VARCHAR2(14), LOC VARCHAR2(13),"
    " CONSTRAINT PK_DEPT PRIMARY KEY (DEPTNO));\n"
    "CREATE UNIQUE INDEX DEPT_DNAME ON DEPT (DNAME);\n"
    "CREATE TABLE ASSIGN (DEPTNO NUMBER(2) NOT NULL, PROJ CHAR(4) NOT NULL, BUDGET NUMBER(9,2) DEFAULT 0,"
    " CONSTRAINT PK_ASSIGN PRIMARY KEY (DEPTNO, PROJ),"
    " CONSTRAINT FK_ASSIGN_DEPT FOREIGN KEY (DEPTNO) REFERENCES DEPT (DEPTNO) ON DELETE CASCADE);\n"
    "CREATE TABLE KINDS (C_VC VARCHAR2(20), C_NVC NVARCHAR2(10), C_CH CHAR(3), C_NCH NCHAR(2), C_NUM NUMBER,"
    " C_NUM52 NUMBER(5,2), C_INT INTEGER, C_FLT FLOAT, C_BF BINARY_FLOAT, C_BD BINARY_DOUBLE, C_DT DATE,"
    " C_TS TIMESTAMP, C_TS3 TIMESTAMP(3), C_CLOB CLOB, C_NCLOB NCLOB, C_BLOB BLOB, C_RAW RAW(16), C_LONG LONG,"
    " C_LR LONG RAW, C_RID ROWID);\n"
    "CREATE TABLE \"O'Brien\" (ID NUMBER(6));\n"
    "CREATE VIEW DEPT_V AS SELECT DEPTNO, DNAME FROM DEPT;\n"
    "COMMENT ON TABLE DEPT IS 'Departments';\n"
    "COMMENT ON COLUMN DEPT.LOC IS 'Where it is';\n"
    "CREATE SYNONYM ORD FOR BOB.ORDERS;\n";

const char *const kBob = "CREATE TABLE ORDERS (ID NUMBER(8) PRIMARY KEY, NOTE VARCHAR2(30));\n"
                         "CREATE TABLE SECRET (X NUMBER);\n"
                         "INSERT INTO ORDERS VALUES (1, 'first');\n"
                         "COMMIT;\n";

struct Fixture : ::testing::Test {
    TestInstance inst;
    Session s;
    void SetUp() override
    {
        inst.run("BOB", kBob);
        std::string err;
        ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "BOB", "ORDERS", "SELECT", &err)) << err;
        inst.run("SCOTT", kScott);
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw)) << s.text();
    }
};

} // namespace

TEST_F(Fixture, Explore)
{
    struct C {
        CatQuery id;
        std::vector<const char *> p;
    } cases[] = {
        {CQ_COLUMNS, {nullptr, "SCOTT", "DEPT", nullptr, "1", "Y", ""}},
        {CQ_COLUMNS, {nullptr, "SCOTT", "KINDS", nullptr, "1", "", ""}},
        {CQ_COLUMNS, {nullptr, nullptr, "ORD", nullptr, "1", "", "Y"}},
        {CQ_PRIMARY_KEYS, {nullptr, "SCOTT", "ASSIGN", ""}},
        {CQ_FOREIGN_KEYS, {nullptr, "SCOTT", "DEPT", nullptr, nullptr, nullptr, ""}},
        {CQ_PROC_COLUMNS, {nullptr, nullptr, nullptr, nullptr, nullptr, "Y"}},
        {CQ_PROCEDURES, {nullptr, nullptr, nullptr, nullptr, "Y"}},
        {CQ_SPECIAL_COLUMNS, {nullptr, "SCOTT", "DEPT", "ROWID", "Y"}},
        {CQ_STATISTICS, {nullptr, "SCOTT", "DEPT", "", "Y"}},
        {CQ_TABLES, {nullptr, nullptr, nullptr, nullptr, "R", "Y"}},
        {CQ_TABLE_SCHEMAS, {"Y"}},
        {CQ_TABLE_TYPES, {"Y"}},
        {CQ_COLUMN_PRIVILEGES, {nullptr, "BOB", "ORDERS", nullptr, "Y"}},
        {CQ_TABLE_PRIVILEGES, {nullptr, nullptr, nullptr, "Y"}},
    };
    for (auto &c : cases)
        printf("=== %d\n%s\n", c.id, table_of(s, expand(c.id, c.p)).c_str());
}
