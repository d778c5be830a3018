/* dbsv_code: the server procedures between the dispatcher and the engine.
 *
 * Every procedure reads the current top table from engine_descriptor at the time of the call, calls its slot (an
 * empty slot answers as the engine's unanswered slots do) and stores the result code as the result record's
 * first field. Output parameters point into the result record where the result message has a field for them;
 * what the engine hands back there is freed by the dispatcher after the reply. */
#include "dbsv/dbsv_code.h"

#include <cstdlib>
#include <cstring>

namespace {

// The size given to a slot that returns text. The last byte of the buffer is then set to NUL, so
// at most 4095 characters of an info or native SQL text reach the client.
constexpr uint16_t INFO_BUFFER = 4096;
// The same scheme for cursor names: 63 characters and the terminator.
constexpr uint16_t NAME_BUFFER = 64;

/* The table this thread's procedures call instead of the top table, or none. */
thread_local const EngineTable *t_diverted = nullptr;

// Asked anew at each slot call, so a diversion or a changed top table takes effect at the next
// slot call. A diversion wins even when there is no top table.
const EngineTable *call_table() { return t_diverted != nullptr ? t_diverted : engine_descriptor.table; }

/* Calls slot `name` of the current top table (or of the table the calls of this thread are diverted to). */
#define ENGINE(name, ret, args)                                                                              \
    (call_table() != nullptr ? ENGINE_CALL_BELOW(call_table(), name, ret, args) : ENGINE_UNANSWERED(name, ret, args))

/* A malloc'd copy of a NUL-terminated buffer, or of the empty text; empty only when memory is out. */
char *copy_text(const char *text)
{
    // When the full copy fails, a single zero byte may still be had, so the caller sends an empty
    // text rather than none.
    char *copy = strdup(text);
    return copy != nullptr ? copy : static_cast<char *>(calloc(1, 1));
}

/* An ErrorAnswer keeps its first ERRORANSWER_MAX texts: the others could not be sent. */
void cut_answer(ErrorAnswer *a)
{
    // Without an array the count is forced to 0, so that whoever walks the answer by its count
    // never follows the empty pointer.
    if (a->texts == nullptr) {
        a->count = 0;
        return;
    }
    // The surplus texts are freed before the count is lowered, because a later release goes by the
    // count and would no longer reach them. With a count at or below the limit the loop does
    // nothing.
    for (uint32_t i = ERRORANSWER_MAX; i < a->count; i++)
        free(a->texts[i]);
    if (a->count > ERRORANSWER_MAX)
        a->count = ERRORANSWER_MAX;
}

// Frees the texts, then their array, and resets the answer to zero, so a second call on it finds
// nothing to free. An answer that was never filled may be passed too.
void free_answer(ErrorAnswer *a)
{
    if (a->texts != nullptr)
        for (uint32_t i = 0; i < a->count; i++)
            free(a->texts[i]);
    free(a->texts);
    *a = ErrorAnswer{};
}

/* The texts of an answer joined with newlines; a missing text counts as empty. */
char *join_texts(const ErrorAnswer *a)
{
    // Each text is given one extra byte, which pays for the newline after it or, for the last one,
    // the terminator. The count must be at least 1, or no room is left for the terminator;
    // dbsv_Connect checks this first. Example: "ab" and a missing text need 3 + 1 = 4 bytes and
    // give "ab", a newline and the NUL.
    size_t len = 0;
    for (uint32_t i = 0; i < a->count; i++)
        len += (a->texts[i] ? strlen(a->texts[i]) : 0) + 1;
    char *out = static_cast<char *>(malloc(len));
    if (out == nullptr)
        return nullptr;
    char *p = out;
    for (uint32_t i = 0; i < a->count; i++) {
        // The newline goes before every text but the first, so the result does not end in a
        // separator of its own.
        if (i > 0)
            *p++ = '\n';
        size_t n = a->texts[i] ? strlen(a->texts[i]) : 0;
        memcpy(p, a->texts[i] ? a->texts[i] : "", n);
        p += n;
    }
    *p = '\0';
    return out;
}

/* An XID whose parts do not fit its data is refused before any slot sees it. */
bool xid_ok(const XID *x)
{
    // The lengths are signed, so both ends of the range are tested, and each part is held to the
    // limit separately. A missing XID passes and is left to the engine.
    return x == nullptr || (x->gtrid_length >= 0 && x->gtrid_length <= XID_PART_MAX && x->bqual_length >= 0 &&
                            x->bqual_length <= XID_PART_MAX);
}

} // namespace

