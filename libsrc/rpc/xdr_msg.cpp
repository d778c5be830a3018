/* xdr_msg: coders of the nested records and of the messages of procedures 1 to 29 and 41 to 55 (the catalog
 * calls are in xdr_msgcat.cpp, the XA calls and parameter descriptions with names in xdr_msgxa.cpp). */
#include "rpc/xdr_msg.h"

#include <cstring>

#include "util/charset.h"

namespace {

// An absent dataset stays a null pointer in the record; a present one is coded by xdr_dataset
// behind the optional marker.
bool_t dataset_opt(XDR *xdrs, Dataset **p) { return xdr_Optional<Dataset>(xdrs, p, xdr_dataset); }

// The array coder takes two limits: at most 65535 items, because the count reaches the engine as
// 16 bits, and at least 52 wire bytes per description, for its check of a received count.
bool_t coldescs(XDR *xdrs, uint32_t *count, ColumnDesc **descs)
{
    return xdr_Array<ColumnDesc>(xdrs, count, descs, XDRMSG_MAX_U16_COUNT, XDRDB_COLDESC_MIN, xdr_coldesc);
}

bool_t paramdescs(XDR *xdrs, uint32_t *count, ParamDesc **descs)
{
    return xdr_Array<ParamDesc>(xdrs, count, descs, XDRMSG_MAX_U16_COUNT, XDRDB_PARAMDESC_MIN, xdr_paramdesc);
}

// A 16-bit item still fills a whole 4-byte XDR unit, hence the 4 as smallest item size. The caller
// chooses the largest count.
bool_t u16_array(XDR *xdrs, uint32_t *count, uint16_t **items, uint32_t max)
{
    return xdr_Array<uint16_t>(xdrs, count, items, max, 4, xdr_UInt16);
}

// The smallest entry is 16 bytes: column, attribute and kind at 4 each, then at least 4 of value.
// Only a double or a text with characters needs more.
bool_t colattrs(XDR *xdrs, uint32_t *count, AttrEntry **attrs)
{
    return xdr_Array<AttrEntry>(xdrs, count, attrs, XDRMSG_MAX_U16_COUNT, 16, xdr_ColAttr);
}

/* The data of GetDataResult and PutDataArgs: counted bytes, or for C type 24 UTF-16 in memory and a UTF-8
 * block on the wire. Decoding reads the bytes first; wide_decode converts them once the C type is known. */
bool_t data_encode(XDR *xdrs, uint32_t ctype, uint8_t **data, uint32_t *length)
{
    // The UTF-8 block is laid out like counted bytes (count, bytes, padding), so a decoder can
    // read either before it knows the C type. Null data or data shorter than one unit takes the
    // plain path below.
    if (ctype == CT_WCHAR && *data != nullptr && *length / 2 > 0)
        return xdr_wchars_utf8(xdrs, reinterpret_cast<uint16_t *>(*data), *length / 2);
    return xdr_CountedBytes(xdrs, data, length);
}

/* Replaces received UTF-8 bytes by their UTF-16 form, length in bytes. */
bool wide_decode(uint8_t **data, uint32_t *length)
{
    // No data needs no conversion, so the pointer and length stay as they were received.
    if (*data == nullptr || *length == 0)
        return true;
    const char *utf8 = reinterpret_cast<const char *>(*data);
    // This count bounds both the buffer and the conversion loop. The extra unit in the allocation
    // keeps the request above zero even when the count is 0.
    uint32_t chars = utf8_char_count(utf8, static_cast<int32_t>(*length));
    uint16_t *units = static_cast<uint16_t *>(xdrmsg_alloc(static_cast<size_t>(chars) + 1, sizeof(uint16_t)));
    // On failure the received bytes are released and both fields emptied, so that a later free
    // pass over the record does not release them again.
    if (units == nullptr) {
        free(*data);
        *data = nullptr;
        *length = 0;
        return false;
    }
    uint16_t used;
    uint32_t n = 0, pos = 0;
    /* The converter reports bytes used in 16 bits: convert in pieces below that. */
    while (pos < *length && n < chars) {
        // With 70000 bytes the pieces are 32768, 32768 and 4464 if the converter uses each one up.
        // The position moves by the bytes it reports as used, not by the piece size, so the next
        // piece starts where it stopped.
        uint32_t piece = *length - pos < 32768 ? *length - pos : 32768;
        uint32_t got = utf8_to_ucs2_n(utf8 + pos, units + n, piece, chars - n, &used);
        n += got;
        pos += used;
        // A piece that yields no unit ends the loop, which could otherwise repeat at the same
        // position forever.
        if (got == 0)
            break;
    }
    // The old buffer can go only now, since the loop reads from it. The length comes from the
    // units really written, not from the estimate: 3 units give 6 bytes.
    free(*data);
    *data = reinterpret_cast<uint8_t *>(units);
    *length = n * 2;
    return true;
}

} // namespace

