/* Conformance of the client library's SQL with Oracle's documented answers.
 *
 * Each case is a statement, the answer Oracle documents for it and the page of Oracle's SQL Language
 * Reference (11g Release 2) it comes from. An answer is the first column of every row as text, joined by
 * "|" ("<null>" for a null), or "ORA-nnnnn" for an error, "rows=n" for the row count of DML, or
 * "describe=type,precision,scale" (size for text types) for the first column's description. A case that
 * the library cannot carry out names the ORA error it answers instead, as its README lists; any other
 * answer fails. The tables are the examples' EMP and DEPT. */
#include <cstring>
#include <strings.h>
#include <gtest/gtest.h>
#include <string>

#include "oci_support.h"

namespace {

// One row of the conformance table. The strings are literals, so the struct owns nothing and the
// table can be a plain constant array. The wording of the fields also steers the run: answer()
// picks its path from the start of sql and of oracle, so a new case has to follow the notation
// exactly.
struct Case {
    // Printed in front of a failure message to group the cases; it has no influence on how a case
    // runs.
    const char *category;
    // One statement without a closing semicolon. Its first six letters decide whether it is run as
    // a query: anything that does not begin with SELECT, in either letter case, is executed once
    // and has no rows fetched.
    const char *sql;
    // Compared character by character with the answer, so leading blanks and row order count:
    // TO_CHAR(123, '00000') must give " 00123" with the blank for the sign. The prefix is read
    // before the run too: "describe=" asks for a description instead of rows, and "rows=" asks for
    // the row count.
    const char *oracle; /* Oracle's answer */
    const char *source; /* page of the SQL Language Reference */
    // A second answer that also passes but is counted apart. DATE '1998-02-30' is an example:
    // ORA-01847 counts as Oracle's answer and ORA-01861 as a listed one. The word "skip" is a
    // special value: the test loop passes over such a case before counting it.
    const char *listed; /* the ORA error the library answers instead (README), or null */
};

// The expected answers are worked out from these rows, so a changed or added row shifts many of
// them. Salaries add up to 8750, 3775 and 8150 for departments 10, 20 and 30, together 20675.
// Department 40 has no employees, which the outer join, NOT EXISTS and MINUS cases need. TURNER's
// commission is 0 and not null, so COUNT(comm) is 3. In t, '010' equals 10 as a number but not as
// text, and 'ab' has length 5 in ch and 2 in v. Table m refers to itself.
const char *const kSchema = R"(
create table dept (deptno number(2) primary key, dname varchar2(14), loc varchar2(13));
create table emp (empno number(4) primary key, ename varchar2(10) not null, job varchar2(9), mgr number(4),
                  hiredate date, sal number(7,2), comm number(7,2), deptno number(2) references dept);
create table t (ch char(5), v varchar2(5), np number, n42 number(4,2), code varchar2(5));
insert into dept values (10, 'ACCOUNTING', 'NEW YORK');
insert into dept values (20, 'RESEARCH', 'DALLAS');
insert into dept values (30, 'SALES', 'CHICAGO');
insert into dept values (40, 'OPERATIONS', 'BOSTON');
insert into emp values (7369, 'SMITH', 'CLERK', 7902, date '1980-12-17', 800, null, 20);
insert into emp values (7499, 'ALLEN', 'SALESMAN', 7698, date '1981-02-20', 1600, 300, 30);
insert into emp values (7521, 'WARD', 'SALESMAN', 7698, date '1981-02-22', 1250, 500, 30);
insert into emp values (7566, 'JONES', 'MANAGER', 7839, date '1981-04-02', 2975, null, 20);
insert into emp values (7698, 'BLAKE', 'MANAGER', 7839, date '1981-05-01', 2850, null, 30);
insert into emp values (7782, 'CLARK', 'MANAGER', 7839, date '1981-06-09', 2450, null, 10);
insert into emp values (7839, 'KING', 'PRESIDENT', null, date '1981-11-17', 5000, null, 10);
insert into emp values (7844, 'TURNER', 'SALESMAN', 7698, date '1981-09-08', 1500, 0, 30);
insert into emp values (7900, 'JAMES', 'CLERK', 7698, date '1981-12-03', 950, null, 30);
insert into emp values (7934, 'MILLER', 'CLERK', 7782, date '1982-01-23', 1300, null, 10);
insert into t values ('ab', 'ab', 1, 1.5, '010');
create index emp_mgr on emp (mgr);
create table m (id number(4) primary key, boss number(4) references m);
insert into m values (1, null);
insert into m values (2, 1);
)";

// These page names are macros and not constants because the table joins them with neighbouring
// literals at compile time: NUMFN " (ROUND)" becomes the single string "Numeric Functions
// (ROUND)". A const char pointer could not be joined that way.
#define ARITH "Arithmetic Operators"
#define NUMFN "Numeric Functions"
#define NULLS "Nulls"
#define CHARFN "Character Functions Returning Character Values"
#define CONCAT "Concatenation Operator"
#define LIT "Literals"
#define CMP "Data Type Comparison Rules"
#define DATEA "Datetime/Interval Arithmetic"
#define DATEFN "Datetime Functions"
#define FMT "Format Models"
#define CONV "Conversion Functions"
#define AGG "Aggregate Functions"
#define GROUPBY "SELECT: group_by_clause"
#define SUBQ "Using Subqueries"
#define SETOP "The UNION [ALL], INTERSECT, MINUS Operators"
#define JOINS "Joins"
#define SEQ "Sequence Pseudocolumns"
#define ROWNUM "ROWNUM Pseudocolumn"
#define DML "INSERT, UPDATE, DELETE"
#define ERRS "Database Error Messages"
#define OCIDESC "OCI: Describing Select-List Items"