// Keeps only the pointer, so the table must outlive the diversion. The setting stays on the thread
// until it is set back, and would otherwise also catch the next call served there.
void dbsv_code_divert(const EngineTable *table) { t_diverted = table; }

/* ---- procedures ---- */

void dbsv_GetInfo(brv::SvcRequest *, GetInfoArgs *a, GetInfoResult *r)
{
    // Zeroed so that a slot which fails or writes nothing yields the empty text or the number 0
    // instead of stack contents.
    char buf[INFO_BUFFER] = {};
    r->rc = ENGINE(GetInfo, uint32_t, (a->handle, a->attr, buf, INFO_BUFFER, nullptr));
    buf[INFO_BUFFER - 1] = '\0';
    // The attribute id alone decides the kind of the value, whatever the result code. Example:
    // 0x02000005 & 0x0F000000 is 0x02000000, a number.
    switch (a->attr & DBSV_ATTR_TYPE_MASK) {
    case DBSV_ATTR_TYPE_TEXT:
        r->value.kind = OPTVAL_TEXT;
        // The buffer is on the stack and the dispatcher frees the result after the reply, so the
        // text needs a heap copy.
        r->value.text = strdup(buf);
        break;
    case DBSV_ATTR_TYPE_NUMBER:
        r->value.kind = OPTVAL_NUMBER;
        // The slot wrote the number into the start of a char buffer, which need not be aligned for
        // it; copying the bytes avoids reading it through a cast pointer.
        memcpy(&r->value.number, buf, sizeof r->value.number);
        break;
    default:
        r->value.kind = OPTVAL_NONE;
        break;
    }
}

void dbsv_SetOption(brv::SvcRequest *rqst, SetOptionArgs *a, uint32_t *r)
{
    const OptionValue &v = a->value;
    // The two SSL attributes are matched by their whole id before the type bits are looked at.
    // They act on the transport of this request and are not passed to the engine. A value that is
    // not text is handed on as an empty pointer.
    if (a->attr == DBSV_ATTR_SSL_INIT) {
        *r = dbsv_SslInit(rqst->rq_xprt, v.kind == OPTVAL_TEXT ? v.text : nullptr);
        return;
    }
    if (a->attr == DBSV_ATTR_SSL_START) {
        *r = dbsv_SslStart(rqst->rq_xprt);
        return;
    }
    switch (a->attr & DBSV_ATTR_TYPE_MASK) {
    case DBSV_ATTR_TYPE_TEXT:
        // Only the wrong kind is refused. A value of kind OPTVAL_NONE passes this test and the
        // matching one for numbers below.
        if (v.kind == OPTVAL_NUMBER) {
            *r = RC_BAD_ARGUMENT;
            return;
        }
        /* A missing text reaches the engine as the empty text, never as an empty pointer. */
        *r = ENGINE(SetOption, uint32_t, (a->handle, a->attr, v.text != nullptr ? v.text : ""));
        return;
    case DBSV_ATTR_TYPE_NUMBER: {
        /* A number attribute never reads a text value as a number. */
        if (v.kind == OPTVAL_TEXT) {
            *r = RC_BAD_ARGUMENT;
            return;
        }
        // The slot takes the number by address. The pointer is to this local and is good only
        // until the call returns.
        uint32_t number = static_cast<uint32_t>(v.number);
        *r = ENGINE(SetOption, uint32_t, (a->handle, a->attr, &number));
        return;
    }
    // Type bits that are neither text nor number, such as 0x03000000 or none at all, are answered
    // without calling the engine.
    default:
        *r = RC_NOT_SUPPORTED;
        return;
    }
}

void dbsv_GetErrors(brv::SvcRequest *, uint32_t *handle, GetErrorsResult *r)
{
    r->rc = ENGINE(GetErrors, uint32_t, (*handle, &r->answer));
    // Done whatever the result code, so the answer's count and array agree before the reply is
    // encoded.
    cut_answer(&r->answer);
}

void dbsv_EnvOpen(brv::SvcRequest *, EnvOpenArgs *a, HandleResult *r)
{
    r->rc = ENGINE(EnvOpen, uint32_t, (a, &r->handle));
}