/* ---- nested records ---- */

bool_t xdr_OptionValue(XDR *xdrs, OptionValue *v)
{
    // Freeing ignores the kind, which works because text has a field of its own. That field must
    // therefore be null or an owned string even for a number, as a zero fill before decoding
    // ensures.
    if (xdrs->x_op == XDR_FREE)
        return xdr_NullableString(xdrs, &v->text);
    if (!xdr_Int16(xdrs, &v->kind))
        return FALSE;
    // The kind decides what follows on the wire: nothing at all for OPTVAL_NONE. An unknown kind
    // fails, because the size of its value could not be known.
    switch (v->kind) {
    case OPTVAL_NONE: return TRUE;
    case OPTVAL_TEXT: return xdr_NullableString(xdrs, &v->text);
    case OPTVAL_NUMBER: return xdr_Int32(xdrs, &v->number);
    default: return FALSE;
    }
}

bool_t xdr_AttrValue(XDR *xdrs, AttrEntry *e)
{
    // Only a text value owns memory, so the kind must still be the decoded one when the entry is
    // freed; changing it in between would leak the text or release something that is not one.
    if (xdrs->x_op == XDR_FREE) {
        if (e->kind == ATTR_TEXT)
            xdr_NullableString(xdrs, &e->value.text);
        return TRUE;
    }
    if (!xdr_Int16(xdrs, &e->kind))
        return FALSE;
    switch (e->kind) {
    case ATTR_TEXT: return xdr_NullableString(xdrs, &e->value.text);
    case ATTR_INT: return xdr_Int32(xdrs, &e->value.i);
    case ATTR_UINT: return xdr_UInt32(xdrs, &e->value.u);
    case ATTR_DOUBLE: return xdr_Float64(xdrs, &e->value.d);
    default: return FALSE;
    }
}

// The wire order is column, attribute, kind, value; xdr_AttrValue codes the last two.
bool_t xdr_ColAttr(XDR *xdrs, AttrEntry *e)
{
    return xdr_UInt16(xdrs, &e->column) && xdr_Int16(xdrs, &e->attribute) && xdr_AttrValue(xdrs, e);
}

// As in the other chained coders here, the first failure stops the chain and leaves the later
// fields untouched. A record must be zero-filled before decoding, so that freeing a half-decoded
// one meets null pointers there.
bool_t xdr_ConnectInfo(XDR *xdrs, ConnectInfo *c)
{
    return xdr_NullableString(xdrs, &c->text0) && xdr_NullableString(xdrs, &c->client_id) &&
           xdr_NullableString(xdrs, &c->text2) && xdr_NullableString(xdrs, &c->sid) &&
           xdr_NullableString(xdrs, &c->text4) && xdr_NullableString(xdrs, &c->database) &&
           xdr_Bool(xdrs, &c->access_mode) && xdr_NullableString(xdrs, &c->user) &&
           xdr_NullableString(xdrs, &c->password) && xdr_UInt16(xdrs, &c->number9) &&
           xdr_NullableString(xdrs, &c->text10) && xdr_UInt16(xdrs, &c->number11) &&
           xdr_LocalPointer(xdrs, &c->local_ptr);
}

bool_t xdr_EnvOpenArgs(XDR *xdrs, EnvOpenArgs *a)
{
    return xdr_NullableString(xdrs, &a->text0) && xdr_NullableString(xdrs, &a->text1);
}

// Descriptions come before the parameter dataset here, whereas xdr_PrepareExecuteArgs and
// xdr_ExecuteDescribeArgs send the dataset first. The order is part of the wire form.
bool_t xdr_BatchItem(XDR *xdrs, BatchItem *b)
{
    return xdr_NullableString(xdrs, &b->sql) && paramdescs(xdrs, &b->ndescs, &b->descs) &&
           dataset_opt(xdrs, &b->params);
}

/* ---- messages ---- */