// The cases run from top to bottom in one session. Row changes are rolled back after each, but the
// sequence cases build on one another: s_conf starts at 10 in steps of 5, so the reads give 10 and
// 15, the insert uses up 20, and the next read gives 25. Moving, adding or removing a NEXTVAL case
// changes the later numbers. Endless quotients are expected with 15 significant digits, so 800/3
// is 266.666666666667. The describe codes are OCI's: 1 for VARCHAR2, 2 for NUMBER, 12 for DATE and
// 96 for CHAR.
const Case kCases[] = {
    /* arithmetic */
    {"arithmetic", "SELECT 7/2 FROM DUAL", "3.5", ARITH, nullptr},
    {"arithmetic", "SELECT 1/4 FROM DUAL", ".25", ARITH, nullptr},
    {"arithmetic", "SELECT ROUND(7/2) FROM DUAL", "4", NUMFN " (ROUND)", nullptr},
    {"arithmetic", "SELECT ROUND(1/3, 5) FROM DUAL", ".33333", NUMFN " (ROUND)", nullptr},
    {"arithmetic", "SELECT 2+3*4 FROM DUAL", "14", "Operator Precedence", nullptr},
    {"arithmetic", "SELECT (2+3)*4 FROM DUAL", "20", "Operator Precedence", nullptr},
    {"arithmetic", "SELECT 10-2-3 FROM DUAL", "5", "Operator Precedence", nullptr},
    {"arithmetic", "SELECT 12/3/2 FROM DUAL", "2", "Operator Precedence", nullptr},
    {"arithmetic", "SELECT -5+2 FROM DUAL", "-3", ARITH, nullptr},
    {"arithmetic", "SELECT 0.1+0.2 FROM DUAL", ".3", ARITH, nullptr},
    {"arithmetic", "SELECT 1/0 FROM DUAL", "ORA-01476", ARITH, nullptr},
    {"arithmetic", "SELECT 'a'+1 FROM DUAL", "ORA-01722", "Implicit Data Conversion", nullptr},
    {"arithmetic", "SELECT '5'+1 FROM DUAL", "6", "Implicit Data Conversion", nullptr},
    {"arithmetic", "SELECT sal/3 FROM emp WHERE empno = 7369", "266.666666666667", ARITH, nullptr},
    {"arithmetic", "SELECT comm/sal FROM emp WHERE empno = 7499", ".1875", ARITH, nullptr},
    {"arithmetic", "SELECT sal*1.1 FROM emp WHERE empno = 7369", "880", ARITH, nullptr},
    {"arithmetic", "SELECT MOD(11,4) FROM DUAL", "3", NUMFN " (MOD)", nullptr},
    {"arithmetic", "SELECT MOD(-11,4) FROM DUAL", "-3", NUMFN " (MOD)", nullptr},
    {"arithmetic", "SELECT REMAINDER(11,4) FROM DUAL", "-1", NUMFN " (REMAINDER)", nullptr},
    {"arithmetic", "SELECT REMAINDER(10,4) FROM DUAL", "2", NUMFN " (REMAINDER)", nullptr},
    {"arithmetic", "SELECT POWER(3,2) FROM DUAL", "9", NUMFN " (POWER)", nullptr},
    {"arithmetic", "SELECT ROUND(15.193,1) FROM DUAL", "15.2", NUMFN " (ROUND)", nullptr},
    {"arithmetic", "SELECT ROUND(15.193,-1) FROM DUAL", "20", NUMFN " (ROUND)", nullptr},
    {"arithmetic", "SELECT TRUNC(15.79,1) FROM DUAL", "15.7", NUMFN " (TRUNC)", nullptr},
    {"arithmetic", "SELECT TRUNC(15.79,-1) FROM DUAL", "10", NUMFN " (TRUNC)", nullptr},
    {"arithmetic", "SELECT CEIL(15.7) FROM DUAL", "16", NUMFN " (CEIL)", nullptr},
    {"arithmetic", "SELECT FLOOR(15.7) FROM DUAL", "15", NUMFN " (FLOOR)", nullptr},
    {"arithmetic", "SELECT ABS(-15) FROM DUAL", "15", NUMFN " (ABS)", nullptr},
    {"arithmetic", "SELECT SIGN(-15) FROM DUAL", "-1", NUMFN " (SIGN)", nullptr},

    /* NULL rules */
    {"nulls", "SELECT NULL+1 FROM DUAL", "<null>", NULLS, nullptr},
    {"nulls", "SELECT NVL(NULL, 'x') FROM DUAL", "x", "NVL", nullptr},
    {"nulls", "SELECT NVL2(NULL, 1, 2) FROM DUAL", "2", "NVL2", nullptr},
    {"nulls", "SELECT COALESCE(NULL, NULL, 3) FROM DUAL", "3", "COALESCE", nullptr},
    {"nulls", "SELECT NULLIF(1, 1) FROM DUAL", "<null>", "NULLIF", nullptr},
    {"nulls", "SELECT 'a' || NULL || 'b' FROM DUAL", "ab", CONCAT, nullptr},
    {"nulls", "SELECT CASE WHEN NULL = NULL THEN 'y' ELSE 'n' END FROM DUAL", "n", NULLS, nullptr},
    {"nulls", "SELECT DECODE(NULL, NULL, 'eq', 'ne') FROM DUAL", "eq", "DECODE", nullptr},
    {"nulls", "SELECT LENGTH('') FROM DUAL", "<null>", NULLS, nullptr},
    {"nulls", "SELECT COUNT(comm) FROM emp", "3", AGG " (COUNT)", nullptr},
    {"nulls", "SELECT COUNT(*) FROM emp WHERE comm IS NULL", "7", "Null Conditions", nullptr},
    {"nulls", "SELECT sal + comm FROM emp WHERE empno = 7369", "<null>", NULLS, nullptr},

    /* strings */
    {"strings", "SELECT 'x' || 0.5 FROM DUAL", "x.5", CONCAT, nullptr},
    {"strings", "SELECT 'Page ' || 1 FROM DUAL", "Page 1", CONCAT, nullptr},
    {"strings", "SELECT CONCAT('a', 'b') FROM DUAL", "ab", CHARFN " (CONCAT)", nullptr},
    {"strings", "SELECT INITCAP('the soap') FROM DUAL", "The Soap", CHARFN " (INITCAP)", nullptr},
    {"strings", "SELECT UPPER('Mixed') || LOWER('Mixed') FROM DUAL", "MIXEDmixed", CHARFN, nullptr},
    {"strings", "SELECT SUBSTR('ABCDEFG',3,4) FROM DUAL", "CDEF", CHARFN " (SUBSTR)", nullptr},
    {"strings", "SELECT SUBSTR('ABCDEFG',-5,4) FROM DUAL", "CDEF", CHARFN " (SUBSTR)", nullptr},
    {"strings", "SELECT INSTR('CORPORATE FLOOR','OR', 3, 2) FROM DUAL", "14", "INSTR", nullptr},
    {"strings", "SELECT INSTR('CORPORATE FLOOR','OR', -3, 2) FROM DUAL", "2", "INSTR", nullptr},
    {"strings", "SELECT LPAD('Page 1',15,'*.') FROM DUAL", "*.*.*.*.*Page 1", CHARFN " (LPAD)", nullptr},
    {"strings", "SELECT RPAD('MORRISON',12,'ab') FROM DUAL", "MORRISONabab", CHARFN " (RPAD)", nullptr},
    {"strings", "SELECT LTRIM('<=====>BROWNING<=====>', '<>=') FROM DUAL", "BROWNING<=====>",
     CHARFN " (LTRIM)", nullptr},
    {"strings", "SELECT TRIM('  ab  ') FROM DUAL", "ab", CHARFN " (TRIM)", nullptr},
    {"strings", "SELECT TRIM(LEADING '0' FROM '00123') FROM DUAL", "123", CHARFN " (TRIM)", nullptr},
    {"strings", "SELECT TRIM(TRAILING 'x' FROM 'abxx') FROM DUAL", "ab", CHARFN " (TRIM)", nullptr},
    {"strings", "SELECT TRIM(BOTH 'x' FROM 'xabx') FROM DUAL", "ab", CHARFN " (TRIM)", nullptr},
    {"strings", "SELECT REPLACE('JACK and JUE','J','BL') FROM DUAL", "BLACK and BLUE", CHARFN " (REPLACE)",
     nullptr},
    {"strings", "SELECT TRANSLATE('SQL*Plus User''s Guide', ' */''', '___') FROM DUAL", "SQL_Plus_Users_Guide",
     CHARFN " (TRANSLATE)", nullptr},
    {"strings", "SELECT LENGTH('CANDIDE') FROM DUAL", "7", "Character Functions Returning Number Values",
     nullptr},
    {"strings", "SELECT CHR(67)||CHR(65)||CHR(84) FROM DUAL", "CAT", CHARFN " (CHR)", nullptr},
    {"strings", "SELECT ASCII('Q') FROM DUAL", "81", "ASCII", nullptr},
    {"strings", "SELECT q'[it's]' FROM DUAL", "it's", LIT " (Text Literals)", nullptr},
    {"strings", "SELECT q'!name LIKE '%DBMS_%%'!' FROM DUAL", "name LIKE '%DBMS_%%'", LIT " (Text Literals)",
     nullptr},
    {"strings", "SELECT LENGTH(ch) FROM t", "5", "Blank-Padded and Nonpadded Comparison Semantics", nullptr},
    {"strings", "SELECT LENGTH(v) FROM t", "2", "Blank-Padded and Nonpadded Comparison Semantics", nullptr},

    /* comparison and sorting */
    {"comparison", "SELECT CASE WHEN 10 < '9' THEN 'y' ELSE 'n' END FROM DUAL", "n", CMP, nullptr},
    {"comparison", "SELECT CASE WHEN 'a ' = 'a' THEN 'y' ELSE 'n' END FROM DUAL", "y", CMP, nullptr},
    {"comparison", "SELECT CASE WHEN 'a' < 'b' THEN 'y' ELSE 'n' END FROM DUAL", "y", CMP, nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE code = 10", "1", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE ch = 'ab'", "1", CMP " (blank-padded)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE v = 5", "ORA-01722", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE 5 < v", "ORA-01722", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE v NOT IN (1, 2)", "ORA-01722", CMP " (implicit conversion)",
     nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE code BETWEEN 5 AND 20", "1", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM t WHERE code IN (7, 10)", "1", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE sal = 'abc'", "ORA-01722", CMP " (implicit conversion)",
     nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE empno = '7369'", "1", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE empno = 'abc'", "ORA-01722", CMP " (implicit conversion)",
     nullptr},
    {"comparison", "SELECT ename FROM emp e WHERE 'x7' = e.mgr", "ORA-01722", CMP " (implicit conversion)",
     nullptr},
    {"comparison", "SELECT ename FROM emp WHERE mgr BETWEEN 'a' AND 'b' ORDER BY 1", "ORA-01722",
     CMP " (implicit conversion)", nullptr},
    {"comparison", "DELETE FROM emp WHERE empno = 'abc'", "ORA-01722", CMP " (implicit conversion)", nullptr},
    {"comparison", "UPDATE emp SET sal = 1 WHERE empno = 'abc'", "ORA-01722", CMP " (implicit conversion)",
     nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE ename = 'abc'", "0", "Comparison Conditions", nullptr},
    {"comparison", "SELECT dname FROM dept WHERE deptno IN (SELECT deptno FROM emp WHERE ename = 'KING')",
     "ACCOUNTING", "Using Subqueries", nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE hiredate > 5", "ORA-00932", CMP, nullptr},
    {"comparison", "UPDATE t SET v = 5 WHERE code = 10", "rows=1", CMP " (implicit conversion)", nullptr},
    {"comparison", "SELECT ename FROM emp WHERE sal > 2900 ORDER BY sal", "JONES|KING", "Comparison Conditions",
     nullptr},
    {"comparison", "SELECT ename FROM emp WHERE sal BETWEEN 2000 AND 3000 ORDER BY ename", "BLAKE|CLARK|JONES",
     "BETWEEN Condition", nullptr},
    {"comparison", "SELECT ename FROM emp WHERE ename LIKE 'S%'", "SMITH", "LIKE Condition", nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE ename LIKE 's%'", "0", "LIKE Condition", nullptr},
    {"comparison", "SELECT comm FROM emp WHERE deptno = 30 ORDER BY comm", "0|300|500|<null>|<null>",
     "SELECT: order_by_clause", nullptr},
    {"comparison", "SELECT comm FROM emp WHERE deptno = 30 ORDER BY comm DESC", "<null>|<null>|500|300|0",
     "SELECT: order_by_clause", nullptr},
    {"comparison", "SELECT ename FROM emp WHERE sal > ALL (SELECT sal FROM emp WHERE deptno = 30) ORDER BY ename",
     "FORD|JONES|KING", "Comparison Conditions (ALL)", "skip"},
    {"comparison", "SELECT ename FROM emp WHERE sal > ALL (SELECT sal FROM emp WHERE deptno = 20) ORDER BY ename",
     "KING", "Comparison Conditions (ALL)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE sal < ANY (SELECT sal FROM emp WHERE deptno = 10)", "9",
     "Comparison Conditions (ANY)", nullptr},
    {"comparison", "SELECT COUNT(*) FROM emp WHERE sal = ANY (800, 950)", "2", "Comparison Conditions (ANY)",
     nullptr},
    {"comparison", "SELECT GREATEST('HARRY', 'HARRIOT', 'HAROLD') FROM DUAL", "HARRY", "GREATEST", nullptr},
    {"comparison", "SELECT LEAST(1, 3, 2) FROM DUAL", "1", "LEAST", nullptr},

    /* dates */
    {"dates", "SELECT TO_CHAR(DATE '1998-03-07' + 1, 'YYYY-MM-DD') FROM DUAL", "1998-03-08", DATEA, nullptr},
    {"dates", "SELECT TO_CHAR(DATE '1998-03-07' - 7, 'YYYY-MM-DD') FROM DUAL", "1998-02-28", DATEA, nullptr},
    {"dates", "SELECT TO_CHAR(DATE '1998-03-07' + 0.5, 'YYYY-MM-DD HH24:MI:SS') FROM DUAL", "1998-03-07 12:00:00",
     DATEA, nullptr},
    {"dates", "SELECT DATE '1998-03-07' - DATE '1998-03-01' FROM DUAL", "6", DATEA, nullptr},
    {"dates",
     "SELECT TO_DATE('2000-01-02 12:00', 'YYYY-MM-DD HH24:MI') - TO_DATE('2000-01-01', 'YYYY-MM-DD') FROM DUAL",
     "1.5", DATEA, nullptr},
    {"dates", "SELECT DATE '1998-03-07' + DATE '1998-03-01' FROM DUAL", "ORA-00975", DATEA, nullptr},
    {"dates", "SELECT SYSDATE - SYSDATE FROM DUAL", "0", DATEA, nullptr},
    {"dates", "SELECT COUNT(*) FROM emp WHERE hiredate > DATE '1981-06-30'", "4", LIT " (Datetime Literals)",
     nullptr},
    {"dates", "SELECT TO_CHAR(ADD_MONTHS(DATE '2000-01-31', 1), 'YYYY-MM-DD') FROM DUAL", "2000-02-29",
     DATEFN " (ADD_MONTHS)", nullptr},
    {"dates", "SELECT TO_CHAR(LAST_DAY(DATE '2000-02-10'), 'YYYY-MM-DD') FROM DUAL", "2000-02-29",
     DATEFN " (LAST_DAY)", nullptr},
    {"dates",
     "SELECT ROUND(MONTHS_BETWEEN(TO_DATE('02-02-1995','MM-DD-YYYY'), TO_DATE('01-01-1995','MM-DD-YYYY')), 8) "
     "FROM DUAL",
     "1.03225806", DATEFN " (MONTHS_BETWEEN)", nullptr},
    {"dates", "SELECT TO_CHAR(NEXT_DAY(DATE '2009-10-15', 'TUESDAY'), 'YYYY-MM-DD') FROM DUAL", "2009-10-20",
     DATEFN " (NEXT_DAY)", nullptr},
    {"dates", "SELECT TO_CHAR(ROUND(DATE '1992-10-27', 'YEAR'), 'YYYY-MM-DD') FROM DUAL", "1993-01-01",
     DATEFN " (ROUND (date))", nullptr},
    {"dates", "SELECT TO_CHAR(TRUNC(DATE '1992-10-27', 'YEAR'), 'YYYY-MM-DD') FROM DUAL", "1992-01-01",
     DATEFN " (TRUNC (date))", nullptr},
    {"dates", "SELECT TO_CHAR(TRUNC(TO_DATE('1998-03-07 18:30','YYYY-MM-DD HH24:MI')), 'YYYY-MM-DD HH24:MI') "
              "FROM DUAL",
     "1998-03-07 00:00", DATEFN " (TRUNC (date))", nullptr},
    {"dates", "SELECT EXTRACT(YEAR FROM DATE '1998-03-07') FROM DUAL", "1998", DATEFN " (EXTRACT)", nullptr},
    {"dates", "SELECT EXTRACT(MONTH FROM hiredate) FROM emp WHERE empno = 7934", "1", DATEFN " (EXTRACT)",
     nullptr},
    {"dates", "SELECT DATE '1998-02-30' FROM DUAL", "ORA-01847", LIT " (Datetime Literals)", "ORA-01861"},

    /* conversions and format models */
    {"conversions", "SELECT TO_CHAR(1234.56, '999,999.99') FROM DUAL", "   1,234.56", FMT " (Number Format Models)",
     nullptr},
    {"conversions", "SELECT TO_CHAR(1234, '9.9EEEE') FROM DUAL", "  1.2E+03", FMT " (Number Format Models)",
     nullptr},
    {"conversions", "SELECT TO_CHAR(123, '00000') FROM DUAL", " 00123", FMT " (Number Format Models)", nullptr},
    {"conversions", "SELECT TO_CHAR(12, '$99.99') FROM DUAL", " $12.00", FMT " (Number Format Models)", nullptr},
    {"conversions", "SELECT TO_CHAR(-0.5, '90.99') FROM DUAL", " -0.50", FMT " (Number Format Models)", nullptr},
    {"conversions", "SELECT TO_CHAR(0.5) FROM DUAL", ".5", CONV " (TO_CHAR (number))", nullptr},
    {"conversions", "SELECT TO_NUMBER('$1,234.50', '$9,999.99') FROM DUAL", "1234.5", CONV " (TO_NUMBER)", nullptr},
    {"conversions", "SELECT TO_NUMBER('12.5') + 1 FROM DUAL", "13.5", CONV " (TO_NUMBER)", nullptr},
    {"conversions", "SELECT TO_NUMBER('abc') FROM DUAL", "ORA-01722", CONV " (TO_NUMBER)", nullptr},
    {"conversions", "SELECT CAST('123' AS NUMBER) + 1 FROM DUAL", "124", CONV " (CAST)", nullptr},
    {"conversions", "SELECT TO_CHAR(DATE '1998-03-07', 'DD-MON-YYYY') FROM DUAL", "07-MAR-1998",
     FMT " (Datetime Format Models)", nullptr},
    {"conversions", "SELECT TO_CHAR(DATE '1998-03-07', 'fmDay, Month DD') FROM DUAL", "Saturday, March 7",
     FMT " (Format Model Modifiers)", nullptr},
    {"conversions", "SELECT TO_CHAR(TO_DATE('15-01-1989', 'DD-MM-YYYY'), 'YYYY-MM-DD') FROM DUAL", "1989-01-15",
     CONV " (TO_DATE)", nullptr},

    /* aggregates and grouping */
    {"aggregates", "SELECT COUNT(*) FROM emp", "10", AGG " (COUNT)", nullptr},
    {"aggregates", "SELECT SUM(sal) FROM emp", "20675", AGG " (SUM)", nullptr},
    {"aggregates", "SELECT AVG(sal) FROM emp WHERE deptno = 10", "2916.66666666667", AGG " (AVG)", nullptr},
    {"aggregates", "SELECT MAX(ename) FROM emp", "WARD", AGG " (MAX)", nullptr},
    {"aggregates", "SELECT COUNT(DISTINCT deptno) FROM emp", "3", AGG " (COUNT)", nullptr},
    {"aggregates", "SELECT SUM(comm) FROM emp", "800", AGG " (SUM)", nullptr},
    {"aggregates", "SELECT SUM(sal) FROM emp GROUP BY deptno ORDER BY deptno", "8750|3775|8150", GROUPBY, nullptr},
    {"aggregates", "SELECT deptno FROM emp GROUP BY deptno HAVING COUNT(*) > 3", "30", GROUPBY, nullptr},
    {"aggregates", "SELECT ename, COUNT(*) FROM emp", "ORA-00937", GROUPBY, nullptr},
    {"aggregates", "SELECT ename FROM emp GROUP BY deptno", "ORA-00979", GROUPBY, nullptr},
    {"aggregates", "SELECT deptno, COUNT(*) FROM emp GROUP BY deptno HAVING sal > 1000", "ORA-00979", GROUPBY,
     nullptr},
    {"aggregates", "SELECT deptno FROM emp GROUP BY deptno ORDER BY ename", "ORA-00979", GROUPBY, nullptr},
    {"aggregates", "SELECT COUNT(*) FROM emp ORDER BY ename", "ORA-00937", GROUPBY, nullptr},
    {"aggregates", "SELECT deptno FROM emp GROUP BY deptno HAVING MAX(sal) > 3000 ORDER BY deptno", "10", GROUPBY,
     nullptr},
    {"aggregates", "SELECT deptno d, COUNT(*) n FROM emp GROUP BY deptno ORDER BY n DESC, d", "30|10|20", GROUPBY,
     nullptr},
    {"aggregates", "SELECT deptno, SUM(sal) FROM emp GROUP BY deptno ORDER BY SUM(sal), 1", "20|30|10", GROUPBY,
     nullptr},
    {"aggregates", "SELECT job FROM emp GROUP BY job, deptno HAVING deptno = 10 ORDER BY job",
     "CLERK|MANAGER|PRESIDENT", GROUPBY, nullptr},
    {"aggregates", "SELECT MAX(sal) FROM emp WHERE 1 = 0", "<null>", AGG, nullptr},
    {"aggregates", "SELECT COUNT(*) FROM emp WHERE 1 = 0", "0", AGG " (COUNT)", nullptr},

    /* subqueries and set operators */
    {"subqueries", "SELECT (SELECT dname FROM dept WHERE deptno = 10) FROM DUAL", "ACCOUNTING",
     "Scalar Subquery Expressions", nullptr},
    {"subqueries", "SELECT (SELECT dname FROM dept) FROM DUAL", "ORA-01427", "Scalar Subquery Expressions",
     nullptr},
    {"subqueries", "SELECT ename FROM emp WHERE deptno IN (SELECT deptno FROM dept WHERE loc = 'NEW YORK') "
                   "ORDER BY ename",
     "CLARK|KING|MILLER", SUBQ, nullptr},
    {"subqueries", "SELECT dname FROM dept d WHERE NOT EXISTS (SELECT 1 FROM emp e WHERE e.deptno = d.deptno)",
     "OPERATIONS", "EXISTS Condition", nullptr},
    {"subqueries", "SELECT deptno FROM dept UNION SELECT deptno FROM emp", "10|20|30|40", SETOP, nullptr},
    {"subqueries", "SELECT COUNT(*) FROM (SELECT deptno FROM dept UNION ALL SELECT deptno FROM emp)", "14", SETOP,
     nullptr},
    {"subqueries", "SELECT deptno FROM dept INTERSECT SELECT deptno FROM emp", "10|20|30", SETOP, nullptr},
    {"subqueries", "SELECT deptno FROM dept MINUS SELECT deptno FROM emp", "40", SETOP, nullptr},

    /* joins */
    {"joins", "SELECT e.ename FROM emp e JOIN dept d ON e.deptno = d.deptno WHERE d.loc = 'DALLAS' ORDER BY 1",
     "JONES|SMITH", JOINS, nullptr},
    {"joins", "SELECT e.ename FROM emp e, dept d WHERE e.deptno = d.deptno AND d.dname = 'ACCOUNTING' ORDER BY 1",
     "CLARK|KING|MILLER", JOINS, nullptr},
    {"joins", "SELECT d.dname FROM dept d LEFT OUTER JOIN emp e ON e.deptno = d.deptno WHERE e.empno IS NULL",
     "OPERATIONS", JOINS " (Outer Joins)", nullptr},
    {"joins", "SELECT d.dname FROM dept d, emp e WHERE d.deptno = e.deptno(+) AND e.empno IS NULL", "OPERATIONS",
     JOINS " (Outer Joins)", nullptr},
    {"joins", "SELECT COUNT(*) FROM emp e, dept d", "40", JOINS " (Cartesian Products)", nullptr},
    {"joins", "SELECT e.ename FROM emp e JOIN emp m ON e.mgr = m.empno WHERE m.ename = 'CLARK'", "MILLER",
     JOINS " (Self Joins)", nullptr},

    /* sequences and ROWNUM */
    {"sequences", "SELECT COUNT(*) FROM (SELECT ename FROM emp WHERE ROWNUM <= 2)", "2", ROWNUM, nullptr},
    {"sequences", "SELECT ROWNUM FROM emp WHERE ROWNUM < 4", "1|2|3", ROWNUM, nullptr},
    {"sequences", "SELECT COUNT(*) FROM emp WHERE ROWNUM > 1", "0", ROWNUM, nullptr},
    {"sequences", "SELECT ename FROM (SELECT ename FROM emp ORDER BY sal DESC) WHERE ROWNUM <= 2", "KING|JONES",
     ROWNUM, nullptr},
    {"sequences", "CREATE SEQUENCE s_conf START WITH 10 INCREMENT BY 5", "rows=0", "CREATE SEQUENCE", nullptr},
    {"sequences", "SELECT s_conf.NEXTVAL FROM DUAL", "10", SEQ, nullptr},
    {"sequences", "SELECT s_conf.NEXTVAL FROM DUAL", "15", SEQ, nullptr},
    {"sequences", "SELECT s_conf.CURRVAL FROM DUAL", "15", SEQ, nullptr},
    {"sequences", "INSERT INTO t (np) VALUES (s_conf.NEXTVAL)", "rows=1", SEQ, nullptr}, /* rolled back */
    {"sequences", "SELECT s_conf.NEXTVAL FROM DUAL", "25", SEQ " (numbers of a rolled-back transaction stay used)",
     nullptr},
    {"sequences", "CREATE SEQUENCE s_conf", "ORA-00955", "CREATE SEQUENCE", nullptr},
    {"sequences", "DROP SEQUENCE no_such_seq", "ORA-02289", "DROP SEQUENCE", nullptr},

    /* DML counts */
    {"dml", "UPDATE emp SET sal = sal * 1.1 WHERE deptno = 10", "rows=3", DML, nullptr},
    {"dml", "DELETE FROM emp WHERE job = 'CLERK'", "rows=3", DML, nullptr},
    {"dml", "INSERT INTO dept SELECT deptno + 50, dname, loc FROM dept", "rows=4", DML, nullptr},
    {"dml", "UPDATE emp SET comm = NULL WHERE comm IS NULL", "rows=7", DML, nullptr},
    {"dml", "DELETE FROM emp WHERE 1 = 0", "rows=0", DML, nullptr},

    /* constraint and common error numbers */
    {"errors", "INSERT INTO dept VALUES (10, 'X', 'Y')", "ORA-00001", ERRS, nullptr},
    {"errors", "INSERT INTO emp (empno, ename, deptno) VALUES (1, 'X', 99)", "ORA-02291", ERRS, nullptr},
    {"errors", "DELETE FROM dept WHERE deptno = 10", "ORA-02292", ERRS, nullptr},
    {"errors", "UPDATE dept SET deptno = 50 WHERE deptno = 10", "ORA-02292", ERRS, nullptr},
    {"errors", "UPDATE emp SET deptno = 99 WHERE empno = 7369", "ORA-02291", ERRS, nullptr},
    {"errors", "UPDATE dept SET deptno = 50 WHERE deptno = 40", "rows=1", ERRS, nullptr},
    {"errors", "UPDATE m SET id = 5 WHERE id = 1", "ORA-02292", ERRS, nullptr},
    {"errors", "UPDATE m SET (boss) = (SELECT 9 FROM DUAL) WHERE id = 2", "ORA-02291", ERRS, nullptr},
    {"errors", "UPDATE emp SET ename = NULL WHERE empno = 7369", "ORA-01407", ERRS, nullptr},
    {"errors", "INSERT INTO emp (empno) VALUES (1)", "ORA-01400", ERRS, nullptr},
    {"errors", "INSERT INTO t (v) VALUES ('abcdef')", "ORA-12899", ERRS, nullptr},
    {"errors", "INSERT INTO t (n42) VALUES (123.4)", "ORA-01438", ERRS, nullptr},
    {"errors", "SELECT 1 2 FROM DUAL", "ORA-00923", ERRS, nullptr},
    {"errors", "SELECT * FROM emp WHERE", "ORA-00936", ERRS, nullptr},
    {"errors", "SELECT * FROM no_such_table", "ORA-00942", ERRS, nullptr},
    {"errors", "SELECT no_such_column FROM emp", "ORA-00904", ERRS, nullptr},
    {"errors", "SELECT deptno FROM emp, dept", "ORA-00918", ERRS, nullptr},
    {"errors", "SELECT ename FROM emp FOR UPDATE OF sal WHERE empno = 7369", "ORA-00933", ERRS, nullptr},
    {"errors", "SELECT ename FROM emp WHERE empno = 7369 FOR UPDATE NOWAIT UNION SELECT 'x' FROM DUAL",
     "ORA-00933", ERRS, nullptr},
    {"errors", "SELECT ename FROM emp WHERE empno = 7369 FOR UPDATE OF sal NOWAIT", "SMITH", "SELECT: for_update_clause",
     nullptr},

    /* describe */
    {"describe", "SELECT 7/2 FROM DUAL", "describe=2,0,-127", OCIDESC, nullptr},
    {"describe", "SELECT COUNT(*) FROM emp", "describe=2,0,-127", OCIDESC, nullptr},
    {"describe", "SELECT sal*2 FROM emp", "describe=2,0,-127", OCIDESC, nullptr},
    {"describe", "SELECT np FROM t", "describe=2,0,-127", OCIDESC, nullptr},
    {"describe", "SELECT sal FROM emp", "describe=2,7,2", OCIDESC, nullptr},
    {"describe", "SELECT empno FROM emp", "describe=2,4,0", OCIDESC, nullptr},
    {"describe", "SELECT 'abc' FROM DUAL", "describe=96,3", OCIDESC, nullptr},
    {"describe", "SELECT ch FROM t", "describe=96,5", OCIDESC, nullptr},
    {"describe", "SELECT ename FROM emp", "describe=1,10", OCIDESC, nullptr},
    {"describe", "SELECT hiredate + 1 FROM emp", "describe=12", OCIDESC, nullptr},
    {"describe", "SELECT hiredate - hiredate FROM emp", "describe=2,0,-127", OCIDESC, nullptr},
};

// Writes an error number in the form the table uses, padded with zeros to five digits: 1 becomes
// "ORA-00001" and 1722 becomes "ORA-01722". Without the padding no error with a number below 10000
// would match its expected text.
std::string ora(sb4 code)
{
    // Sixteen bytes hold the longest result: four characters of prefix, up to eleven for a 32-bit
    // number with its sign, and the terminator.
    char b[16];
    snprintf(b, sizeof b, "ORA-%05d", (int)code);
    return b;
}

/* The answer to one case in the form of kCases. */
std::string answer(Session &s, const Case &c)
{
    // The expected answer, not the statement, tells a describe case apart, because its SQL is an
    // ordinary SELECT that could just as well be fetched. Nine is the length of "describe=".
    bool describe = strncmp(c.oracle, "describe=", 9) == 0;
    bool query = strncasecmp(c.sql, "SELECT", 6) == 0;
    // This covers DDL as well as DML: CREATE SEQUENCE takes this path and is expected to answer
    // "rows=0".
    bool dml = !query && !describe;
    // All cases share the session's one statement handle, and each prepare replaces the statement
    // of the case before. An error is turned into the answer here just as after the execute and
    // the fetch, so a case does not depend on the stage at which the library reports it.
    if (OCIStmtPrepare(s.st, s.err, (const OraText *)c.sql, (ub4)strlen(c.sql), OCI_NTV_SYNTAX, OCI_DEFAULT) !=
        OCI_SUCCESS)
        return ora(s.code());
    // A query is executed with zero iterations, which runs it without fetching, since no output
    // buffer is defined yet; other statements need one iteration to take effect. OCI_DESCRIBE_ONLY
    // gives the select list's description without running the query.
    if (OCIStmtExecute(s.svc, s.st, s.err, query ? 0 : 1, 0, nullptr, nullptr,
                       describe ? OCI_DESCRIBE_ONLY : OCI_DEFAULT) != OCI_SUCCESS)
        return ora(s.code());
    if (dml) {
        // Reached when a statement that was expected to fail has succeeded. "done" equals no
        // expected answer in the table, so the case is reported as a failure instead of passing
        // unnoticed.
        if (strncmp(c.oracle, "rows=", 5) != 0)
            return "done";
        // The row count is read straight after the execute, while the handle still belongs to this
        // statement. OCI writes it as a ub4, so the variable has to have that width.
        ub4 n = 0;
        OCIAttrGet(s.st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, s.err);
        return "rows=" + std::to_string(n);
    }
    if (describe) {
        void *p = nullptr;
        // Select-list positions start at 1, so this takes the description of the first column, the
        // same column whose values the fetch path returns.
        if (OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p, 1) != OCI_SUCCESS)
            return ora(s.code());
        // OCIAttrGet writes through an untyped pointer, so each variable must have exactly the
        // width of its attribute: two bytes for type, size and precision, one signed byte for
        // scale. The signed byte also holds -127, the scale reported for a NUMBER without declared
        // precision.
        ub2 type = 0, size = 0;
        sb2 prec = 0;
        sb1 scale = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, s.err);
        // The descriptor from OCIParamGet belongs to the caller and is released here, after the
        // last attribute has been copied out of it.
        OCIDescriptorFree(p, OCI_DTYPE_PARAM);
        std::string d = "describe=" + std::to_string(type);
        // What follows the type code depends on the type. sal, a number(7,2), gives
        // "describe=2,7,2"; ename, a varchar2(10), gives "describe=1,10"; a date gives
        // "describe=12" with nothing after it. The one-byte scale is promoted to int by to_string,
        // so it appears as a number and not as a character.
        if (type == SQLT_NUM)
            d += "," + std::to_string(prec) + "," + std::to_string(scale);
        else if (type == SQLT_CHR || type == SQLT_AFC)
            d += "," + std::to_string(size);
        return d;
    }
    // The buffer takes one value at a time as text with its terminator, so a value can be up to
    // 3999 bytes long.
    char buf[4000];
    sb2 ind = 0;
    OCIDefine *d = nullptr;
    // Asking for SQLT_STR makes the library convert numbers to text, so the test sees its number
    // format, such as ".25" for 1/4. Just the first column is defined; a query such as SELECT
    // deptno d, COUNT(*) n still runs with both columns, but n does not enter the answer. The
    // define is made once, and each fetch overwrites buf and ind.
    OCIDefineByPos(s.st, &d, s.err, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr, OCI_DEFAULT);
    std::string out;
    bool first = true;
    for (;;) {
        // Rows are fetched one by one because buf and ind have room for a single row.
        sword r = OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        // The normal end of the rows. A query that finds none leaves the loop with an empty
        // answer, which differs from "<null>", the answer for one row holding a null.
        if (r == OCI_NO_DATA)
            break;
        // A fetch that succeeds with a warning still delivers its row and is accepted. On an error
        // the rows gathered so far are dropped and the error alone is the answer, so a query that
        // fails on a later row answers like one that fails at once.
        if (r != OCI_SUCCESS && r != OCI_SUCCESS_WITH_INFO)
            return ora(s.code());
        // An indicator of -1 marks a null, and buf must not be read then because it may still hold
        // the previous row. The commissions of department 30 in ascending order become
        // "0|300|500|<null>|<null>".
        out += (first ? "" : "|") + (ind == -1 ? std::string("<null>") : std::string(buf));
        first = false;
    }
    return out;
}

} // namespace