void dbsv_EnvClose(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(EnvClose, uint32_t, (*h)); }

// Opens a connection and, if the engine refuses, turns the errors it left on the environment into
// the reply's message, so the client learns the reason from the same reply.
void dbsv_Connect(brv::SvcRequest *, ConnectArgs *a, ConnectResult *r)
{
    if (a->info == nullptr) {
        r->rc = RC_BAD_ARGUMENT;
        return;
    }
    r->rc = ENGINE(Connect, uint32_t, (a->env, a->info, &r->conn));
    if (r->rc == 0)
        return;
    // Starts zeroed because it is released below even when GetErrors fails or leaves it untouched.
    ErrorAnswer errors = {};
    // The environment is asked, since a failed Connect has no connection to ask. Only the first
    // text must be present; later missing ones become blank lines, so "A", a missing text and "B"
    // give "A", an empty line and "B". If the join runs out of memory the refusal goes out without
    // a message.
    if (ENGINE(GetErrors, uint32_t, (a->env, &errors)) == 0 && errors.count >= 1 && errors.texts != nullptr &&
        errors.texts[0] != nullptr)
        r->message = join_texts(&errors);
    // The joined message is a separate block, so the engine's texts can go here on each path.
    free_answer(&errors);
}

void dbsv_Disconnect(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(Disconnect, uint32_t, (*h)); }

void dbsv_CursorAlloc(brv::SvcRequest *, uint32_t *h, HandleResult *r)
{
    r->rc = ENGINE(CursorAlloc, uint32_t, (*h, &r->handle));
}

void dbsv_CursorFree(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(CursorFree, uint32_t, (*h)); }

void dbsv_GetCursorName(brv::SvcRequest *, uint32_t *h, GetCursorNameResult *r)
{
    char buf[NAME_BUFFER] = {};
    r->rc = ENGINE(GetCursorName, uint32_t, (*h, buf, NAME_BUFFER, nullptr));
    buf[NAME_BUFFER - 1] = '\0';
    // Copied on failure too: the zeroed buffer then gives an empty name when the slot wrote
    // nothing.
    r->name = copy_text(buf);
}

void dbsv_SetCursorName(brv::SvcRequest *, SetCursorNameArgs *a, uint32_t *r)
{
    *r = ENGINE(SetCursorName, uint32_t, (a->handle, a->text));
}

void dbsv_Prepare(brv::SvcRequest *, PrepareArgs *a, uint32_t *r)
{
    *r = ENGINE(Prepare, uint32_t, (a->handle, a->text));
}

// The parameter set passes to the engine with the call, whatever it answers. The field is
// therefore emptied on every result code; left set, it could be freed a second time with the
// argument record.
void dbsv_SetParams(brv::SvcRequest *, SetParamsArgs *a, uint32_t *r)
{
    *r = ENGINE(SetParams, uint32_t, (a->cursor, a->params));
    a->params = nullptr;  /* the engine's now */
}

void dbsv_Execute(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(Execute, uint32_t, (*h)); }

void dbsv_Reserved14(brv::SvcRequest *, Reserved14Args *a, Reserved14Result *r)
{
    r->rc = ENGINE(Reserved14, uint32_t, (a->handle, a->a, a->b, &r->out));
}

void dbsv_DescribeColumns(brv::SvcRequest *, uint32_t *h, DescribeResult *r)
{
    // The slot writes a 16-bit count, so it needs a local of that width and not the result's own
    // field.
    uint16_t n = 0;
    r->rc = ENGINE(DescribeColumns, uint32_t, (*h, &n, &r->descs));
    // The count follows the array: if the slot reports 3 columns but hands back no array, 0 is
    // sent and the coder has nothing to walk.
    r->count = r->descs != nullptr ? n : 0;
}

void dbsv_DescribeParams(brv::SvcRequest *, uint32_t *h, DescribeResult *r)
{
    uint16_t n = 0;
    r->rc = ENGINE(DescribeParams, uint32_t, (*h, &n, &r->descs));
    r->count = r->descs != nullptr ? n : 0;
}

void dbsv_NativeSql(brv::SvcRequest *, NativeSqlArgs *a, NativeSqlResult *r)
{
    // Same scheme as dbsv_GetInfo: a zeroed buffer, a forced terminator and a heap copy for the
    // dispatcher to free.
    char buf[INFO_BUFFER] = {};
    r->rc = ENGINE(NativeSql, uint32_t, (a->handle, a->text, buf, INFO_BUFFER, nullptr));
    buf[INFO_BUFFER - 1] = '\0';
    r->name = copy_text(buf);
}

