/* The data-dictionary fixture shared by the stand-in's dictionary tests, the driver's catalog tests and the
 * end-to-end catalog tests: two owners, BOB (ORDERS, granted to SCOTT for SELECT, and SECRET, not granted)
 * and SCOTT (a composite primary key, a foreign key, a unique index, a view, comments, a synonym of BOB's
 * ORDERS, a table whose name holds a quote and a table of every column type). Run BOB's script, grant,
 * then SCOTT's script (his synonym needs the grant). */
#ifndef BRV_TESTS_DICT_FIXTURE_H
#define BRV_TESTS_DICT_FIXTURE_H

inline constexpr const char *kDictScott =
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

inline constexpr const char *kDictBob = "CREATE TABLE ORDERS (ID NUMBER(8) PRIMARY KEY, NOTE VARCHAR2(30));\n"
                                        "CREATE TABLE SECRET (X NUMBER);\n"
                                        "INSERT INTO ORDERS VALUES (1, 'first');\n"
                                        "COMMIT;\n";

/* The generated name of the primary key of BOB.ORDERS, the same in every session and instance. */
inline constexpr const char *kDictOrdersPk = "SYS_C595467";

#endif