bool_t xdr_GetInfoArgs(XDR *xdrs, GetInfoArgs *m)
{
    return xdr_Handle(xdrs, &m->handle) && xdr_UInt32(xdrs, &m->attr);
}

// The return code does not gate the rest: the value is coded after a failed call too, so its kind
// must be a valid one even then. The other result coders here likewise send all their fields
// whatever the code.
bool_t xdr_GetInfoResult(XDR *xdrs, GetInfoResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_OptionValue(xdrs, &m->value);
}

bool_t xdr_SetOptionArgs(XDR *xdrs, SetOptionArgs *m)
{
    return xdr_Handle(xdrs, &m->handle) && xdr_UInt32(xdrs, &m->attr) && xdr_OptionValue(xdrs, &m->value);
}

bool_t xdr_GetErrorsResult(XDR *xdrs, GetErrorsResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_erroranswer(xdrs, &m->answer);
}

bool_t xdr_HandleResult(XDR *xdrs, HandleResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Handle(xdrs, &m->handle);
}

bool_t xdr_ConnectArgs(XDR *xdrs, ConnectArgs *m)
{
    return xdr_Handle(xdrs, &m->env) && xdr_Optional<ConnectInfo>(xdrs, &m->info, xdr_ConnectInfo);
}

bool_t xdr_ConnectResult(XDR *xdrs, ConnectResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Handle(xdrs, &m->conn) && xdr_NullableString(xdrs, &m->message);
}

bool_t xdr_GetCursorNameResult(XDR *xdrs, GetCursorNameResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_PlainString(xdrs, &m->name);
}

// One coder serves the cursor name, native SQL and prepare arguments through typedefs, so a change
// to its fields changes all three messages.
bool_t xdr_HandleTextArgs(XDR *xdrs, HandleTextArgs *m)
{
    return xdr_Handle(xdrs, &m->handle) && xdr_PlainString(xdrs, &m->text);
}

bool_t xdr_SetParamsArgs(XDR *xdrs, SetParamsArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && dataset_opt(xdrs, &m->params);
}

bool_t xdr_Reserved14Args(XDR *xdrs, Reserved14Args *m)
{
    return xdr_Handle(xdrs, &m->handle) && xdr_UInt16(xdrs, &m->a) && xdr_UInt16(xdrs, &m->b);
}

bool_t xdr_Reserved14Result(XDR *xdrs, Reserved14Result *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_UInt16(xdrs, &m->out);
}

bool_t xdr_DescribeResult(XDR *xdrs, DescribeResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && coldescs(xdrs, &m->count, &m->descs);
}

bool_t xdr_SetParamDescsArgs(XDR *xdrs, SetParamDescsArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && paramdescs(xdrs, &m->count, &m->descs);
}

// Also codes GetConvertTableArgs, where the 16-bit item holds the table version instead of a row
// limit.
bool_t xdr_FetchArgs(XDR *xdrs, FetchArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_UInt16(xdrs, &m->max_rows);
}

// The dataset is held by value, so there is no presence marker: an empty one still sends its
// column and row counts.
bool_t xdr_FetchResult(XDR *xdrs, FetchResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_dataset(xdrs, &m->rows);
}

bool_t xdr_GetConvertTableResult(XDR *xdrs, GetConvertTableResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Optional<ConvertTable>(xdrs, &m->table, xdr_converttable);
}

bool_t xdr_FetchAbsoluteArgs(XDR *xdrs, FetchAbsoluteArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_Int32(xdrs, &m->row);
}

bool_t xdr_ExtendedFetchResult(XDR *xdrs, ExtendedFetchResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Optional<RowStatusSet>(xdrs, &m->set, xdr_rowstatusset) &&
           xdr_UInt32(xdrs, &m->rowset_rows) && xdr_Int32(xdrs, &m->row_count);
}

bool_t xdr_SetPosArgs(XDR *xdrs, SetPosArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_Int32(xdrs, &m->row) && xdr_UInt16(xdrs, &m->op) &&
           xdr_UInt16(xdrs, &m->lock) && dataset_opt(xdrs, &m->values) &&
           u16_array(xdrs, &m->ncolumns, &m->columns, XDRMSG_MAX_U16_COUNT);
}

// Statuses are not held to 65535 here. The limit is the number of 4-byte items that the largest
// message could contain.
bool_t xdr_SetPosResult(XDR *xdrs, SetPosResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && u16_array(xdrs, &m->count, &m->statuses, XDRMSG_MAX_MESSAGE / 4);
}

