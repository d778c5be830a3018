/* ocisqlite-admin: creates and maintains an instance of the client library's database.
 *
 *   ocisqlite-admin init HOME [DB]                          instance with default database DB (ORCL)
 *   ocisqlite-admin create-database HOME DB
 *   ocisqlite-admin create-user HOME DB USER [--generate | --external]
 *   ocisqlite-admin password HOME DB USER [--generate]
 *   ocisqlite-admin grant HOME DB PRIV OWNER.OBJECT GRANTEE  PRIV: SELECT INSERT UPDATE DELETE ALL; OBJECT may be *
 *   ocisqlite-admin run HOME DB USER FILE                   runs an SQL script (FILE - : standard input)
 *   ocisqlite-admin demo HOME                               a small demo instance, made only when HOME has none
 *   ocisqlite-admin catalog-views HOME DB USER              the BREVANTA$SQL_ catalog views, in USER's schema
 *   ocisqlite-admin unlock HOME DB USER                     unlocks an account locked by failed logons
 *   ocisqlite-admin profile HOME FAILED_LOGIN_ATTEMPTS N    failed logons that lock an account (UNLIMITED,
 *                                                           DEFAULT: 10)
 *   ocisqlite-admin row-version-table HOME DB OWNER GRANTEE...
 *                                                           the row-version table VIRODE in OWNER's schema
 *
 * row-version-table makes OWNER (a schema of its own, with a random password that is not shown) when it does
 * not exist, creates VIRODE (HCONN, HCURS, KEYVER, ROWVER) there, and grants SELECT, INSERT, UPDATE and DELETE
 * on it to every GRANTEE, whose sessions then find it by its bare name. Kept apart from the users' own
 * schemas, the agent's row-version statements never wait on a lock that a client's own statements hold.
 *
 * demo prints, on standard output and only when it makes the instance, four lines KEY=VALUE that a script
 * may read (OCISQLITE_HOME, OCISQLITE_DATABASE, OCISQLITE_USER, OCISQLITE_PASSWORD; the password is made
 * at random, never built in). When HOME already holds an instance it says so on standard error, prints
 * nothing on standard output and succeeds.
 *
 * A password is read as the first line of standard input, or with --generate made at random and printed.
 * Passwords are never taken from the command line, where other users of the machine could read them. */
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ocisqlite/ocisqlite.h"

static int usage() {
    fprintf(stderr,
            "usage: ocisqlite-admin init HOME [DB]\n"
            "       ocisqlite-admin create-database HOME DB\n"
            "       ocisqlite-admin create-user HOME DB USER [--generate | --external]\n"
            "       ocisqlite-admin password HOME DB USER [--generate]\n"
            "       ocisqlite-admin grant HOME DB PRIV OWNER.OBJECT GRANTEE\n"
            "       ocisqlite-admin run HOME DB USER FILE\n"
            "       ocisqlite-admin demo HOME\n"
            "       ocisqlite-admin catalog-views HOME DB USER\n"
            "       ocisqlite-admin unlock HOME DB USER\n"
            "       ocisqlite-admin profile HOME FAILED_LOGIN_ATTEMPTS N|UNLIMITED|DEFAULT\n"
            "       ocisqlite-admin row-version-table HOME DB OWNER GRANTEE...\n"
            "       ocisqlite-admin failover HOME [errors=N] [abort] [reauth] [split] [type=N] [fail=ORA]\n");
    return 2;
}

static int report(int rc, const std::string &err) {
    if (rc) fprintf(stderr, "ocisqlite-admin: ORA-%05d: %s\n", rc, err.c_str());
    return rc ? 1 : 0;
}

static bool read_password(std::string *pw) {
    if (isatty(0)) fprintf(stderr, "password: ");
    if (!std::getline(std::cin, *pw)) return false;
    while (!pw->empty() && (pw->back() == '\r' || pw->back() == '\n')) pw->pop_back();
    return !pw->empty();
}

