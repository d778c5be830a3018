/* oci_plsql: stored procedures, functions and packages. The registry is not kept yet: no object is found. */
#include "ocisqlite/oci_int.h"

sword plsql_describe(OCISession *, const std::string &, const std::string &, ub1, OCIDescribe *, OCIError *)
{
    return OCI_NO_DATA;
}
