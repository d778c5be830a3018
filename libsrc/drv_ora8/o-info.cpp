/* o-info: information items and options of the driver (slots 0 and 1) and the negotiation of cursor types
 * and concurrencies; see o-info.h.
 *
 * The ODBC information items of an Oracle data source are one table, OraInfoItems, sorted by item number;
 * the few items whose answer depends on the connection are answered by ora_info_dynamic before the table is
 * read. Records are found through the handle maps; the maps' own locks guard only the lookup, and the
 * requests of one connection are served one after another, so a record is not changed under us. */
#include "drv_ora8/o-info.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "drv_ora8/db-private.h"
#include "drv_ora8/o-conn.h"
#include "drv_ora8/o-desc.h"
#include "drv_ora8/o-error.h"
#include "util/charset.h"
#include "util/uttext.h"

namespace {

/* ---- the agent-type flag ---- */

std::atomic<uint32_t> ora_agent_type_flag{0};

/* ---- the ODBC information items ---- */

enum : uint8_t {
    // The kinds start at 1, so an OraAnswer cleared to zero holds neither a number nor a text, and
    // ora_deliver would give it out as 0 or as an empty text.
    INFO_NUMBER = 1,
    INFO_TEXT = 2,
    INFO_NONE = 3, /* listed, but not answered (result 1) */
};

// A row of the fixed table. The kind tells which of number and text counts; the macros below fill
// the other one with 0 or null.
struct OraInfoItem {
    uint16_t item;
    uint8_t kind;     /* INFO_* */
    uint32_t number;  /* INFO_NUMBER */
    const char *text; /* INFO_TEXT */
};

#define N(item, number) {item, INFO_NUMBER, number, nullptr}
#define T(item, text) {item, INFO_TEXT, 0, text}

// The answer to item 89, one comma-separated list. The compiler joins the pieces with nothing
// between them, so each piece but the last must end in a comma, or two keywords would run
// together.
const char OraKeywords[] =
    "ACCESS,ADMIN,AFTER,ANALYSE,ARCHIVE,ARCHIVELOG,AUDIT,BACKUP,BECOME,BEFORE,BLOCK,BODY,CACHE,CANCEL,CHANGE,"
    "CHECKPOINT,CLUSTER,COLUMN,COMMENT,COMPILE,COMPRESS,CONTENTS,CONTROLFILE,CURSOR,CYCLE,DATABASE,DATAFILE,"
    "DBA,DISABLE,DISMOUNT,DUMP,EACH,ENABLE,EVENTS,EXCEPTIONS,EXCLUSIVE,EXPLAIN,EXTENT,EXTERNALLY,FILE,FLUSH,"
    "FORCE,FREELIST,FREELISTS,FUNCTION,GROUPS,IDENTIFIED,INCLUDING,INCREMENT,INFILE,INITIAL,INITRANS,INSTANCE,"
    "INT,LAYER,LINK,LISTS,LOCK,LOGFILE,LONG,MANAGE,MANUAL,MAXDATAFILES,MAXEXTENTS,MAXINSTANCES,MAXLOGFILES,"
    "MAXLOGHISTORY,MAXLOGMEMBERS,MAXTRANS,MAXVALUE,MINEXTENTS,MINUS,MINVALUE,MLSLABEL,MOD,MODE,MODIFY,MODULE,"
    "MOUNT,NEW,NEXTVAL,NOARCHIVELOG,NOAUDIT,NOCACHE,NOCOMPRESS,NOCYCLE,NOMAXVALUE,NOMINVALUE,NONE,NOORDER,"
    "NORESETLOGS,NORMAL,NOSORT,NOWAIT,NUMBER,OFF,OFFLINE,OLD,ONLINE,OTHERS,OUT,OWN,PACKAGE,PARALLEL,PARTITION,"
    "PCTFREE,PCTINCREASE,PCTUSED,PLAN,POSITIVE,PRAGMA,PRIVATE,PROFILE,QUOTA,RAW,RAW MLSLABEL,READ,REAL,"
    "RECOVER,REFERENCING,REM,RENAME,RESETLOGS,RESOURCE,RESTRICTED,RETURN,REUSE,ROLE,ROLES,ROW,ROWID,ROWLABEL,"
    "ROWNUM,SAVEPOINT,SCN,SEGMENT,SEPARATE,SHARE,SHARED,SNAPSHOT,SORT,SQLERRM,START,STATEMENT,STATEMENT_ID,"
    "STATISTICS,STDDEV,STOP,STORAGE,SUBTYPE,SUCCESSFUL,SWITCH,SYNONYM,SYSDATE,SYSTEM,TABAUTH,TABLES,"
    "TABLESPACE,TASK,TERMINATE,THIS,THREAD,TRACING,TRIGGER,TRIGGERS,TRUNCATE,TYPE,UID,UNDER,UNLIMITED,UNTIL,"
    "UPDATE,USE,VALIDATE,VARCHAR2,WHILE,WRITE";

/* Items 17, 18, 25, 44 and 47 stand here with the form of their answer; ora_info_dynamic gives the value. */
constexpr OraInfoItem OraInfoItems[] = {
    N(0, 0), N(1, 0), T(2, " "), N(3, 0), N(4, 0), N(5, 0), T(6, "quillmere.exe"), T(7, "0.9"), N(8, 191),
    N(9, 1), T(10, "03.50.0000"), T(11, "N"), N(12, 1), T(13, "Oracle 11.0"), T(14, "\\"), N(15, 1),
    T(16, ""), T(17, ""), T(18, ""), T(19, "Y"), T(20, "Y"), T(21, "Y"), N(22, 1), N(23, 2), N(24, 2),
    T(25, ""), N(26, 2), T(27, "Y"), N(28, 1), T(29, "\""), N(30, 30), N(31, 30), N(32, 30), N(33, 92),
    N(34, 0), N(35, 30), T(36, "N"), T(37, "Y"), T(38, "Y"), T(39, "Owner"), T(40, "Stored Procedure"),
    T(41, "@"), T(42, "Database Link"), N(43, 11), N(44, 31), T(45, "Table"), N(46, 3), T(47, ""),
    N(48, 1), N(49, 0xFDFFFF), N(50, 0x7F7FFF), N(51, 5), N(52, 0x1FFFFF), N(53, 0x71FF), N(54, 0),
    N(55, 0x31FF), N(56, 0x2F1FF), N(57, 0x28101), N(58, 0x71FF), N(59, 0x71FF), N(60, 0x71FF),
    N(61, 0x71FF), N(62, 0), N(63, 0x71FF), N(64, 0x71FF), N(65, 0x71FF), N(66, 0), N(67, 0x28101),
    N(68, 0x71FF), N(69, 0), N(70, 0x2F1FF), N(71, 0), N(72, 10), T(73, "N"), N(74, 2), N(75, 1), N(76, 0),
    T(77, "03.50"), N(78, 1), N(79, 31), N(80, 0), N(81, 15), N(82, 74), N(83, 0), N(84, 0), N(85, 1),
    N(86, 0xFB049), T(87, "Y"), N(88, 2), T(89, OraKeywords), T(90, "N"), N(91, 31), N(92, 3), N(93, 3),
    T(94, "$#"), N(95, 31), N(96, 3), N(97, 0), N(98, 0), N(99, 0), N(100, 1000), N(101, 1000),
    N(102, 2000), T(103, "N"), N(104, 0), N(105, 0), N(106, 0), N(107, 30), N(108, 0), N(109, 511),
    N(110, 511), T(111, "N"), N(112, 0), T(113, "Y"), N(114, 2), N(115, 123), N(116, 1), N(117, 0),
    N(118, 1), N(119, 0), N(120, 0), N(121, 0), N(122, 0), N(123, 0), N(124, 0), N(125, 0), N(126, 0),
    N(127, 0), N(128, 0), N(129, 0), N(130, 0), N(131, 3), N(132, 0x37FF), N(133, 0), N(134, 3), N(135, 0),
    N(136, 0), N(137, 0), N(138, 0), N(139, 0), N(140, 0), N(141, 5), N(142, 0), N(143, 1), N(144, 0x1E45),
    N(145, 0x60FB), N(146, 0x1E41), N(147, 0x5083), N(148, 3), N(149, 0x10020), N(150, 0x1E4F),
    N(151, 0x50EB), N(152, 1), N(153, 2), N(154, 1), N(155, 7), N(156, 9), N(157, 0), N(158, 0x1FF0),
    N(159, 0), N(160, 0x1E07), N(161, 0), N(162, 0x35A0), N(163, 9), N(164, 230), N(165, 2), N(166, 3),
    N(167, 1615), N(168, 0x508B), N(169, 64), N(170, 3), {171, INFO_NONE, 0, nullptr}, N(172, 3),
    T(10000, "1995"), N(10001, 1), T(10002, "Y"), T(10003, "N"), T(10004, ""), N(10005, 30), N(10021, 2),
    N(10022, 0), N(65003, 123),
};

#undef N
#undef T

// Runs at compile time for the static_assert below. The comparison is strict, so an item entered
// twice stops the build just as one out of order does; ora_info_find relies on both.
constexpr bool ora_info_sorted()
{
    for (size_t i = 1; i < std::size(OraInfoItems); i++)
        if (OraInfoItems[i - 1].item >= OraInfoItems[i].item)
            return false;
    return true;
}
static_assert(ora_info_sorted(), "OraInfoItems must be sorted by item number");

// Binary search for an exact item number, null when it is not listed. Item 173, for example, lands
// on the entry for 10000, the first that is not smaller, and the comparison of the numbers then
// rejects it.
const OraInfoItem *ora_info_find(uint16_t item)
{
    const OraInfoItem *end = OraInfoItems + std::size(OraInfoItems);
    const OraInfoItem *p =
        std::lower_bound(OraInfoItems, end, item, [](const OraInfoItem &e, uint16_t k) { return e.item < k; });
    // An item above 65003 gives the end position, which must be ruled out before p is read.
    return p != end && p->item == item ? p : nullptr;
}

/* ---- the answer and its delivery ---- */

/* One answer before delivery: a number, or a text (owned when it was made for this call). */
struct OraAnswer {
    // Says what the source had, not what the client asked for; ora_deliver reconciles the two.
    uint8_t kind;      /* INFO_NUMBER or INFO_TEXT */
    uint32_t number;
    // Borrowed from the table, a literal or the connection record, or equal to owned; it has to
    // stay valid until ora_deliver has copied it.
    const char *text;
    char *owned;       /* freed after delivery */
};

// Leaves text and owned alone, so the answer must have been cleared before.
void answer_number(OraAnswer *a, uint32_t number)
{
    a->kind = INFO_NUMBER;
    a->number = number;
}

// Keeps the pointer without copying. A text made for the call must also be put in owned, or nobody
// frees it.
void answer_text(OraAnswer *a, const char *text)
{
    a->kind = INFO_TEXT;
    a->text = text;
}

/* A text for a UTF-16 client: converted from the database character set to UTF-8, cut on a character
 * boundary. The text is converted whole first, for its full length. */
uint32_t put_text_utf16(const ConnRecord *conn, const char *text, char *buffer, uint16_t size, uint16_t *length)
{
    OCIEnv *env = ORA_ConnEnv(conn);
    // A text of 10 bytes gets 31: 30 for the converted characters and 1 for the terminator.
    size_t room = strlen(text) * 3 + 1; /* one byte of any character set gives at most 3 of UTF-8 */
    char *whole = static_cast<char *>(malloc(room));
    if (whole == nullptr)
        return RC_NO_MEMORY;
    uint16_t full = 0;
    // This pass serves for the full length alone; its text is thrown away at once. The client's
    // buffer may be too small to learn the length from, or not there at all.
    int32_t rc = ORA_ToUnicode(env, text, whole, static_cast<uint32_t>(room), &full);
    free(whole);
    if (rc == -2)
        return RC_NO_MEMORY;
    // Stored before the buffer is looked at, so a client can ask for the length without a buffer,
    // and a cut text still comes with its full length.
    if (length != nullptr)
        *length = full;
    if (buffer == nullptr)
        return RC_OK;
    // Not even the terminator fits, so the buffer is left untouched.
    if (size == 0)
        return RC_TRUNCATED;
    // The second pass writes straight into the client's buffer with its size as the limit. No
    // length is asked for, since the full one has already gone out.
    rc = ORA_ToUnicode(env, text, buffer, size, nullptr);
    if (rc == -2)
        return RC_NO_MEMORY;
    // -2 was dealt with above, so any other nonzero result is taken as a text that was cut.
    return rc == 0 ? RC_OK : RC_TRUNCATED;
}

/* Delivers the answer in the form the id asks for. A text that does not fit is cut to size - 1 bytes and
 * terminated; the full length goes out and the result is 109, so that the client knows to ask again. */
uint32_t ora_deliver(const ConnRecord *conn, uint32_t attr, const OraAnswer *a, void *value, uint16_t size,
                     uint16_t *length)
{
    // The type bits of the id decide the form, whatever kind the answer has. A text item asked for
    // as a number gives 0, and a number item asked for as a text gives an empty text; neither is
    // an error.
    switch (attr & ATTR_TYPE_MASK) {
    case ATTR_TYPE_NUMBER: {
        uint32_t number = a->kind == INFO_NUMBER ? a->number : 0;
        if (value != nullptr) {
            // A number is never delivered in part. With a null value the size does not matter and
            // just the length goes out.
            if (size < sizeof number)
                return RC_BAD_ARGUMENT;
            // Copied by bytes because the caller's buffer need not be aligned for a 32-bit number.
            memcpy(value, &number, sizeof number);
        }
        if (length != nullptr)
            *length = sizeof number;
        return RC_OK;
    }
    case ATTR_TYPE_TEXT: {
        const char *text = a->kind == INFO_TEXT && a->text != nullptr ? a->text : "";
        auto *buffer = static_cast<char *>(value);
        // The environment item comes with no connection, and a cursor may have lost its own; both
        // then take the plain byte copy.
        if (conn != nullptr && conn->utf16_client)
            return put_text_utf16(conn, text, buffer, size, length);
        return StrCopyOutFull(text, buffer, size, length) == 0 ? RC_OK : RC_TRUNCATED;
    }
    default:
        return RC_NOT_SUPPORTED;
    }
}

/* The user name of item 47: the connection's user text up to its first slash or at sign, upper-cased, in a
 * new text; the record keeps its text (a later XA open still needs the password in it). Upper-casing may
 * lengthen a UTF-8 character by half, hence the room. */
char *ora_user_name(const ConnRecord *conn)
{
    const char *user = conn->user != nullptr ? conn->user : "";
    // For "scott/pw@db" n is 5 and room 11, and the result is "SCOTT". Without a slash or at sign
    // the whole text is the name; a text that begins with one gives an empty name.
    size_t n = strcspn(user, "/@");
    size_t room = n * 2 + 1;
    char *name = static_cast<char *>(malloc(room));
    if (name == nullptr)
        return nullptr;
    memcpy(name, user, n);
    // The upper-casing works in place on a terminated text, so the terminator has to be set first.
    name[n] = '\0';
    utf8_toupper(name, static_cast<uint32_t>(room));
    return name;
}

/* The ODBC items whose answer depends on the connection; false for the others. */
bool ora_info_dynamic(const ConnRecord *conn, uint16_t item, OraAnswer *a, uint32_t *rc)
{
    // These items are in the table too, but ora_info_odbc asks here first, so the table's values
    // for them are not delivered.
    switch (item) {
    case 17:
        answer_text(a, conn->dbms_name != nullptr ? conn->dbms_name : "ORACLE ");
        return true;
    case 18:
        answer_text(a, conn->server_version);
        return true;
    case 25:
        answer_text(a, conn->read_only ? "Y" : "N");
        return true;
    case 44:
        // Both are masks in the terms of CursorTypeBits: 17 is 0x10 + 0x1, cursor types 3 and 0,
        // while 31 also has the bits of types 1 and 2.
        answer_number(a, conn->cursor_sensitivity == 2 ? 17 : 31);
        return true;
    case 47:
        a->owned = ora_user_name(conn);
        // The result is still true, because the item was recognized; the code in *rc makes
        // ora_info_odbc stop, and the null text set below is not delivered.
        if (a->owned == nullptr)
            *rc = RC_NO_MEMORY;
        answer_text(a, a->owned);
        return true;
    default:
        return false;
    }
}

// Answers from the connection first and from the table second. An INFO_NONE entry gets the same
// refusal as an item that is not listed.
uint32_t ora_info_odbc(const ConnRecord *conn, uint16_t item, OraAnswer *a)
{
    uint32_t rc = RC_OK;
    if (ora_info_dynamic(conn, item, a, &rc))
        return rc;
    const OraInfoItem *e = ora_info_find(item);
    if (e == nullptr || e->kind == INFO_NONE)
        return RC_NOT_SUPPORTED;
    if (e->kind == INFO_NUMBER)
        answer_number(a, e->number);
    else
        answer_text(a, e->text);
    return RC_OK;
}

/* The connection's agent items: a capability exchange with the layers above and the client. Asking some of
 * them records that the asker is there. */
uint32_t ora_info_agent(ConnRecord *conn, uint16_t item, OraAnswer *a)
{
    switch (item) {
    case 0x01:
        answer_number(a, 2767359);
        return RC_OK;
    case 0x0d:
        answer_text(a, "");
        return RC_OK;
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x0a: case 0x0e: case 0x14: case 0x15:
    case 0x18:
        answer_number(a, 1);
        return RC_OK;
    case 0x08:
        // A lasting effect of a read: from now on ora_set_cursor_type lets a dynamic cursor stand
        // and ora_set_keyset_size accepts sizes above 0. Item 0x11 does the same.
        conn->scrollable_layer = 1;
        answer_number(a, 1);
        return RC_OK;
    case 0x09:
        answer_number(a, 255);
        return RC_OK;
    case 0x0b:
        answer_number(a, conn->cursor_sensitivity == 1 ? 1 : 0);
        return RC_OK;
    case 0x11:
        conn->scrollable_layer = 1;
        // The two answers differ in one bit, 0x100, which is missing when the connection has no
        // autocommit.
        answer_number(a, conn->no_autocommit ? 29951 : 30207);
        return RC_OK;
    case 0x12:
        // Another read that changes the record: the mark stays on the connection after the answer
        // is delivered.
        conn->large_numbers = 1;
        answer_number(a, 1);
        return RC_OK;
    case 0x13:
        answer_number(a, conn->utf16_client ? 1 : 0);
        return RC_OK;
    case 0x17:
        answer_number(a, 0);
        return RC_OK;
    default:
        return RC_NOT_SUPPORTED;
    }
}

// Reads back options that ora_set_conn can set. The constants are full attribute ids, so they are
// masked down to the item number the caller passes.
uint32_t ora_info_conn_option(const ConnRecord *conn, uint16_t item, OraAnswer *a)
{
    switch (item) {
    case ATTR_CONN_AUTOCOMMIT & ATTR_ITEM_MASK:
        answer_number(a, conn->autocommit ? 1 : 0);
        return RC_OK;
    case ATTR_CONN_ACCESS_MODE & ATTR_ITEM_MASK:
        answer_number(a, conn->access_mode ? 1 : 0);
        return RC_OK;
    case ATTR_CONN_ISOLATION & ATTR_ITEM_MASK:
        answer_number(a, conn->isolation);
        return RC_OK;
    default:
        return RC_NOT_SUPPORTED;
    }
}

// Gets the answer from the group's function, delivers it and then frees what was made for it. The
// answer's source knows nothing of the client's buffer.
uint32_t ora_info_conn(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    auto *conn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (conn == nullptr)
        return RC_BAD_ARGUMENT;
    uint32_t type = attr & ATTR_TYPE_MASK;
    // Tested before the group functions run, so that a request refused for its type does not leave
    // the marks that some agent items set.
    if (type != ATTR_TYPE_TEXT && type != ATTR_TYPE_NUMBER)
        return RC_NOT_SUPPORTED;
    auto item = static_cast<uint16_t>(attr & ATTR_ITEM_MASK);
    // Cleared so that owned is null unless item 47 fills it; the free at the end then works on
    // every path from here.
    OraAnswer a = {};
    uint32_t rc;
    switch (attr & ATTR_GROUP_MASK) {
    case ATTR_GROUP_AGENT:
        rc = ora_info_agent(conn, item, &a);
        break;
    case ATTR_GROUP_OPTION:
        rc = ora_info_conn_option(conn, item, &a);
        break;
    case ATTR_GROUP_ODBC:
        rc = ora_info_odbc(conn, item, &a);
        break;
    default:
        rc = RC_NOT_SUPPORTED;
        break;
    }
    if (rc == RC_OK)
        rc = ora_deliver(conn, attr, &a, value, size, length);
    // Must come after the delivery, since text may point to the same memory.
    free(a.owned);
    return rc;
}

/* The statement options read back; items 13 and 14 (bookmark, row number) read as 0. */
uint32_t ora_info_cursor_option(const CursorRecord *cursor, uint16_t item, OraAnswer *a)
{
    const SCS_CURSOR &scs = cursor->scs;
    switch (item) {
    // The value in force, which can be the connection's maximum instead of what the client asked
    // for.
    case 1: answer_number(a, cursor->max_rows); return RC_OK;
    case 2: answer_number(a, cursor->no_scan); return RC_OK;
    case 3: answer_number(a, cursor->max_length); return RC_OK;
    case 6: answer_number(a, scs.cursor_type); return RC_OK;
    case 7: answer_number(a, scs.concurrency); return RC_OK;
    case 8: answer_number(a, scs.keyset_size); return RC_OK;
    case 9: answer_number(a, scs.rowset_size); return RC_OK;
    case 10: answer_number(a, scs.simulate_cursor); return RC_OK;
    case 11: answer_number(a, scs.retrieve_data); return RC_OK;
    case 12: answer_number(a, scs.use_bookmarks); return RC_OK;
    case 13: case 14: answer_number(a, 0); return RC_OK;
    case ATTR_CURS_VALUES_SOURCE & ATTR_ITEM_MASK: answer_number(a, scs.values_source); return RC_OK;
    case ATTR_CURS_KEY_INFO_1 & ATTR_ITEM_MASK: answer_number(a, scs.key_info[0]); return RC_OK;
    case ATTR_CURS_KEY_INFO_2 & ATTR_ITEM_MASK: answer_number(a, scs.key_info[1]); return RC_OK;
    default: return RC_NOT_SUPPORTED;
    }
}

// The same path as ora_info_conn without the free, because none of the cursor's answers is a text
// made for the call.
uint32_t ora_info_cursor(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    auto *cursor = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
    if (cursor == nullptr)
        return RC_BAD_ARGUMENT;
    uint32_t type = attr & ATTR_TYPE_MASK;
    if (type != ATTR_TYPE_TEXT && type != ATTR_TYPE_NUMBER)
        return RC_NOT_SUPPORTED;
    OraAnswer a = {};
    uint32_t rc = RC_NOT_SUPPORTED;
    // The type bits are left out of the comparison, so the affected-row count can be asked for as
    // a number or as a text.
    uint32_t group_item = attr & (ATTR_GROUP_MASK | ATTR_ITEM_MASK);
    if (group_item == (ATTR_CURS_ROWS_AFFECTED & (ATTR_GROUP_MASK | ATTR_ITEM_MASK))) {
        // 0xFFFFFFFF stands for a count that does not exist, as after a query, and keeps it apart
        // from a DML statement that touched 0 rows.
        answer_number(&a, cursor->request.kind == REQ_KIND_DML ? cursor->rows_affected : 0xFFFFFFFFu);
        rc = RC_OK;
    } else if ((attr & ATTR_GROUP_MASK) == ATTR_GROUP_OPTION) {
        rc = ora_info_cursor_option(cursor, static_cast<uint16_t>(attr & ATTR_ITEM_MASK), &a);
    }
    if (rc == RC_OK)
        rc = ora_deliver(cursor->conn, attr, &a, value, size, length);
    return rc;
}

// Compares the whole attribute id, type bits included, so the one item it answers is accepted in
// one form.
uint32_t ora_info_env(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    if (HT_Lookup(&EnvMap, handle) == nullptr)
        return RC_BAD_ARGUMENT;
    if (attr != ATTR_ENV_AGENT_TYPE)
        return RC_NOT_SUPPORTED;
    // Set for the whole process, not for this environment, and before the delivery, so a buffer
    // that is too small still counts as having asked. ORA_AgentTypeAsked reads it.
    ora_agent_type_flag.store(1);
    OraAnswer a = {};
    answer_text(&a, "oracle11");
    return ora_deliver(nullptr, attr, &a, value, size, length);
}

/* ---- the negotiation table ---- */

struct ScrollOptRule {
    // The rule's key; ScrollOpt_Rule searches for it.
    uint32_t option;
    uint16_t info_item;    /* the capability item asked below */
    const int32_t *chain;  /* fallbacks, read from a position; ends with SCROLLOPT_END */
    const int32_t *bits;   /* {capability bit, value} pairs; ends with SCROLLOPT_END */
};

// Each value falls back to the one after it. 3 stands twice so that 3 can fall to 4 and 4 to 3: a
// request for 2 tries 2, 3, 4, 3 and then gives up.
constexpr int32_t ConcurrencyChain[] = {2, 3, 4, 3, SCROLLOPT_END};
constexpr int32_t ConcurrencyBits[] = {0x1, 1, 0x2, 2, 0x4, 3, 0x8, 4, SCROLLOPT_END};
// Type 2 falls to 1, then to 3; type 3 falls to 1. Type 0 is not in the chain and so has no
// fallback.
constexpr int32_t CursorTypeChain[] = {2, 1, 3, 1, SCROLLOPT_END};
// Here 0 is a real value, the forward-only type, paired with bit 0x1; a failed search for a value
// therefore cannot be reported as 0.
constexpr int32_t CursorTypeBits[] = {0x1, 0, 0x2, 1, 0x4, 2, 0x10, 3, SCROLLOPT_END};

constexpr ScrollOptRule ScrollOptRules[] = {
    {SCROLLOPT_CONCURRENCY, 43, ConcurrencyChain, ConcurrencyBits},
    {SCROLLOPT_CURSOR_TYPE, 44, CursorTypeChain, CursorTypeBits},
};

/* ---- the options ---- */

uint32_t ora_set_conn(uint32_t handle, uint32_t attr, uint32_t v)
{
    // An attribute outside the switch is refused with RC_NOT_CAPABLE, where the reading side uses
    // RC_NOT_SUPPORTED.
    auto *conn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (conn == nullptr)
        return RC_BAD_ARGUMENT;
    switch (attr) {
    case ATTR_CONN_ODBC_VERSION:
        conn->odbc_version = v;
        return RC_OK;
    case ATTR_CONN_LONG_APART:
        conn->long_data_apart = v;
        return RC_OK;
    case ATTR_CONN_AUTOCOMMIT:
        // Handed on, like the isolation level below, because the change may fail; its code goes
        // back to the client and the record's field is not written here.
        return ORA_TxnControl(conn, v != 0 ? TXN_AUTOCOMMIT_ON : TXN_AUTOCOMMIT_OFF);
    case ATTR_CONN_ACCESS_MODE:
        /* Reported only: the connection's read-only state is fixed by its connect request. */
        conn->access_mode = v != 0 ? 1 : 0;
        return RC_OK;
    case ATTR_CONN_ISOLATION:
        return ORA_SetIsolation(conn, v);
    case ATTR_CONN_FAILOVER:
        conn->taf_on = v;
        return RC_OK;
    default:
        return RC_NOT_CAPABLE;
    }
}

/* Maximum rows: the agent's maxrows option (the connection's maximum) caps the value; 0, which asks for no
 * limit, gets the maximum as well. */
uint32_t ora_set_max_rows(CursorRecord *cursor, uint32_t v)
{
    // A limit of 0 means no cap. With a limit of 100, a request for 50 is kept, while 250 and 0
    // both become 100 and are reported as changed.
    uint32_t limit = cursor->conn != nullptr ? cursor->conn->max_rows : 0;
    if (limit != 0 && (v == 0 || v > limit)) {
        cursor->max_rows = limit;
        return RC_OPTION_CHANGED;
    }
    cursor->max_rows = v;
    return RC_OK;
}

// The negotiation works on the local v, so a refused type leaves the cursor's type and flags as
// they were.
uint32_t ora_set_cursor_type(CursorRecord *cursor, uint32_t v)
{
    SCS_CURSOR &scs = cursor->scs;
    uint32_t rc = ScrollOpt_Negotiate(&scs, SCROLLOPT_CURSOR_TYPE, &v);
    if (rc != RC_OK && rc != RC_OPTION_CHANGED)
        return rc;
    /* A dynamic cursor needs the scrollable cursor layer above. */
    bool layer = cursor->conn != nullptr && cursor->conn->scrollable_layer != 0;
    // Tested after the negotiation, which may itself have arrived at the dynamic type or moved
    // away from it.
    if (v == SCS_CT_DYNAMIC && !layer) {
        v = SCS_CT_KEYSET;
        rc = RC_OPTION_CHANGED;
    }
    scs.cursor_type = v;
    // Records that the type was set by request, also when the stored type is a fallback.
    scs.flags |= SCS_F_TYPE_SET;
    return rc;
}

// A size above the maximum is cut to it and reported as changed.
uint32_t ora_set_keyset_size(CursorRecord *cursor, uint32_t v)
{
    bool layer = cursor->conn != nullptr && cursor->conn->scrollable_layer != 0;
    // Without the layer the request is answered as changed, but nothing is stored: the old size
    // and the flag stay. A size of 0 passes and is stored.
    if (!layer && v != 0)
        return RC_OPTION_CHANGED;
    uint32_t rc = RC_OK;
    if (v > ORA_MAX_KEYSET_SIZE) {
        v = ORA_MAX_KEYSET_SIZE;
        rc = RC_OPTION_CHANGED;
    }
    cursor->scs.keyset_size = v;
    cursor->scs.flags |= SCS_F_KEYSET_SET;
    return rc;
}

uint32_t ora_set_rowset_size(CursorRecord *cursor, uint32_t v)
{
    /* a rowset holds at least one row: every fetch and block computation divides by it */
    if (v == 0)
        return RC_BAD_ARGUMENT;
    // A connection can lift the upper limit, but not the refusal of 0 above.
    bool unlimited = cursor->conn != nullptr && cursor->conn->no_rowset_limit != 0;
    uint32_t rc = RC_OK;
    if (!unlimited && v > ORA_MAX_ROWSET_SIZE) {
        v = ORA_MAX_ROWSET_SIZE;
        rc = RC_OPTION_CHANGED;
    }
    SCS_CURSOR &scs = cursor->scs;
    scs.rowset_size = v;
    scs.flags |= SCS_F_ROWSET_SET;
    // Both state bits are dropped on every accepted call, even when the size stays the same. The
    // cast brings the complement, computed as an int, back to the field's 16 bits.
    scs.values_stmt_state &= static_cast<uint16_t>(~(SCS_VS_KEY_REQUERY | SCS_VS_VALUES_SELECT));
    return rc;
}

// Options without a rule are stored as they come; those that are capped, negotiated or tied to the
// layer go through their own functions, whose RC_OPTION_CHANGED reaches the client.
uint32_t ora_set_cursor(uint32_t handle, uint32_t attr, uint32_t v)
{
    auto *cursor = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
    if (cursor == nullptr)
        return RC_BAD_ARGUMENT;
    SCS_CURSOR &scs = cursor->scs;
    switch (attr) {
    case ATTR_CURS_QUERY_TIMEOUT: cursor->query_timeout = v; return RC_OK;
    // Reduced to 0 or 1, so that is also what reading the option back gives.
    case ATTR_CURS_NO_SCAN: cursor->no_scan = v != 0 ? 1 : 0; return RC_OK;
    case ATTR_CURS_MAX_LENGTH: cursor->max_length = v; return RC_OK;
    case ATTR_CURS_SIMULATE: scs.simulate_cursor = v; return RC_OK;
    case ATTR_CURS_RETRIEVE_DATA: scs.retrieve_data = v; return RC_OK;
    case ATTR_CURS_USE_BOOKMARKS: scs.use_bookmarks = v; return RC_OK;
    case ATTR_CURS_KEY_INFO_1: scs.key_info[0] = v; return RC_OK;
    case ATTR_CURS_KEY_INFO_2: scs.key_info[1] = v; return RC_OK;
    case ATTR_CURS_VALUES_SOURCE:
        if (v != 1 && v != 2)
            return RC_BAD_ARGUMENT;
        scs.values_source = v;
        return RC_OK;
    case ATTR_CURS_MAX_ROWS: return ora_set_max_rows(cursor, v);
    case ATTR_CURS_CURSOR_TYPE: return ora_set_cursor_type(cursor, v);
    case ATTR_CURS_CONCURRENCY: {
        // v is replaced by the value agreed on. A refusal returns before the store and keeps the
        // old concurrency.
        uint32_t rc = ScrollOpt_Negotiate(&scs, SCROLLOPT_CONCURRENCY, &v);
        if (rc != RC_OK && rc != RC_OPTION_CHANGED)
            return rc;
        scs.concurrency = v;
        return rc;
    }
    case ATTR_CURS_KEYSET_SIZE: return ora_set_keyset_size(cursor, v);
    case ATTR_CURS_ROWSET_SIZE: return ora_set_rowset_size(cursor, v);
    case ATTR_CURS_DESCRIBE_PARSE:
        // This option is an action rather than a stored value: 0 does nothing, and parameters
        // already described are not parsed for again.
        if (v == 0 || cursor->params_described)
            return RC_OK;
        return ORA_DescribeParamsByParse(cursor);
    default:
        return RC_NOT_CAPABLE;
    }
}

} // namespace