static const char kDemoScript[] =
    "CREATE TABLE DEPARTMENTS (DEPTNO NUMBER(2) PRIMARY KEY, DNAME VARCHAR2(14) NOT NULL, LOC VARCHAR2(13));\n"
    "CREATE TABLE STAFF (ID NUMBER(4) PRIMARY KEY, NAME VARCHAR2(20) NOT NULL, JOB VARCHAR2(9),\n"
    "  HIRED DATE, SALARY NUMBER(7,2), DEPTNO NUMBER(2) REFERENCES DEPARTMENTS(DEPTNO));\n"
    "INSERT INTO DEPARTMENTS VALUES (10, 'ACCOUNTING', 'NORTH');\n"
    "INSERT INTO DEPARTMENTS VALUES (20, 'RESEARCH', 'SOUTH');\n"
    "INSERT INTO DEPARTMENTS VALUES (30, 'SALES', 'EAST');\n"
    "INSERT INTO STAFF VALUES (1, 'ADAMS', 'CLERK', TO_DATE('1987-05-23', 'YYYY-MM-DD'), 1100, 20);\n"
    "INSERT INTO STAFF VALUES (2, 'BAKER', 'ANALYST', TO_DATE('1981-12-03', 'YYYY-MM-DD'), 3000, 20);\n"
    "INSERT INTO STAFF VALUES (3, 'CLARK', 'MANAGER', TO_DATE('1981-06-09', 'YYYY-MM-DD'), 2450, 10);\n"
    "INSERT INTO STAFF VALUES (4, 'DAVIS', 'SALESMAN', TO_DATE('1981-02-20', 'YYYY-MM-DD'), 1600, 30);\n"
    "INSERT INTO STAFF VALUES (5, 'EVANS', 'SALESMAN', NULL, NULL, 30);\n"
    /* example procedures for {call ...}: a function, IN and OUT arguments, and a REF CURSOR */
    "CREATE PROCEDURE STAFF_OF_DEPT(P_DEPTNO IN NUMBER, P_ROWS OUT SYS_REFCURSOR) IS\n"
    "BEGIN\n"
    "  OPEN P_ROWS FOR SELECT ID, NAME, JOB FROM STAFF WHERE DEPTNO = P_DEPTNO ORDER BY ID;\n"
    "END;\n"
    "/\n"
    "CREATE PROCEDURE RAISE_SALARY(P_ID IN NUMBER, P_PERCENT IN NUMBER, P_NEW OUT NUMBER) IS\n"
    "BEGIN\n"
    "  IF P_PERCENT < 0 THEN RAISE_APPLICATION_ERROR(-20001, 'a raise cannot be negative'); END IF;\n"
    "  UPDATE STAFF SET SALARY = SALARY * (1 + P_PERCENT / 100) WHERE ID = P_ID;\n"
    "  SELECT SALARY INTO P_NEW FROM STAFF WHERE ID = P_ID;\n"
    "END;\n"
    "/\n"
    "CREATE FUNCTION DEPT_NAME(P_DEPTNO IN NUMBER) RETURN VARCHAR2 IS\n"
    "  V VARCHAR2(14);\n"
    "BEGIN\n"
    "  SELECT DNAME INTO V FROM DEPARTMENTS WHERE DEPTNO = P_DEPTNO;\n"
    "  RETURN V;\n"
    "END;\n"
    "/\n";

static int demo(const std::string &home) {
    struct stat sb;
    if (stat((home + "/catalog.db").c_str(), &sb) == 0) {
        fprintf(stderr, "ocisqlite-admin: demo instance exists in %s (its password was shown when it was made)\n",
                home.c_str());
        return 0;
    }
    std::string err, pw;
    int rc = osq_instance_create(home, "ORCL", &err);
    if (!rc) rc = osq_password_generate(16, &pw);
    if (!rc) rc = osq_user_create(home, "ORCL", "DEMO", &pw, &err);
    if (!rc) rc = osq_run_script(home, "ORCL", "DEMO", kDemoScript, &err);
    if (rc) return report(rc, err);
    char real[4096];
    std::string shown = realpath(home.c_str(), real) ? real : home;
    printf("OCISQLITE_HOME=%s\nOCISQLITE_DATABASE=ORCL\nOCISQLITE_USER=DEMO\nOCISQLITE_PASSWORD=%s\n", shown.c_str(),
           pw.c_str());
    return 0;
}

static const char kRowVersionTable[] =
    "CREATE TABLE VIRODE (HCONN VARCHAR2(16) NOT NULL, HCURS VARCHAR2(16) NOT NULL,\n"
    "  KEYVER VARCHAR2(32) NOT NULL, ROWVER VARCHAR2(32));\n"
    "CREATE INDEX VIRODE_KEY ON VIRODE (HCONN, HCURS, KEYVER);\n";