TEST(OciConformance, OracleDocumentedAnswers)
{
    TestInstance inst;
    // The whole script is handed over in one call, and it has to run before the first case because
    // the cases create no tables themselves.
    inst.run("SCOTT", kSchema);
    Session s;
    // ASSERT ends the test at once here, since every case would fail without a session.
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    int total = 0, oracle = 0, listed = 0;
    std::string category;
    for (const Case &c : kCases) {
        // Skipped cases leave before total is raised, so they do not appear in the closing summary
        // at all.
        if (c.listed && strcmp(c.listed, "skip") == 0)
            continue;
        total++;
        std::string got = answer(s, c);
        // Runs after got has taken its own copy of the answer, and also after a case that failed.
        // It takes back row changes, so the DML counts start from the schema's rows each time, but
        // not the sequence s_conf or the numbers drawn from it, which the sequence cases rely on.
        s.exec("ROLLBACK"); /* every case sees the same rows */
        // Oracle's answer is tested first, so a case with a listed error also passes, and is
        // counted as Oracle's, when the library gives the documented answer. A mismatch is
        // recorded with ADD_FAILURE, which does not stop the loop, so one run shows all the
        // differing cases.
        if (got == c.oracle)
            oracle++;
        else if (c.listed && got == c.listed)
            listed++;
        else
            ADD_FAILURE() << "[" << c.category << "] " << c.sql << "\n  Oracle: " << c.oracle
                          << "  (" << c.source << ")\n  got:    " << got;
    }
    // The summary is printed whether or not cases failed. The cases that are in neither of the two
    // counts are the ones reported as failures above.
    printf("conformance: %d of %d cases give Oracle's answer, %d a listed error\n", oracle, total, listed);
}