/* ---- interface ---- */

uint32_t ORA_GetInfo(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    // The class bits choose the handle map, so the same handle number can mean an environment, a
    // connection or a cursor depending on the id.
    switch (attr & ATTR_CLASS_MASK) {
    case ATTR_CLASS_ENV:
        return ora_info_env(handle, attr, value, size, length);
    case ATTR_CLASS_CONN:
        return ora_info_conn(handle, attr, value, size, length);
    case ATTR_CLASS_CURSOR:
        return ora_info_cursor(handle, attr, value, size, length);
    default:
        return RC_NOT_SUPPORTED;
    }
}

uint32_t ORA_SetOption(uint32_t handle, uint32_t attr, const void *value)
{
    switch (attr & ATTR_CLASS_MASK) {
    case ATTR_CLASS_ENV:
        // No environment option can be set, but a bad handle is still reported as such first.
        return HT_Lookup(&EnvMap, handle) == nullptr ? RC_BAD_ARGUMENT : RC_NOT_CAPABLE;
    case ATTR_CLASS_CONN:
    case ATTR_CLASS_CURSOR:
        break;
    default:
        return RC_NOT_CAPABLE;
    }
    bool conn = (attr & ATTR_CLASS_MASK) == ATTR_CLASS_CONN;
    HandleTable *map = conn ? &ConnMap : &CursorMap;
    // Looked up here just to test it, so that a bad handle is reported before a bad type or a
    // missing value; the setters look it up again for the record.
    if (HT_Lookup(map, handle) == nullptr)
        return RC_BAD_ARGUMENT;
    /* Every option the driver sets is a number; any other id is refused before the value is read. */
    if ((attr & ATTR_TYPE_MASK) != ATTR_TYPE_NUMBER)
        return RC_NOT_CAPABLE;
    if (value == nullptr)
        return RC_BAD_ARGUMENT;
    uint32_t v;
    memcpy(&v, value, sizeof v);
    return conn ? ora_set_conn(handle, attr, v) : ora_set_cursor(handle, attr, v);
}