static int row_version_table(const std::string &home, const std::string &db, const std::string &owner,
                             char **grantees, int ngrantees) {
    std::string err, pw;
    if (osq_password_generate(24, &pw)) return report(600, "random generator not ready");
    int rc = osq_user_create(home, db, owner, &pw, &err);
    explicit_bzero(&pw[0], pw.size());
    if (rc == 1920) rc = 0; /* the owner exists: its table is made there */
    if (!rc) rc = osq_run_script(home, db, owner, kRowVersionTable, &err);
    static const char *const privs[] = {"SELECT", "INSERT", "UPDATE", "DELETE"};
    for (int i = 0; !rc && i < ngrantees; i++)
        for (const char *priv : privs)
            if (!rc) rc = osq_grant(home, db, grantees[i], owner, "VIRODE", priv, &err);
    return report(rc, err);
}

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string cmd = argv[1], home = argv[2], err;
    if (cmd == "init") {
        if (argc > 4) return usage();
        return report(osq_instance_create(home, argc == 4 ? argv[3] : "ORCL", &err), err);
    }
    if (cmd == "demo") return argc == 3 ? demo(home) : usage();
    if (cmd == "create-database") {
        if (argc != 4) return usage();
        return report(osq_database_create(home, argv[3], &err), err);
    }
    if (cmd == "create-user" || cmd == "password") {
        if (argc != 5 && argc != 6) return usage();
        std::string opt = argc == 6 ? argv[5] : "";
        if (!opt.empty() && opt != "--generate" && !(opt == "--external" && cmd == "create-user")) return usage();
        std::string pw;
        if (opt == "--generate") {
            if (osq_password_generate(16, &pw)) return report(600, "random generator not ready");
        } else if (opt != "--external" && !read_password(&pw)) {
            fprintf(stderr, "ocisqlite-admin: no password on standard input\n");
            return 1;
        }
        int rc = cmd == "create-user" ? osq_user_create(home, argv[3], argv[4], opt == "--external" ? nullptr : &pw, &err)
                                      : osq_user_password(home, argv[3], argv[4], pw, &err);
        if (!rc && opt == "--generate") printf("password %s\n", pw.c_str());
        return report(rc, err);
    }
    if (cmd == "grant") {
        if (argc != 7) return usage();
        std::string target = argv[5];
        size_t dot = target.find('.');
        if (dot == std::string::npos) return usage();
        return report(osq_grant(home, argv[3], argv[6], target.substr(0, dot), target.substr(dot + 1), argv[4], &err), err);
    }
    if (cmd == "unlock") {
        if (argc != 5) return usage();
        return report(osq_user_unlock(home, argv[3], argv[4], &err), err);
    }
    if (cmd == "profile") {
        if (argc != 5) return usage();
        return report(osq_profile_set(home, argv[3], argv[4], &err), err);
    }
    if (cmd == "catalog-views") {
        if (argc != 5) return usage();
        return report(osq_catalog_views_create(home, argv[3], argv[4], &err), err);
    }
    if (cmd == "row-version-table") {
        if (argc < 6) return usage();
        return row_version_table(home, argv[3], argv[4], argv + 5, argc - 5);
    }
    if (cmd == "failover") {
        /* arms a failover for the next call of a session of the instance (OCISQLITE_FAILOVER_SEAM=1) */
        std::string words;
        for (int i = 3; i < argc; i++) words += std::string(i > 3 ? " " : "") + argv[i];
        OsqFailoverPlan plan;
        if (!osq_failover_plan_parse(words, &plan)) return usage();
        return report(osq_failover_arm_file(home, plan, &err), err);
    }
    if (cmd == "run") {
        if (argc != 6) return usage();
        std::stringstream ss;
        if (strcmp(argv[5], "-") == 0) ss << std::cin.rdbuf();
        else {
            std::ifstream f(argv[5]);
            if (!f) {
                fprintf(stderr, "ocisqlite-admin: cannot read %s\n", argv[5]);
                return 1;
            }
            ss << f.rdbuf();
        }
        return report(osq_run_script(home, argv[3], argv[4], ss.str(), &err), err);
    }
    return usage();
}