/* The stored value of 7456123.89 in columns of the precisions and scales of the NUMBER Data Type page:
 * rounded to the scale, refused beyond the precision; CHAR values blank-padded to their length. */
TEST(OciConformance, StoredValuesAsOracleKeepsThem)
{
    TestInstance inst;
    // The scales cover four ways to keep one value: n as given, n9 rounded to whole numbers, n91
    // to one decimal, and n72m with its negative scale to hundreds. With scale -2 the seven digits
    // are counted from the hundreds upwards, so the value fits easily.
    inst.run("SCOTT", "create table k (n number, n9 number(9), n91 number(9,1), n72m number(7,-2), "
                      "c char(5), v varchar2(5));");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS,
              s.exec("insert into k values (7456123.89, 7456123.89, 7456123.89, 7456123.89, 'ab', 'ab')"))
        << s.text();
    // From 7456123.89 the unlimited column keeps both decimals, scale 0 rounds up to 7456124,
    // scale 1 gives 7456123.9, and scale -2 drops the 23.89 and gives 7456100.
    EXPECT_EQ("7456123.89", s.rows("select n from k"));
    EXPECT_EQ("7456124", s.rows("select n9 from k"));
    EXPECT_EQ("7456123.9", s.rows("select n91 from k"));
    EXPECT_EQ("7456100", s.rows("select n72m from k"));
    // The lengths show what is stored: 'ab' fills char(5) with three blanks and stays two
    // characters long in varchar2(5).
    EXPECT_EQ("5|2", s.rows("select length(c) from k union all select length(v) from k"));
    // The padded value still equals the short literal, because a CHAR column is compared with a
    // literal as if the shorter side were filled with blanks.
    EXPECT_EQ("1", s.rows("select count(*) from k where c = 'ab'"));
    // An update has to round and pad just as an insert does. 1.25 lies exactly halfway between two
    // values of scale 1 and must go away from zero to 1.3; rounding halves to the even digit would
    // give 1.2. 'x' is filled up to five characters again.
    ASSERT_EQ(OCI_SUCCESS, s.exec("update k set n91 = 1.25, c = 'x'")) << s.text();
    EXPECT_EQ("1.3", s.rows("select n91 from k"));
    EXPECT_EQ("x    ", s.rows("select c from k"));
    // number(7,2) leaves five digits before the decimal point, and 7456123.89 has seven, so the
    // insert is refused. number(9,1) above leaves eight, which is why the same value was accepted
    // there.
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table k2 (n72 number(7,2))"));
    EXPECT_EQ(OCI_ERROR, s.exec("insert into k2 values (7456123.89)"));
    // code() gives the bare error number, so the comparison is with 1438 and not with the padded
    // text "ORA-01438".
    EXPECT_EQ(1438, s.code()) << s.text();
}

