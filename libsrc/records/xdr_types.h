/* xdr_types: the records that travel inside the protocol messages and that the engine's slots take or fill:
 * parameter descriptions, the error answer, the conversion table, the connect request, the catalog calls' names
 * records, batch items and XA transaction identifiers. Plain records, with no coder in sight, so that the
 * engine layers can use them without the XDR library; their wire forms are in xdr_db.h and xdr_msg.h.
 *
 * Every pointer field is owned by the record and allocated with malloc/calloc (the XDR library releases with
 * free); an empty pointer is a missing value. */
#ifndef BRV_RECORDS_XDR_TYPES_H
#define BRV_RECORDS_XDR_TYPES_H

#include <cstdint>

#include "util/dataset.h"

/* A client's description of one parameter (16 bytes, the same layout in the scrollable cursor layer). */
struct ParamDesc {
    int32_t sql_type;        /* ODBC SQL type */
    uint32_t ctype;          /* C type of the values */
    uint32_t column_size;
    uint16_t decimal_digits;
    int16_t kind;            /* parameter kind (input, output, both) */
};

/* A parameter description with the parameter's name, which the description owns. */
struct ParamDescEx {
    int32_t sql_type;
    uint32_t ctype;
    uint32_t column_size;
    uint16_t decimal_digits;
    int16_t kind;
    char *name;
};

static_assert(sizeof(ParamDesc) == 16);

/* The error answer of a handle: the first record's native error and up to ERRORANSWER_MAX texts. */
constexpr uint32_t ERRORANSWER_MAX = 10;
struct ErrorAnswer {
    int32_t native_error;
    uint32_t count;          /* texts in use */
    char **texts;            /* count texts; each may be empty */
};

/* One row of the conversion table. */
struct ConvertEntry {
    uint32_t sql_type;       /* travels as a C type item */
    uint32_t length;
    uint32_t mask;           /* conversion mask */
};

/* The conversion table; only version 1 exists. */
struct ConvertTable {
    uint16_t version;
    uint32_t count;
    ConvertEntry *entries;
};

/* The two texts of an environment open; carried, never acted upon. */
struct EnvOpenArgs {
    char *text0;
    char *text1;
};

/* The client identification of a client that speaks UTF-16 begins with these four bytes. */
constexpr unsigned char CONNECTINFO_WIDE_MARK[4] = {0x57, 0x7F, 0x01, 0x01};

/* A connect request, in wire order, then two fields that never travel. */
struct ConnectInfo {
    char *text0;
    char *client_id;         /* client identification */
    char *text2;
    char *sid;               /* Oracle SID */
    char *text4;
    char *database;          /* connect string */
    uint32_t access_mode;    /* bool */
    char *user;
    char *password;
    uint16_t number9;
    char *text10;
    uint16_t number11;
    uint32_t local_word;     /* never travels */
    void *local_ptr;         /* never travels; released by the free step */
};

/* The names records of the catalog calls; every text may be empty. */
struct ColumnPrivilegesNames {
    char *catalog, *schema, *table, *column;
};
struct ColumnsNames {
    char *catalog, *schema, *table, *column;
};
struct ForeignKeysNames {
    char *pk_catalog, *pk_schema, *pk_table;
    char *fk_catalog, *fk_schema, *fk_table;
};
struct PrimaryKeysNames {
    char *catalog, *schema, *table;
};
struct TablePrivilegesNames {
    char *catalog, *schema, *table;
};
struct ProceduresNames {
    char *catalog, *schema, *procedure;
};
struct ProcedureColumnsNames {
    char *catalog, *schema, *procedure, *column;
};
struct SpecialColumnsNames {
    char *catalog, *schema, *table;
    uint16_t identifier_type;
    uint16_t scope;
    uint16_t nullable;
};
struct StatisticsNames {
    char *catalog, *schema, *table;
    uint16_t unique;
    uint16_t accuracy;
};
struct TablesNames {
    char *catalog, *schema, *table, *table_type;
};
struct SpareNameRecord {
    char *text0, *text1;
    uint16_t number[5];
};

/* One statement of a batch. */
struct BatchItem {
    char *sql;               /* may be empty */
    uint32_t ndescs;         /* at most 65535 */
    ParamDesc *descs;
    Dataset *params;         /* may be empty; passes to the engine */
};

/* The X/Open XA transaction identifier. */
constexpr int32_t XID_DATA_SIZE = 128;
constexpr int32_t XID_PART_MAX = 64;   /* largest global transaction id and branch qualifier */
struct XID {
    int32_t formatID;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[XID_DATA_SIZE];
};

static_assert(sizeof(XID) == 140);

#endif