// The capability item doubles as the result: 0 means that no rule exists, and both lists are then
// null. Either output may be left out.
uint16_t ScrollOpt_Rule(uint32_t option, const int32_t **chain, const int32_t **bits)
{
    for (const ScrollOptRule &r : ScrollOptRules) {
        if (r.option == option) {
            if (chain != nullptr)
                *chain = r.chain;
            if (bits != nullptr)
                *bits = r.bits;
            return r.info_item;
        }
    }
    if (chain != nullptr)
        *chain = nullptr;
    if (bits != nullptr)
        *bits = nullptr;
    return 0;
}

// Searches from *position and moves it just past the match. As the position never goes back, a
// value that stands twice in a chain cannot make the caller loop forever.
int32_t ScrollOpt_Next(int32_t value, const int32_t *chain, uint32_t *position)
{
    if (chain == nullptr)
        return SCROLLOPT_END;
    for (uint32_t i = *position; chain[i] != SCROLLOPT_END; i++) {
        if (chain[i] == value) {
            *position = i + 1;
            // The entry after a match is always inside the list, because the match itself was not
            // the end mark; it may be the end mark, which means no fallback is left.
            return chain[i + 1];
        }
    }
    return SCROLLOPT_END;
}

// Direction 1 turns a value into its capability bit, any other direction a bit into its value.
int32_t ScrollOpt_Bit(int32_t value, const int32_t *bits, uint32_t direction)
{
    if (bits != nullptr) {
        // The first test keeps the second in bounds: at the end mark the entry after it is not
        // read.
        for (uint32_t i = 0; bits[i] != SCROLLOPT_END && bits[i + 1] != SCROLLOPT_END; i += 2) {
            if (direction == 1 && bits[i + 1] == value)
                return bits[i];
            if (direction != 1 && bits[i] == value)
                return bits[i + 1];
        }
    }
    // A missing bit is 0, which no mask can contain, so the negotiation treats an unknown value as
    // not supported. A missing value is the end mark, since 0 is a valid cursor type.
    return direction == 1 ? 0 : SCROLLOPT_END;
}

