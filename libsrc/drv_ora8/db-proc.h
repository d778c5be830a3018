/* db-proc: stored procedure and function calls in the OCI access layer. A call text, as the escape
 * translation leaves it ("name(args)" or ":n:=name(args)", every parameter marker a placeholder :n), is
 * analysed at prepare: the called name is split into schema, package and procedure, the top-level arguments
 * are counted and the placeholders matched with the arguments of the object that OCIDescribeAny finds (a
 * standalone procedure or function, or a subprogram of a package); the cursor record then gets one
 * parameter description per placeholder, labelled "*I", "*O" or "*B" by direction. At execute the call is
 * wrapped into the block "begin\n...;\nend;" (with ":retval := " before a function called without the
 * return form, and placeholders added for REF CURSOR arguments the text leaves out), bound by position
 * (inputs from the parameter dataset, outputs into an output dataset made for them, REF CURSOR arguments as
 * statement handles), executed, and its REF CURSOR results handed out one after another.
 *
 *   DB_ProcDescribe     at prepare: analysis, describe and parameter descriptions
 *   DB_ProcPrepare      at execute: the call block, prepared
 *   DB_ProcBind         binds of the call block
 *   DB_ProcExecute      its execute and the output values
 *   DB_RsetCount, DB_NextRset, DB_RsetFree   the REF CURSOR results
 *   db_*                the steps, for the tests
 *
 * Errors go to the cursor record's error list. */
#ifndef BRV_DRV_ORA8_DB_PROC_H
#define BRV_DRV_ORA8_DB_PROC_H

#include <cstdint>

#include "drv_ora8/db-curs.h"

enum {
    DBPROC_MAX_ARGS = 320,    /* call arguments and placeholders */
    DBPROC_NAME_MAX = 220,    /* characters of the called name */
    DBPROC_INOUT_MAX = 32760, /* bytes of one input/output or output value of a long or text type */
};

/* 1 when the call text has the return form ":n = name(...)", 0 when not, 68 for a text that begins with
 * ":" and has no "=". */
uint32_t db_HasReturnValue(const char *text);

/* The called name of the text: its start and length, and its parts into schema, package and procedure.
 * 0, or 68 for a name longer than the fields. */
uint32_t db_ParseProcName(DB_Curs *curs, const char *text);

/* Counts the placeholders of the call text and records for each the argument position it stands for (0 the
 * return value) into pos (DBPROC_MAX_ARGS entries); the count into curs->placeholders. 0, 15 (a marker
 * inside an expression: "The stored procedure call is too complex"), 43 (more than 320), 68 (no closing
 * parenthesis). */
uint32_t db_ParseCallArgs(DB_Curs *curs, const char *text, uint16_t markers, uint32_t *pos);

/* The argument descriptions of the called object (entry 0 a function's return value). 0, 15, 16. */
uint32_t db_GetProcArgDescs(DB_Curs *curs);

/* The top-level arguments of the call text; none or empty parentheses give 0. */
uint32_t db_ProcCountCallArgs(const char *text, uint32_t name_end, uint32_t *count);

/* At prepare of a call, for the statement's number of parameter markers. 0, 15, 16, 43, 68. */
uint32_t DB_ProcDescribe(DB_Curs *curs, uint16_t markers);

/* The call block of the cursor's call into *block (malloc), REF CURSOR placeholders added. 0 or 16. */
uint32_t db_ProcBlockText(DB_Curs *curs, char **block);

/* At execute: the call block, prepared. 0, 16, 68. */
uint32_t DB_ProcPrepare(DB_Curs *curs);

/* Binds every placeholder of the prepared block. 0, 15, 16, 43, 48, 49. */
uint32_t DB_ProcBind(DB_Curs *curs);

/* Executes the bound block; the output values into the cursor record's output dataset. 0, 15, 16. */
uint32_t DB_ProcExecute(DB_Curs *curs);

/* The number of REF CURSOR results of the last execute; the next one to hand out becomes the first. */
uint32_t DB_RsetCount(DB_Curs *curs);

/* Hands the procedure cursor's next REF CURSOR result to the result cursor and describes its columns into
 * the cursor record's column descriptions. 0, 73 when all have been handed out, or the describe's code. */
uint32_t DB_NextRset(DB_Curs *results, DB_Curs *proc);

/* Frees the REF CURSOR handles not handed out. 0. */
uint32_t DB_RsetFree(DB_Curs *curs);

#endif
