/* db-coldesc: the OCI access layer's own column record, OciColDesc. One describes a result column, a bound
 * parameter or a procedure argument; the cursor object keeps three arrays of them (result columns with
 * the LOB target columns of a rewritten INSERT or UPDATE, parameters, procedure arguments). The arrays
 * are allocated zeroed. Values of a column whose intermediate flag is 1 pass through the record's own
 * intermediate buffer (an array of LOB locators or date-time descriptors for the external types 112,
 * 113 and 187) instead of the dataset's column storage; that buffer belongs to the record. */
#ifndef BRV_DRV_ORA8_DB_COLDESC_H
#define BRV_DRV_ORA8_DB_COLDESC_H

#include <cstdint>

enum {
    OCICOL_NAME_MAX = 1024,    /* bytes of a column name, without its NUL */
    OCICOL_ARGNAME_MAX = 4096, /* bytes of a procedure argument's name, without its NUL */
};

constexpr int8_t OCICOL_SCALE_FLOAT = -127; /* the scale OCI reports for a FLOAT column */

struct OciColDesc {
    char name[OCICOL_NAME_MAX + 1]; /* NUL-terminated */
    uint16_t ora_type;              /* the OCI data type code of the column */
    uint16_t size;                  /* byte size; a described size of 0 is stored as 1 */
    int16_t precision;
    int8_t scale;                   /* OCICOL_SCALE_FLOAT marks a FLOAT column */
    uint8_t nullable;               /* 1 when the column admits nulls */
    uint16_t charset_id;            /* from the define, or from the table description of the LOB rewrite */
    uint16_t charset_form;          /* 2 for national character columns */
    uint32_t param_flag;            /* 1 for a bound parameter (which owns no LOB locators) */
    uint16_t table_col_index;       /* LOB rewrite: the column's index in its table */
    uint16_t placeholder;           /* LOB rewrite: the placeholder number that feeds the column */
    uint16_t returning_order;       /* LOB rewrite: the column's place in RETURNING INTO */
    uint32_t quoted_name;           /* LOB rewrite: 1 when the statement names the column in double quotes */
    uint32_t text_pos;              /* LOB rewrite: offset of its EMPTY_CLOB() / EMPTY_BLOB() in the new text */
    uint16_t ext_type;              /* the OCI external type of the define or bind */
    uint32_t interm_flag;           /* 1 when values pass through interm_buf */
    uint32_t interm_count;          /* intermediate buffer: elements */
    uint32_t interm_elem_size;      /* intermediate buffer: bytes per element */
    void *interm_buf;               /* intermediate buffer, owned */
    uint16_t position;              /* procedure argument position, 0 = the return value */
    uint32_t direction;             /* 0 input, 1 output, 2 input/output */
    char arg_name[OCICOL_ARGNAME_MAX + 1]; /* procedure argument name, NUL-terminated */
    uint32_t lob_delivered;         /* LOB transfer: bytes delivered so far */
    uint32_t lob_remaining;         /* LOB transfer: bytes still to deliver */
    uint32_t lob_row;               /* LOB transfer: the row being read */
    uint16_t ds_col;                /* procedure call: the value's column in its dataset */
    uint32_t long_cell;             /* procedure call: 1 when the value is bound in a long cell's buffer */
};

#endif