bool_t xdr_GetDataArgs(XDR *xdrs, GetDataArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_Int32(xdrs, &m->column) && xdr_Int32(xdrs, &m->row) &&
           xdr_Length32(xdrs, &m->max_length);
}

bool_t xdr_GetDataResult(XDR *xdrs, GetDataResult *m)
{
    if (!xdr_RetCode(xdrs, &m->rc))
        return FALSE;
    // The data precedes its C type on the wire. Encoding can look at the type in the record, but
    // decoding has to take the raw bytes first.
    if (xdrs->x_op == XDR_ENCODE) {
        if (!data_encode(xdrs, m->ctype, &m->data, &m->length))
            return FALSE;
    } else if (!xdr_CountedBytes(xdrs, &m->data, &m->length)) {
        return FALSE;
    }
    if (!xdr_CType(xdrs, &m->ctype))
        return FALSE;
    // Now that the type has arrived, the bytes read above can be turned into UTF-16. Moving this
    // before xdr_CType would test a stale type.
    if (xdrs->x_op == XDR_DECODE && m->ctype == CT_WCHAR && !wide_decode(&m->data, &m->length))
        return FALSE;
    // Scaling is done on a copy, so encoding leaves the caller's record unchanged. A length of 10
    // bytes travels as 5 and is doubled back to 10 on receipt; -1 is a marker, not a length, and
    // halving it would turn it into 0.
    int32_t ind = m->indicator;
    bool wide = m->ctype == CT_WCHAR && ind != -1;
    if (xdrs->x_op == XDR_ENCODE && wide)
        ind /= 2;
    if (!xdr_Int32(xdrs, &ind))
        return FALSE;
    // The test uses the received value, not the flag above, which was computed from the record's
    // old indicator. Doubling as unsigned avoids signed overflow for a very large received number.
    if (xdrs->x_op == XDR_DECODE)
        m->indicator = m->ctype == CT_WCHAR && ind != -1 ? static_cast<int32_t>(static_cast<uint32_t>(ind) * 2u) : ind;
    return TRUE;
}

// The C type comes ahead of the data here, unlike in xdr_GetDataResult, yet decoding still reads
// plain bytes and converts them afterwards.
bool_t xdr_PutDataArgs(XDR *xdrs, PutDataArgs *m)
{
    if (!xdr_Handle(xdrs, &m->cursor) || !xdr_CType(xdrs, &m->ctype) || !xdr_Indicator(xdrs, &m->indicator))
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE)
        return data_encode(xdrs, m->ctype, &m->data, &m->length);
    if (!xdr_CountedBytes(xdrs, &m->data, &m->length))
        return FALSE;
    // Freeing and the other C types end here with success; only decoding type 24 goes on to the
    // conversion.
    return xdrs->x_op != XDR_DECODE || m->ctype != CT_WCHAR || wide_decode(&m->data, &m->length);
}

bool_t xdr_ParamDataResult(XDR *xdrs, ParamDataResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Int32(xdrs, &m->column) && xdr_Int32(xdrs, &m->row) &&
           u16_array(xdrs, &m->count, &m->statuses, XDRMSG_MAX_MESSAGE / 4);
}

bool_t xdr_ExtendedFetchArgs(XDR *xdrs, ExtendedFetchArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_Int32(xdrs, &m->row) && xdr_Int32(xdrs, &m->fetch_type);
}

// Each array carries its own count, and the separately stated count may be smaller but not larger:
// with 3 bookmarks, 2 passes and 4 is refused. The check applies to encoding as well, but not to
// freeing, which must still succeed for a record that failed it.
bool_t xdr_BulkOperationsArgs(XDR *xdrs, BulkOperationsArgs *m)
{
    if (!xdr_Handle(xdrs, &m->cursor) || !xdr_UInt16(xdrs, &m->op) ||
        !xdr_Array<uint32_t>(xdrs, &m->bookmark_items, &m->bookmarks, XDRMSG_MAX_U16_COUNT, 4, xdr_Bookmark) ||
        !xdr_UInt16(xdrs, &m->nbookmarks) || !dataset_opt(xdrs, &m->values) ||
        !u16_array(xdrs, &m->column_items, &m->columns, XDRMSG_MAX_U16_COUNT) || !xdr_UInt16(xdrs, &m->ncolumns))
        return FALSE;
    /* The stated counts are what the engine reads: never more than the arrays hold. */
    return xdrs->x_op == XDR_FREE || (m->nbookmarks <= m->bookmark_items && m->ncolumns <= m->column_items);
}