// Finds the first value, starting with the requested one, that the lower layer's mask allows. The
// block is just read; storing the outcome is left to the caller.
uint32_t ScrollOpt_Negotiate(const SCS_CURSOR *block, uint32_t option, uint32_t *value)
{
    const int32_t *chain = nullptr;
    const int32_t *bits = nullptr;
    uint16_t item = ScrollOpt_Rule(option, &chain, &bits);
    if (item == 0)
        return RC_OK;
    uint32_t mask = 0;
    // When the lower layer cannot tell its capabilities, the request is accepted as it stands.
    if (SCS_GetLowerInfo(block->lower, block->connection, item, &mask, 4, nullptr) != RC_OK)
        return RC_OK;
    auto requested = static_cast<int32_t>(*value);
    int32_t candidate = requested;
    uint32_t position = 0;
    // With the concurrency mask 11 (0x1 + 0x2 + 0x8), a request for 3 needs bit 0x4 and fails; the
    // chain gives 4, whose bit 0x8 is there, so 4 is the outcome. The position is kept between the
    // steps.
    while (candidate != SCROLLOPT_END &&
           (static_cast<uint32_t>(ScrollOpt_Bit(candidate, bits, 1)) & mask) == 0)
        candidate = ScrollOpt_Next(candidate, chain, &position);
    // *value still holds the request here; it is written for a fallback that was found.
    if (candidate == SCROLLOPT_END)
        return RC_NOT_CAPABLE;
    if (candidate == requested)
        return RC_OK;
    *value = static_cast<uint32_t>(candidate);
    return RC_OPTION_CHANGED;
}

// Tells whether ora_info_env has answered, or tried to answer, the agent-type item since the start
// or the last reset.
uint32_t ORA_AgentTypeAsked()
{
    return ora_agent_type_flag.load();
}

// Puts the process-wide flag back to its initial state, as if the item had never been asked.
void ora_agent_type_reset()
{
    ora_agent_type_flag.store(0);
}

// With a maximum of 100 and 30 rows fetched, 70 are left. A maximum of 0 means no limit and gives
// the largest 32-bit number, so a caller can take the smaller of this and its own count.
uint32_t ORA_MaxRowsLeft(const CursorRecord *cursor)
{
    if (cursor->max_rows == 0)
        return 0xFFFFFFFFu;
    // Also covers a maximum lowered below the rows already fetched: 50 - 80 would wrap round to a
    // huge unsigned count.
    if (cursor->rows_fetched >= cursor->max_rows)
        return 0;
    return cursor->max_rows - cursor->rows_fetched;
}
