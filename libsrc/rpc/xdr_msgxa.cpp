/* xdr_msgxa: the XA transaction identifier, the messages of the XA procedures 56 to 65, and the messages that
 * carry parameter descriptions with names (procedures 55 and 66).
 *
 * An XID travels as its three i32 fields and then its 128 data bytes as 128 separate 4-byte items, each a
 * signed char sign-extended (a byte 0x80 travels as FFFFFF80): 524 bytes in all. */
#include "rpc/xdr_msg.h"

namespace {

bool_t paramdescs_ext(XDR *xdrs, uint32_t *count, ParamDescEx **descs)
{
    return xdr_Array<ParamDescEx>(xdrs, count, descs, XDRMSG_MAX_U16_COUNT, XDRDB_PARAMDESC_EXT_MIN,
                                  xdr_paramdesc_ext);
}

} // namespace

bool_t xdr_XID(XDR *xdrs, XID *x)
{
    if (!xdr_Int32(xdrs, &x->formatID) || !xdr_Int32(xdrs, &x->gtrid_length) || !xdr_Int32(xdrs, &x->bqual_length))
        return FALSE;
    for (char &c : x->data) {
        int8_t v = static_cast<int8_t>(c);
        if (!xdr_Int8(xdrs, &v))
            return FALSE;
        c = static_cast<char>(v);
    }
    return TRUE;
}

bool_t xdr_PrepareParamsExecuteArgs(XDR *xdrs, PrepareParamsExecuteArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && xdr_NullableString(xdrs, &m->sql) &&
           xdr_Optional<Dataset>(xdrs, &m->params, xdr_dataset) && paramdescs_ext(xdrs, &m->ndescs, &m->descs);
}

bool_t xdr_SetParamDescsExArgs(XDR *xdrs, SetParamDescsExArgs *m)
{
    return xdr_Handle(xdrs, &m->cursor) && paramdescs_ext(xdrs, &m->count, &m->descs);
}

bool_t xdr_XaCloseArgs(XDR *xdrs, XaCloseArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_NullableString(xdrs, &m->xa_info) && xdr_Int32(xdrs, &m->rmid) &&
           xdr_Int32(xdrs, &m->flags);
}

bool_t xdr_XaXidArgs(XDR *xdrs, XaXidArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_Optional<XID>(xdrs, &m->xid, xdr_XID) && xdr_Int32(xdrs, &m->rmid) &&
           xdr_Int32(xdrs, &m->flags);
}

bool_t xdr_XaCompleteArgs(XDR *xdrs, XaCompleteArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_Optional<int32_t>(xdrs, &m->handle, xdr_Int32) &&
           xdr_Int32(xdrs, &m->rmid) && xdr_Int32(xdrs, &m->flags);
}

bool_t xdr_XaCompleteResult(XDR *xdrs, XaCompleteResult *m)
{
    return xdr_Int32(xdrs, &m->xa) && xdr_Int32(xdrs, &m->retval);
}

bool_t xdr_XaOpenArgs(XDR *xdrs, XaOpenArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_Bool(xdrs, &m->worker) && xdr_NullableString(xdrs, &m->xa_info) &&
           xdr_Int32(xdrs, &m->rmid) && xdr_Int32(xdrs, &m->flags);
}

bool_t xdr_XaRecoverArgs(XDR *xdrs, XaRecoverArgs *m)
{
    return xdr_Handle(xdrs, &m->conn) && xdr_Int32(xdrs, &m->count) && xdr_Int32(xdrs, &m->rmid) &&
           xdr_Int32(xdrs, &m->flags);
}

bool_t xdr_XaRecoverResult(XDR *xdrs, XaRecoverResult *m)
{
    return xdr_Int32(xdrs, &m->xa) &&
           xdr_Array<XID>(xdrs, &m->count, &m->xids, static_cast<uint32_t>(XA_RECOVER_MAX), 524, xdr_XID);
}
