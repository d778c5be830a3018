/* xdr_msgcat: the names records of the catalog calls and the argument messages of procedures 30 to 40. */
#include "rpc/xdr_msg.h"

#include <initializer_list>

namespace {

// Codes the names records and argument messages by running field coders in one fixed sequence, and
// that sequence is the wire layout, so reordering fields breaks peers. The same functions encode,
// decode and free, depending on xdrs->x_op. Each argument coder handles the cursor first, then an
// optional names record whose coder passes its texts here in wire order. A failing coder ends the
// chain at once. While freeing, the text and number coders return TRUE, so no && chain stops
// before the last field is released.
bool_t texts(XDR *xdrs, std::initializer_list<char **> fields)
{
    for (char **f : fields)
        if (!xdr_NullableString(xdrs, f))
            return FALSE;
    return TRUE;
}

} // namespace

bool_t xdr_ColumnPrivilegesNames(XDR *xdrs, ColumnPrivilegesNames *n)
{
    return texts(xdrs, {&n->catalog, &n->schema, &n->table, &n->column});
}

bool_t xdr_ColumnsNames(XDR *xdrs, ColumnsNames *n)
{
    return texts(xdrs, {&n->catalog, &n->schema, &n->table, &n->column});
}

bool_t xdr_ForeignKeysNames(XDR *xdrs, ForeignKeysNames *n)
{
    // The three primary-key texts come before the three foreign-key ones. With all six null the
    // record still takes 24 bytes, one zero length each.
    return texts(xdrs, {&n->pk_catalog, &n->pk_schema, &n->pk_table, &n->fk_catalog, &n->fk_schema, &n->fk_table});
}

bool_t xdr_PrimaryKeysNames(XDR *xdrs, PrimaryKeysNames *n)
{
    return texts(xdrs, {&n->catalog, &n->schema, &n->table});
}

bool_t xdr_ProcedureColumnsNames(XDR *xdrs, ProcedureColumnsNames *n)
{
    return texts(xdrs, {&n->catalog, &n->schema, &n->procedure, &n->column});
}

bool_t xdr_ProceduresNames(XDR *xdrs, ProceduresNames *n)
{
    return texts(xdrs, {&n->catalog, &n->schema, &n->procedure});
}

bool_t xdr_SpecialColumnsNames(XDR *xdrs, SpecialColumnsNames *n)
{
    // The three numbers follow the texts, each widened to a 4-byte item. With all texts null the
    // record is 3 x 4 + 3 x 4 = 24 bytes.
    return texts(xdrs, {&n->catalog, &n->schema, &n->table}) && xdr_UInt16(xdrs, &n->identifier_type) &&
           xdr_UInt16(xdrs, &n->scope) && xdr_UInt16(xdrs, &n->nullable);
}

bool_t xdr_StatisticsNames(XDR *xdrs, StatisticsNames *n)
{
    // The braces fix the evaluation order of the texts, and && makes the numbers wait for them, so
    // both flags are read only after the last text was decoded.
    return texts(xdrs, {&n->catalog, &n->schema, &n->table}) && xdr_UInt16(xdrs, &n->unique) &&
           xdr_UInt16(xdrs, &n->accuracy);
}

bool_t xdr_TablePrivilegesNames(XDR *xdrs, TablePrivilegesNames *n)
{
    return texts(xdrs, {&n->catalog, &n->schema, &n->table});
}

bool_t xdr_TablesNames(XDR *xdrs, TablesNames *n)
{
    // table_type travels as a fourth nullable text, so a null pointer and an empty text stay
    // distinct for the receiver.
    return texts(xdrs, {&n->catalog, &n->schema, &n->table, &n->table_type});
}

bool_t xdr_SpareNameRecord(XDR *xdrs, SpareNameRecord *n)
{
    if (!texts(xdrs, {&n->text0, &n->text1}))
        return FALSE;
    // The loop variable is a reference because decoding writes through it into the record. No
    // element count travels, so both peers must agree on the size of number.
    for (uint16_t &v : n->number)
        if (!xdr_UInt16(xdrs, &v))
            return FALSE;
    return TRUE;
}

// One name builds the message type, the names type and both coder names: Columns yields
// xdr_DDColumnsArgs, which calls xdr_ColumnsNames. A null names pointer costs only the false flag,
// making the whole message 8 bytes. When decoding, xdr_Optional allocates the record zeroed, so
// texts not reached before a failure are null when the free step visits them.
#define DD_ARGS_CODER(name)                                                                                  \
    bool_t xdr_DD##name##Args(XDR *xdrs, DD##name##Args *m)                                                  \
    {                                                                                                        \
        return xdr_Handle(xdrs, &m->cursor) && xdr_Optional<name##Names>(xdrs, &m->names, xdr_##name##Names); \
    }
DD_ARGS_CODER(ColumnPrivileges)
DD_ARGS_CODER(Columns)
DD_ARGS_CODER(ForeignKeys)
DD_ARGS_CODER(PrimaryKeys)
DD_ARGS_CODER(ProcedureColumns)
DD_ARGS_CODER(Procedures)
DD_ARGS_CODER(SpecialColumns)
DD_ARGS_CODER(Statistics)
DD_ARGS_CODER(TablePrivileges)
DD_ARGS_CODER(Tables)
#undef DD_ARGS_CODER

bool_t xdr_DDTypeInfoArgs(XDR *xdrs, DDTypeInfoArgs *m)
{
    // This message has no names record, so the macro does not fit it. sql_type is sign-extended on
    // the wire: -9 travels as FFFFFFF7 and decodes to -9 again.
    return xdr_Handle(xdrs, &m->cursor) && xdr_Int16(xdrs, &m->sql_type);
}