// The slot takes a 16-bit count, so the count must be at most 65535 for the engine to see every
// entry. The descriptors stay with the argument record and are not emptied.
void dbsv_SetParamDescs(brv::SvcRequest *, SetParamDescsArgs *a, uint32_t *r)
{
    *r = ENGINE(SetParamDescs, uint32_t, (a->cursor, static_cast<uint16_t>(a->count), a->descs));
}

void dbsv_Fetch(brv::SvcRequest *, FetchArgs *a, FetchResult *r)
{
    r->rc = ENGINE(Fetch, uint32_t, (a->cursor, a->max_rows, &r->rows));
}

void dbsv_CloseCursor(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(CloseCursor, uint32_t, (*h)); }
void dbsv_Commit(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(Commit, uint32_t, (*h)); }
void dbsv_Rollback(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(Rollback, uint32_t, (*h)); }

void dbsv_GetConvertTable(brv::SvcRequest *, GetConvertTableArgs *a, GetConvertTableResult *r)
{
    // On the heap because the result record points to it until the reply has been sent.
    ConvertTable *t = static_cast<ConvertTable *>(calloc(1, sizeof(ConvertTable)));
    if (t == nullptr) {
        r->rc = RC_NO_MEMORY;
        return;
    }
    // The request reuses the argument record of Fetch-like calls: its max_rows field carries the
    // table version asked for.
    t->version = a->max_rows;
    r->rc = ENGINE(GetConvertTable, uint32_t, (a->cursor, t));
    /* The engine's entries are its own static table: the reply carries a copy. */
    ConvertEntry *engine_entries = t->entries;
    // Detached at once, so that no later release of the table can free the engine's static
    // entries.
    t->entries = nullptr;
    // A count above the protocol's limit is treated like an empty table; the limit also bounds the
    // size computed for the copy.
    if (t->count > 0 && engine_entries != nullptr && t->count <= XDRMSG_MAX_U16_COUNT) {
        t->entries = static_cast<ConvertEntry *>(malloc(t->count * sizeof(ConvertEntry)));
        if (t->entries != nullptr)
            memcpy(t->entries, engine_entries, t->count * sizeof(ConvertEntry));
    }
    // Covers an empty table, an oversized count and a failed copy alike: the reply carries no
    // entries, and the result code stays what the engine gave.
    if (t->entries == nullptr)
        t->count = 0;
    // Tested after the call, so the version is the one the engine left in the table. The result
    // code is kept, but r->table is not set.
    if (t->version != 1) {
        free(t->entries);
        free(t);
        return;  /* such a table cannot be sent */
    }
    r->table = t;
}

void dbsv_MoreResults(brv::SvcRequest *, uint32_t *h, uint32_t *r) { *r = ENGINE(MoreResults, uint32_t, (*h)); }

void dbsv_FetchAbsolute(brv::SvcRequest *, FetchAbsoluteArgs *a, ExtendedFetchResult *r)
{
    r->rc = ENGINE(FetchAbsolute, uint32_t, (a->cursor, &r->set, a->row, &r->rowset_rows, &r->row_count));
}

void dbsv_SetPos(brv::SvcRequest *, SetPosArgs *a, SetPosResult *r)
{
    r->rc = ENGINE(SetPos, uint32_t,
                   (a->cursor, a->row, a->op, a->lock, &r->statuses, &r->count, a->values, a->columns,
                    static_cast<uint16_t>(a->ncolumns)));
    // The values and column numbers belong to the engine after the call. The count goes to 0 with
    // them so that it does not describe an array that is gone.
    a->values = nullptr;
    a->columns = nullptr;
    a->ncolumns = 0;
}