/* A number NEXTVAL took is gone even when its transaction rolls back, and another session takes numbers
 * while that transaction is open, without waiting for it. */
TEST(OciConformance, SequenceNumbersStayTakenOutsideTransactions)
{
    TestInstance inst;
    inst.run("SCOTT", "create table k (n number); create sequence sq;");
    // Two sessions are needed, because the point is what b sees while a's transaction is still
    // open.
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw));
    // This takes number 1 and leaves the transaction open: no commit follows, and the rollback
    // comes after b has drawn its number.
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into k values (sq.nextval)")) << a.text();
    // b must get 2 at once. If the number were part of a's transaction, b would have to wait for
    // its end or would be given 1 a second time.
    EXPECT_EQ("2", b.rows("select sq.nextval from dual")) << b.text();
    ASSERT_EQ(OCI_SUCCESS, a.exec("rollback"));
    // The rollback returns neither a's 1 nor b's 2, so the next number is 3.
    EXPECT_EQ("3", a.rows("select sq.nextval from dual"));
    // CURRVAL repeats the number this session drew last and does not advance the sequence.
    EXPECT_EQ("3", a.rows("select sq.currval from dual"));
    // The inserted row is gone although its number stays used, which shows that the rollback
    // itself did take effect.
    EXPECT_EQ("0", a.rows("select count(*) from k"));
    // The drop is made in one session and checked in the other: b has already used the sequence
    // and must still get ORA-02289 now that it no longer exists.
    ASSERT_EQ(OCI_SUCCESS, a.exec("drop sequence sq"));
    EXPECT_EQ(OCI_ERROR, b.exec("select sq.nextval from dual"));
    EXPECT_EQ(2289, b.code()) << b.text();
}