bool_t xdr_BulkOperationsResult(XDR *xdrs, BulkOperationsResult *m)
{
    if (!xdr_RetCode(xdrs, &m->rc) || !u16_array(xdrs, &m->count, &m->statuses, XDRMSG_MAX_U16_COUNT) ||
        !xdr_UInt16(xdrs, &m->status_count) || !xdr_Optional<RowStatusSet>(xdrs, &m->set, xdr_rowstatusset))
        return FALSE;
    // The stated count may not exceed the statuses held, and freeing skips the test, as in
    // xdr_BulkOperationsArgs.
    return xdrs->x_op == XDR_FREE || m->status_count <= m->count;
}

bool_t xdr_PrepareExecuteArgs(XDR *xdrs, PrepareExecuteArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_NullableString(xdrs, &m->sql) && dataset_opt(xdrs, &m->params) &&
           paramdescs(xdrs, &m->ndescs, &m->descs);
}

// Also serves ExecuteDescribeExArgs; only the results of the two calls differ.
bool_t xdr_ExecuteDescribeArgs(XDR *xdrs, ExecuteDescribeArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_NullableString(xdrs, &m->sql) && dataset_opt(xdrs, &m->params) &&
           paramdescs(xdrs, &m->ndescs, &m->descs) && xdr_Int32(xdrs, &m->rowset_size);
}

// Result columns and parameters are two separate arrays of the same description type, columns
// first.
bool_t xdr_ExecuteDescribeResult(XDR *xdrs, ExecuteDescribeResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Int32(xdrs, &m->rowset_size) && coldescs(xdrs, &m->ncols, &m->cols) &&
           coldescs(xdrs, &m->nparams, &m->params) && xdr_Int32(xdrs, &m->row_count);
}

bool_t xdr_AllocPrepareArgs(XDR *xdrs, AllocPrepareArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_NullableString(xdrs, &m->sql) && xdr_Int32(xdrs, &m->concurrency) &&
           xdr_Int32(xdrs, &m->cursor_type);
}

bool_t xdr_DescribeResultTypesResult(XDR *xdrs, DescribeResultTypesResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && coldescs(xdrs, &m->ncols, &m->cols) && xdr_dataset(xdrs, &m->rows);
}

// The 12 is the smallest batch item: 4 bytes each for the SQL text, the description count and the
// dataset marker.
bool_t xdr_ExecBatchArgs(XDR *xdrs, ExecBatchArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) &&
           xdr_Array<BatchItem>(xdrs, &m->count, &m->items, XDRMSG_MAX_U16_COUNT, 12, xdr_BatchItem);
}

bool_t xdr_ExecBatchResult(XDR *xdrs, ExecBatchResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) &&
           xdr_Array<int32_t>(xdrs, &m->count, &m->rowcounts, XDRMSG_MAX_U16_COUNT, 4, xdr_Int32);
}

bool_t xdr_SavepointArgs(XDR *xdrs, SavepointArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_SavepointOp(xdrs, &m->op) && xdr_NullableString(xdrs, &m->name);
}

// The attributes form one flat list in which each entry names its own column. ncols and nattrs
// travel ahead of both arrays, apart from the arrays' own counts.
bool_t xdr_DescribeColAttributesResult(XDR *xdrs, DescribeColAttributesResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_UInt16(xdrs, &m->ncols) && xdr_UInt16(xdrs, &m->nattrs) &&
           coldescs(xdrs, &m->col_items, &m->cols) && colattrs(xdrs, &m->attr_items, &m->attrs);
}

// Everything up to row_count has the same wire order as xdr_ExecuteDescribeResult; the attribute
// count and list are appended after it.
bool_t xdr_ExecuteDescribeExResult(XDR *xdrs, ExecuteDescribeExResult *m)
{
    return xdr_RetCode(xdrs, &m->rc) && xdr_Int32(xdrs, &m->rowset_size) && coldescs(xdrs, &m->ncols, &m->cols) &&
           coldescs(xdrs, &m->nparams, &m->params) && xdr_Int32(xdrs, &m->row_count) &&
           xdr_UInt16(xdrs, &m->nattrs) && colattrs(xdrs, &m->attr_items, &m->attrs);
}