// Shared body of dbsv_GetData and dbsv_GetLongData, which differ only in the slot called.
static void get_data(bool long_data, GetDataArgs *a, GetDataResult *r)
{
    uint8_t *data = nullptr;
    uint32_t length = 0, indicator = 0;
    // The casts keep the bits as they are, so a column or row of -1 reaches the engine as
    // 4294967295.
    uint32_t column = static_cast<uint32_t>(a->column), row = static_cast<uint32_t>(a->row);
    if (long_data)
        r->rc = ENGINE(GetLongData, uint32_t,
                       (a->cursor, column, row, a->max_length, &data, &length, &r->ctype, &indicator));
    else
        r->rc = ENGINE(GetData, uint32_t, (a->cursor, column, row, a->max_length, &data, &length, &r->ctype, &indicator));
    r->data = data;
    // A length without data would make the coder read from an empty pointer, so it is sent as 0.
    r->length = data != nullptr ? length : 0;
    // The slot writes the indicator unsigned; cast back, 0xFFFFFFFF is the -1 the client reads.
    r->indicator = static_cast<int32_t>(indicator);
}

void dbsv_GetData(brv::SvcRequest *, GetDataArgs *a, GetDataResult *r) { get_data(false, a, r); }
void dbsv_GetLongData(brv::SvcRequest *, GetDataArgs *a, GetDataResult *r) { get_data(true, a, r); }

void dbsv_PutData(brv::SvcRequest *, PutDataArgs *a, uint32_t *r)
{
    *r = ENGINE(PutData, uint32_t, (a->cursor, a->ctype, a->indicator, a->data, a->length));
}