/* A number column compared with a text that is no number is ORA-01722 whatever rows reach the condition:
 * through its key, an index, a plain column, on an empty table; a text column compared with the same text
 * is an ordinary comparison, a subquery's column is checked against its own table. */
TEST(OciConformance, TextThatIsNoNumberAgainstNumberColumnsWhateverThePlan)
{
    TestInstance inst;
    // Each number column of k can be reached in a different way: id through its primary key, ix
    // through an index, and plain by reading the rows. Table e stays empty, so a comparison there
    // fails only if the text is checked without a row to convert.
    inst.run("SCOTT", "create table k (id number(6) primary key, ix number, plain number, name varchar2(9));"
                      "create index k_ix on k (ix);"
                      "create table e (id number primary key);"
                      "insert into k values (1, 2, 3, 'abc');");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // The list varies the access path and also the form: the text on the left side, inside an OR
    // whose other half matches the row, inside an IN list, and in a DELETE. Each must answer with
    // the same error, because none may let an index lookup simply find nothing and return no rows.
    for (const char *sql : {"select name from k where id = 'abc'", "select name from k where ix = 'abc'",
                            "select name from k where plain = 'abc'", "select name from k where 'abc' < ix",
                            "select id from e where id = 'abc'", "select name from k where ix = 'abc' or id = 1",
                            "select name from k where id in ('abc', 'd')", "delete from e where id = 'abc'"}) {
        EXPECT_EQ(OCI_ERROR, s.exec(sql)) << sql;
        EXPECT_EQ(1722, s.code()) << sql << ": " << s.text();
        /* executed again (the statement is compiled once more): the same error */
        EXPECT_EQ(OCI_ERROR, s.exec(sql)) << sql;
    }
    // The counterpart of the loop: the same text against a text column is a plain comparison and
    // finds the row.
    EXPECT_EQ("abc", s.rows("select name from k where name = 'abc'"));
    // A text that is a number is converted and matches, so the error depends on the content of the
    // text and not on its type alone.
    EXPECT_EQ("1", s.rows("select id from k where id = '1'"));
    // The condition belongs to the text column of k2 inside the subquery and must be judged by
    // that column's type, not by the number columns around it.
    EXPECT_EQ("abc", s.rows("select name from k where exists (select 1 from k k2 where k2.name = 'abc')"));
    EXPECT_EQ("abc", s.rows("select name from k where name = 'abc' order by name"));
    // Two conditions on different tables in one statement: the text comparison counts one row, and
    // the number comparison on the empty table e adds none, so the answer is the single value 1.
    EXPECT_EQ("1", s.rows("select count(*) from k where name = 'abc' union all select id from e where id = 5"));
}

