/* o-info: the driver's information items and options, engine slots 0 (GetInfo) and 1 (SetOption), with the
 * negotiation that replaces a cursor type or concurrency the data source cannot give by the nearest one it
 * can (result 75).
 *
 *   ORA_GetInfo            slot 0: the agent type, the connection's agent items, options and ODBC items,
 *                          the cursor's rows affected and statement options
 *   ORA_SetOption          slot 1: connection and statement options
 *   ScrollOpt_Negotiate    a cursor type or concurrency against the capability item asked below
 *   ScrollOpt_Rule/Next/Bit  the negotiation table and its reading
 *   ORA_AgentTypeAsked     the process-wide agent-type flag that cursor allocation waits for
 *   ORA_MaxRowsLeft        the rows a cursor's maximum-rows option still allows
 *
 * An attribute id is class (bits 28-31: 1 environment, 2 connection, 3 cursor) | value type (24-27: 1 text,
 * 2 number, a u32) | group (16-23: 0x01 agent items, 0x03 options, 0x04 ODBC information items) | item.
 * A connection or cursor item is answered in the form its id asks for: a text id of a number item gets the
 * empty text, a number id of a text item gets 0. */
#ifndef BRV_DRV_ORA8_O_INFO_H
#define BRV_DRV_ORA8_O_INFO_H

#include <cstdint>

#include "records/records.h"

/* Fields of an attribute id. */
constexpr uint32_t ATTR_CLASS_MASK = 0xF0000000u;
constexpr uint32_t ATTR_CLASS_ENV = 0x10000000u;
constexpr uint32_t ATTR_CLASS_CONN = 0x20000000u;
constexpr uint32_t ATTR_CLASS_CURSOR = 0x30000000u;
constexpr uint32_t ATTR_TYPE_MASK = 0x0F000000u;
constexpr uint32_t ATTR_TYPE_TEXT = 0x01000000u;
constexpr uint32_t ATTR_TYPE_NUMBER = 0x02000000u;
constexpr uint32_t ATTR_GROUP_MASK = 0x00FF0000u;
constexpr uint32_t ATTR_GROUP_AGENT = 0x00010000u;
constexpr uint32_t ATTR_GROUP_OPTION = 0x00030000u;
constexpr uint32_t ATTR_GROUP_ODBC = 0x00040000u;
constexpr uint32_t ATTR_ITEM_MASK = 0x0000FFFFu;

/* The ids the driver answers or sets by name. */
constexpr uint32_t ATTR_ENV_AGENT_TYPE = 0x11010000u; /* text "oracle11" */
constexpr uint32_t ATTR_CONN_CAPABILITIES = 0x22010001u;
constexpr uint32_t ATTR_CONN_PARAMDESC = 0x22010002u;
constexpr uint32_t ATTR_CONN_KEY_VALUE_FORM = 0x22010004u;
constexpr uint32_t ATTR_CONN_DUMMY_UPDATE = 0x22010007u;
constexpr uint32_t ATTR_CONN_SCROLL_LAYER = 0x22010008u; /* sets the scrollable-layer-present flag */
constexpr uint32_t ATTR_CONN_MAX_PARAMS = 0x22010009u;
constexpr uint32_t ATTR_CONN_ROW_VERSIONS = 0x2201000bu;
constexpr uint32_t ATTR_CONN_ODBC_VERSION = 0x2201000cu;
constexpr uint32_t ATTR_CONN_LONG_APART = 0x2201000fu;
constexpr uint32_t ATTR_CONN_AGENT_FEATURES = 0x22010011u; /* sets the scrollable-layer-present flag */
constexpr uint32_t ATTR_CONN_LARGE_NUMBERS = 0x22010012u; /* sets the large-number switch */
constexpr uint32_t ATTR_CONN_MULTIBYTE = 0x22010013u;
constexpr uint32_t ATTR_CONN_AUTOCOMMIT = 0x22030000u;
constexpr uint32_t ATTR_CONN_ACCESS_MODE = 0x22030001u;
constexpr uint32_t ATTR_CONN_ISOLATION = 0x2203006cu;
constexpr uint32_t ATTR_CONN_FAILOVER = 0x22030500u;
constexpr uint32_t ATTR_CURS_ROWS_AFFECTED = 0x32010000u;
constexpr uint32_t ATTR_CURS_QUERY_TIMEOUT = 0x32030000u;
constexpr uint32_t ATTR_CURS_MAX_ROWS = 0x32030001u;
constexpr uint32_t ATTR_CURS_NO_SCAN = 0x32030002u;
constexpr uint32_t ATTR_CURS_MAX_LENGTH = 0x32030003u;
constexpr uint32_t ATTR_CURS_CURSOR_TYPE = 0x32030006u;
constexpr uint32_t ATTR_CURS_CONCURRENCY = 0x32030007u;
constexpr uint32_t ATTR_CURS_KEYSET_SIZE = 0x32030008u;
constexpr uint32_t ATTR_CURS_ROWSET_SIZE = 0x32030009u;
constexpr uint32_t ATTR_CURS_SIMULATE = 0x3203000au;
constexpr uint32_t ATTR_CURS_RETRIEVE_DATA = 0x3203000bu;
constexpr uint32_t ATTR_CURS_USE_BOOKMARKS = 0x3203000cu;
constexpr uint32_t ATTR_CURS_BOOKMARK = 0x3203000du;
constexpr uint32_t ATTR_CURS_ROW_NUMBER = 0x3203000eu;
constexpr uint32_t ATTR_CURS_DESCRIBE_PARSE = 0x3203000fu;
constexpr uint32_t ATTR_CURS_VALUES_SOURCE = 0x3203041au;
constexpr uint32_t ATTR_CURS_KEY_INFO_1 = 0x3203041cu;
constexpr uint32_t ATTR_CURS_KEY_INFO_2 = 0x3203041eu;