// Generates one catalog procedure per name. The argument record must have a cursor and a names
// field, which is passed on whole; dbsv_DDTypeInfo takes a type instead and is written out.
#define DBSV_CATALOG(name)                                                                                   \
    void dbsv_DD##name(brv::SvcRequest *, DD##name##Args *a, uint32_t *r)                                    \
    {                                                                                                        \
        *r = ENGINE(DD##name, uint32_t, (a->cursor, a->names));                                              \
    }
DBSV_CATALOG(ColumnPrivileges)
DBSV_CATALOG(Columns)
DBSV_CATALOG(ForeignKeys)
DBSV_CATALOG(PrimaryKeys)
DBSV_CATALOG(ProcedureColumns)
DBSV_CATALOG(Procedures)
DBSV_CATALOG(SpecialColumns)
DBSV_CATALOG(Statistics)
DBSV_CATALOG(TablePrivileges)
DBSV_CATALOG(Tables)
#undef DBSV_CATALOG

void dbsv_DDTypeInfo(brv::SvcRequest *, DDTypeInfoArgs *a, uint32_t *r)
{
    *r = ENGINE(DDTypeInfo, uint32_t, (a->cursor, a->sql_type));
}

void dbsv_ParamData(brv::SvcRequest *, uint32_t *h, ParamDataResult *r)
{
    // The slot writes unsigned values while the record holds signed ones. Starting from zero, a
    // slot that writes nothing reports column 0 and row 0.
    uint32_t column = 0, row = 0;
    r->rc = ENGINE(ParamData, uint32_t, (*h, &column, &row, &r->statuses, &r->count));
    r->column = static_cast<int32_t>(column);
    r->row = static_cast<int32_t>(row);
}

void dbsv_ExtendedFetch(brv::SvcRequest *, ExtendedFetchArgs *a, ExtendedFetchResult *r)
{
    r->rc = ENGINE(ExtendedFetch, uint32_t,
                   (a->cursor, &r->set, a->row, &r->rowset_rows, &r->row_count, static_cast<uint16_t>(a->fetch_type)));
}

// Same arguments and result record as dbsv_ExtendedFetch; only the slot differs, so a change to
// one call's argument order belongs in both.
void dbsv_ExtendedFetchLong(brv::SvcRequest *, ExtendedFetchArgs *a, ExtendedFetchResult *r)
{
    r->rc = ENGINE(ExtendedFetchLong, uint32_t,
                   (a->cursor, &r->set, a->row, &r->rowset_rows, &r->row_count, static_cast<uint16_t>(a->fetch_type)));
}

void dbsv_BulkOperations(brv::SvcRequest *, BulkOperationsArgs *a, BulkOperationsResult *r)
{
    r->rc = ENGINE(BulkOperations, uint32_t,
                   (a->cursor, a->op, a->bookmarks, a->nbookmarks, a->values, a->columns, a->ncolumns, &r->statuses,
                    &r->status_count, &r->set));
    // Two counts go back: status_count as the engine reported it and count for the array actually
    // sent. With 5 reported but no array, they are 5 and 0.
    r->count = r->statuses != nullptr ? r->status_count : 0;
    a->values = nullptr;
    a->columns = nullptr;
    // Cleared together with the columns array handed to the engine, while bookmarks is not emptied
    // and stays with the argument record.
    a->column_items = 0;
}

// Only the parameter set changes owner here; the SQL text and the descriptors remain the argument
// record's.
void dbsv_PrepareExecute(brv::SvcRequest *, PrepareExecuteArgs *a, uint32_t *r)
{
    *r = ENGINE(PrepareExecute, uint32_t, (a->cursor, a->sql, a->params, static_cast<uint16_t>(a->ndescs), a->descs));
    a->params = nullptr;
}

void dbsv_PrepareParamsExecute(brv::SvcRequest *, PrepareParamsExecuteArgs *a, uint32_t *r)
{
    *r = ENGINE(PrepareParamsExecute, uint32_t,
                (a->cursor, a->sql, a->params, static_cast<uint16_t>(a->ndescs), a->descs));
    a->params = nullptr;
}

void dbsv_ExecuteDescribe(brv::SvcRequest *, ExecuteDescribeArgs *a, ExecuteDescribeResult *r)
{
    // Goes in as the client's rowset size and comes back as the engine's. A slot that leaves it
    // alone makes the reply repeat the request's value.
    uint32_t rowset = static_cast<uint32_t>(a->rowset_size);
    uint16_t ncols = 0, nparams = 0;
    r->rc = ENGINE(ExecuteDescribe, uint32_t,
                   (a->cursor, a->sql, a->params, static_cast<uint16_t>(a->ndescs), a->descs, &rowset, &ncols,
                    &r->cols, &nparams, &r->params, &r->row_count));
    a->params = nullptr;
    r->rowset_size = static_cast<int32_t>(rowset);
    // Each array's count is tied to its own pointer, so a statement can return columns without
    // parameters or the reverse.
    r->ncols = r->cols != nullptr ? ncols : 0;
    r->nparams = r->params != nullptr ? nparams : 0;
}

void dbsv_ExecuteDescribeEx(brv::SvcRequest *, ExecuteDescribeExArgs *a, ExecuteDescribeExResult *r)
{
    uint32_t rowset = static_cast<uint32_t>(a->rowset_size);
    uint16_t ncols = 0, nparams = 0;
    // This field is handed to the slot directly and read again afterwards, so it needs a defined
    // value in case the slot does not write it.
    r->nattrs = 0;
    r->rc = ENGINE(ExecuteDescribeEx, uint32_t,
                   (a->cursor, a->sql, a->params, static_cast<uint16_t>(a->ndescs), a->descs, &rowset, &ncols,
                    &r->cols, &nparams, &r->params, &r->nattrs, &r->attrs, &r->row_count));
    a->params = nullptr;
    r->rowset_size = static_cast<int32_t>(rowset);
    r->ncols = r->cols != nullptr ? ncols : 0;
    r->nparams = r->params != nullptr ? nparams : 0;
    // nattrs keeps the engine's figure, while attr_items says how many entries the reply really
    // carries: 0 when there is no array.
    r->attr_items = r->attrs != nullptr ? r->nattrs : 0;
}

// The handle returned is a cursor of a->conn; dbsv_owner_note records it against that connection,
// as it does for dbsv_CursorAlloc.
void dbsv_AllocPrepare(brv::SvcRequest *, AllocPrepareArgs *a, AllocPrepareResult *r)
{
    r->rc = ENGINE(AllocPrepare, uint32_t, (a->conn, a->sql, a->concurrency, a->cursor_type, &r->handle));
}

void dbsv_DescribeResultTypes(brv::SvcRequest *, uint32_t *h, DescribeResultTypesResult *r)
{
    uint16_t n = 0;
    r->rc = ENGINE(DescribeResultTypes, uint32_t, (*h, &n, &r->cols, &r->rows));
    r->ncols = r->cols != nullptr ? n : 0;
}

void dbsv_ExecBatch(brv::SvcRequest *, ExecBatchArgs *a, ExecBatchResult *r)
{
    uint16_t n = 0;
    // The slot allocates the row counts, and the result record takes them over to be freed after
    // the reply.
    int32_t *counts = nullptr;
    r->rc = ENGINE(ExecBatch, uint32_t, (a->cursor, static_cast<uint16_t>(a->count), a->items, &n, &counts));
    r->rowcounts = counts;
    r->count = counts != nullptr ? n : 0;
    // The parameter sets of all items went to the engine, so each one is emptied, not just the
    // first n that have row counts. The items array itself stays with the argument record and may
    // be missing.
    for (uint32_t i = 0; a->items != nullptr && i < a->count; i++)
        a->items[i].params = nullptr;
}

void dbsv_Savepoint(brv::SvcRequest *, SavepointArgs *a, uint32_t *r)
{
    *r = ENGINE(Savepoint, uint32_t, (a->conn, a->op, a->name));
}

void dbsv_DescribeColAttributes(brv::SvcRequest *, uint32_t *h, DescribeColAttributesResult *r)
{
    r->ncols = 0;
    r->nattrs = 0;
    r->rc = ENGINE(DescribeColAttributes, uint32_t, (*h, &r->ncols, &r->nattrs, &r->cols, &r->attrs));
    // As in dbsv_ExecuteDescribeEx, the reported count and the number of entries sent are kept
    // apart, here for both columns and attributes.
    r->col_items = r->cols != nullptr ? r->ncols : 0;
    r->attr_items = r->attrs != nullptr ? r->nattrs : 0;
}

/* ---- XA ---- */

void dbsv_XaClose(brv::SvcRequest *, XaCloseArgs *a, int32_t *r)
{
    *r = ENGINE(XaClose, int32_t, (a->conn, a->xa_info, a->rmid, a->flags));
}

// Generates the XA procedures that name a transaction branch. They answer with XA codes, not RC_
// codes, so an XID with, say, gtrid_length -1 gives ENG_XAER_INVAL and the engine is not called.
#define DBSV_XA_XID(name)                                                                                    \
    void dbsv_Xa##name(brv::SvcRequest *, Xa##name##Args *a, int32_t *r)                                     \
    {                                                                                                        \
        *r = xid_ok(a->xid) ? ENGINE(Xa##name, int32_t, (a->conn, a->xid, a->rmid, a->flags)) : ENG_XAER_INVAL; \
    }
DBSV_XA_XID(Commit)
DBSV_XA_XID(End)
DBSV_XA_XID(Forget)
DBSV_XA_XID(Prepare)
DBSV_XA_XID(Rollback)
DBSV_XA_XID(Start)
#undef DBSV_XA_XID

void dbsv_XaComplete(brv::SvcRequest *, XaCompleteArgs *a, XaCompleteResult *r)
{
    // Sent in the reply whatever the slot does, so it starts at 0 rather than undefined.
    r->retval = 0;
    r->xa = ENGINE(XaComplete, int32_t, (a->conn, a->handle, &r->retval, a->rmid, a->flags));
}

void dbsv_XaOpen(brv::SvcRequest *, XaOpenArgs *a, int32_t *r)
{
    *r = ENGINE(XaOpen, int32_t, (a->conn, a->worker, a->xa_info, a->rmid, a->flags));
}

void dbsv_XaRecover(brv::SvcRequest *, XaRecoverArgs *a, XaRecoverResult *r)
{
    // A count of 0 or below becomes 1, which keeps calloc from being asked for zero entries: it
    // may answer that with an empty pointer, which would be taken for memory running out. The
    // upper limit bounds what one request can make the server allocate.
    int32_t capacity = a->count >= 2 ? a->count : 1;
    if (capacity > XA_RECOVER_MAX)
        capacity = XA_RECOVER_MAX;
    XID *xids = static_cast<XID *>(calloc(static_cast<size_t>(capacity), sizeof(XID)));
    if (xids == nullptr) {
        r->xa = ENG_XAER_RMERR;
        return;
    }
    r->xa = ENGINE(XaRecover, int32_t, (a->conn, xids, capacity, a->rmid, a->flags));
    // A positive result is a number of XIDs, zero means none and a negative one is an error. The
    // array joins the reply only in the first case.
    if (r->xa >= 1) {
        r->xids = xids;
        // Never more than were allocated: with a capacity of 10 and a result of 12, 10 XIDs are
        // sent while r->xa still says 12.
        r->count = static_cast<uint32_t>(r->xa < capacity ? r->xa : capacity);
    } else {
        // Nothing to send, so the array is freed here because the result record does not point to
        // it.
        free(xids);
    }
}

void dbsv_SetParamDescsEx(brv::SvcRequest *, SetParamDescsExArgs *a, uint32_t *r)
{
    *r = ENGINE(SetParamDescsEx, uint32_t, (a->cursor, static_cast<uint16_t>(a->count), a->descs));
}