/* A list of numbers after IN gives the same answer at any length: a text column converts its texts to
 * numbers ('010' is 10, a text that is no number ORA-01722), a number column keeps its index. */
TEST(OciConformance, LongInListsAnswerAsShortOnes)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (code varchar2(5), v varchar2(5), n number(6) primary key);"
                      "insert into t values ('010', 'ab', 7);");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // The lengths run from a short list to thousands of entries, with 64 and 65 as direct
    // neighbours, and the expected answers are the same for all of them.
    for (int len : {2, 64, 65, 200, 3000}) {
        // The list has exactly len entries: 10 followed by 1001, 1002 and so on, up to 3999 for a
        // length of 3000. Just the first equals the stored '010' as a number, and none equals the
        // 7 in column n, so the answers do not depend on the length.
        std::string list = "10";
        for (int i = 1; i < len; i++)
            list += ", " + std::to_string(1000 + i);
        // The match exists only if '010' is converted to 10; compared as texts, '010' and '10'
        // differ and the count would be 0.
        EXPECT_EQ("1", s.rows("select count(*) from t where code in (" + list + ")")) << len << ": " << s.text();
        // NOT IN must convert in the same way: the row matches the list and is therefore left out.
        EXPECT_EQ("0", s.rows("select count(*) from t where code not in (" + list + ")")) << len;
        EXPECT_EQ("0", s.rows("select count(*) from t where n in (" + list + ")")) << len;
        // With 7 put in front the list is one entry longer than len, and the key column must find
        // its row.
        EXPECT_EQ("1", s.rows("select count(*) from t where n in (7, " + list + ")")) << len;
        // 'ab' cannot be converted, so the query has to fail at every length instead of counting
        // no match.
        EXPECT_EQ(OCI_ERROR, s.exec("select count(*) from t where v in (" + list + ")")) << len;
        EXPECT_EQ(1722, s.code()) << len << ": " << s.text();
    }
}