/* Statement options (item numbers of group 0x03) that the negotiation table holds rows for. */
enum : uint32_t {
    SCROLLOPT_CURSOR_TYPE = 6,
    SCROLLOPT_CONCURRENCY = 7,
};

constexpr int32_t SCROLLOPT_END = -999; /* end of a fallback chain and of a bit map */

/* Limits of the option operation. */
enum : uint32_t {
    ORA_MAX_KEYSET_SIZE = 5000,
    ORA_MAX_ROWSET_SIZE = 100, /* unless the agent runs with norowsetlimit */
};

/* Slot 0. value: the caller's buffer of size bytes (a number needs 4); length: bytes delivered (may be null).
 * 0 (a text cut to fit also gives 109, with the full length), 1 for an id not answered or a value type other
 * than text or number, 21 for a handle of no map of the id's class or a number buffer under 4 bytes. */
uint32_t ORA_GetInfo(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length);

/* Slot 1. value: a pointer to a u32 for every id the driver sets. 0, 75 with the changed value stored, 43 for
 * an id not set, 21 for a handle of no map of the id's class, a missing value or a bad values source; the
 * results of the transaction and isolation operations. */
uint32_t ORA_SetOption(uint32_t handle, uint32_t attr, const void *value);

/* Negotiates option 6 or 7 for the cursor whose block is given: the capability item of the option's row is
 * asked below through the block's lower descriptor and connection. 0 (unchanged; also when the option has no
 * row or the capability cannot be had), 75 (*value replaced by the first supported fallback) or 43 (none is
 * supported; *value unchanged). */
uint32_t ScrollOpt_Negotiate(const SCS_CURSOR *block, uint32_t option, uint32_t *value);

/* The information item asked for an option (43 or 44), with its fallback chain and its bit map ({bit, value}
 * pairs), both ending with SCROLLOPT_END; 0 and no chain or map for an option without a row. */
uint16_t ScrollOpt_Rule(uint32_t option, const int32_t **chain, const int32_t **bits);

/* The fallback of value: its next occurrence in chain from *position on, then the element after it, whose
 * index goes to *position; SCROLLOPT_END when value does not occur again. */
int32_t ScrollOpt_Next(int32_t value, const int32_t *chain, uint32_t *position);

/* Direction 1: the capability bit of value (0 when the map has none); any other direction: the value of the
 * bit given as value (SCROLLOPT_END when none). */
int32_t ScrollOpt_Bit(int32_t value, const int32_t *bits, uint32_t direction);

/* 1 once any client asked the environment's agent-type item, for the life of the process; else 0. */
uint32_t ORA_AgentTypeAsked();

/* Clears the agent-type flag again; only for tests, which need a process that has not been asked. */
void ora_agent_type_reset();

/* The rows the cursor's maximum-rows option still lets a fetch deliver: 0xFFFFFFFF when maximum rows is 0
 * (no limit), else maximum rows less the rows fetched, and 0 when more rows were fetched than the maximum
 * now allows (the option may be lowered after rows were fetched). */
uint32_t ORA_MaxRowsLeft(const CursorRecord *cursor);

#endif