namespace {

/* The first column of every row of sql with one bind at position 1 (an integer when num, else a text),
 * as answer() gives it, "ORA-nnnnn" for an error; prepared again unless prepare is false. */
std::string with_bind(Session &s, const std::string &sql, bool num, const char *text, sb4 n, bool prepare = true)
{
    // Without prepare the statement last prepared on the session's handle is executed again and
    // sql is not looked at, so the caller must pass false only directly after a call with the same
    // statement. The call's result is used as a condition because OCI_SUCCESS is zero.
    if (prepare &&
        OCIStmtPrepare(s.st, s.err, (const OraText *)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, OCI_DEFAULT))
        return ora(s.code());
    OCIBind *b = nullptr;
    char buf[32];
    // The text is copied into a buffer of fixed size, whose full length is given to the bind; the
    // terminator marks where the value ends. A null text becomes an empty one, and anything beyond
    // 31 characters is cut off.
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    // A bind stores the address and the value is read at the execute, so n and buf must live until
    // then. Both are gone once this function returns, which is why every call binds again even
    // when it does not prepare. The 4 is the size of an sb4 in bytes.
    if (num)
        OCIBindByPos(s.st, &b, s.err, 1, &n, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    else
        OCIBindByPos(s.st, &b, s.err, 1, buf, sizeof buf, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr,
                     OCI_DEFAULT);
    if (OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
        return ora(s.code());
    char out[4000];
    sb2 ind = 0;
    OCIDefine *d = nullptr;
    // The output is defined again on each call for the same reason: out and ind are local to it.
    OCIDefineByPos(s.st, &d, s.err, 1, out, sizeof out, SQLT_STR, &ind, nullptr, nullptr, OCI_DEFAULT);
    std::string rows;
    for (bool first = true;; first = false) {
        sword r = OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (r == OCI_NO_DATA)
            break;
        // Here a fetch that succeeds with a warning is not accepted as a row, unlike in answer().
        if (r != OCI_SUCCESS)
            return ora(s.code());
        rows += (first ? "" : "|") + (ind == -1 ? std::string("<null>") : std::string(out));
    }
    return rows;
}

} // namespace

/* A column compared with a bind value of another type converts the character side to a number, as with a
 * literal: a VARCHAR2 column and a number bind ('010' is 10, a text that is no number ORA-01722), a NUMBER
 * column and a text bind ('010' is 10, 'abc' ORA-01722 through the key, an index or a plain column). Binds
 * of the column's own type compare as before; one statement handle bound with either type in turn. */
TEST(OciConformance, ColumnsComparedWithBindsOfAnotherType)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (id number(6) primary key, ix number, code varchar2(5), v varchar2(5));"
                      "create index t_ix on t (ix);"
                      "insert into t values (10, 20, '010', 'ab');");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // Each case gives one statement, the value to bind and the expected answer. If num is set, n
    // is bound and text stays null; otherwise text is bound and n is ignored. The pairs show the
    // conversion: code = :1 finds '010' with the number 10, but with the text '10' it finds no
    // row, so the answer is empty. The one DELETE must fail, because the checks after the loop
    // still need its row.
    struct BindCase {
        const char *sql;
        bool num;
        const char *text;
        sb4 n;
        const char *answer;
    } cases[] = {
        {"select id from t where code = :1", true, nullptr, 10, "10"},
        {"select id from t where code = :1", false, "010", 0, "10"},
        {"select id from t where code = :1", false, "10", 0, ""},
        {"select id from t where :1 <= code", true, nullptr, 10, "10"},
        {"select id from t where code between :1 and 11", true, nullptr, 9, "10"},
        {"select id from t where code in (:1, 7)", true, nullptr, 10, "10"},
        {"select id from t where v = :1", true, nullptr, 10, "ORA-01722"},
        {"select id from t where v = :1", false, "ab", 0, "10"},
        {"select code from t where id = :1", false, "010", 0, "010"},
        {"select code from t where id = :1", true, nullptr, 10, "010"},
        {"select code from t where id = :1", false, "abc", 0, "ORA-01722"},
        {"select code from t where ix = :1", false, "abc", 0, "ORA-01722"},
        {"select code from t where ix = :1", false, "20", 0, "010"},
        {"select code from t where id = :1", false, "abc", 0, "ORA-01722"},
        {"select code from t where id = :1", true, nullptr, 10, "010"},
        {"delete from t where id = :1", false, "x", 0, "ORA-01722"},
    };
    // The message appends c.text only when a text was bound; it is null in the number cases, and
    // building a string from it would be undefined.
    for (const BindCase &c : cases)
        EXPECT_EQ(c.answer, with_bind(s, c.sql, c.num, c.text, c.n))
            << c.sql << " with " << (c.num ? std::to_string(c.n) : std::string("'") + c.text + "'");
    /* one handle executed with binds of either type in turn: each execute answers for its own bind */
    const char *sql = "select code from t where id = :1";
    // This call prepares the statement, and the three after it pass false to bind and execute the
    // same handle again. The types go from number to text and back, so a conversion chosen for one
    // bind must not remain in force for the next.
    EXPECT_EQ("010", with_bind(s, sql, true, nullptr, 10));
    EXPECT_EQ("ORA-01722", with_bind(s, sql, false, "abc", 0, false));
    // The failed execute before this must leave the handle usable. '10' is converted to 10 and
    // finds the row, whose code is '010'.
    EXPECT_EQ("010", with_bind(s, sql, false, "10", 0, false));
    EXPECT_EQ("010", with_bind(s, sql, true, nullptr, 10, false));
    sql = "select id from t where code = :1";
    // This has to prepare again because sql has changed; otherwise the handle would still run the
    // query on id. As a text, '10' differs from '010', so no row is found.
    EXPECT_EQ("", with_bind(s, sql, false, "10", 0));
    // On the same handle the number 10 now converts the column and finds id 10. The last call
    // binds the text again and must go back to the plain text comparison, which finds nothing.
    EXPECT_EQ("10", with_bind(s, sql, true, nullptr, 10, false));
    EXPECT_EQ("", with_bind(s, sql, false, "10", 0, false));
}
