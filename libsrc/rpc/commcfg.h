/* commcfg: the communications settings, a fixed table of ini settings with defaults.
 *
 * Each setting has an id (its high byte names the section: 0x01 "Protocol TCP", 0x02 "Protocol SPX",
 * 0x10 "Communications", 0x20 "ODBC"), an ini section and key, a value type and a default. comm_config_load
 * fills the values from a settings file once, before other threads run; comm_config_get reads one setting by
 * id, falling back to the default when the file gave no value or an empty one. Reads take no lock.
 *
 * Besides the settings the agent has always known, the table holds, in section "Communications":
 *   SSLKeyDirectory     the directory that SSL key files named by clients must lie in (default: working dir)
 *   UDPIdleTimeout      seconds without a datagram after which a UDP client's connections are released (600;
 *                       0 never)
 *   UDPMaxConnections   connections one UDP client may hold (16; 0 no bound)
 *   UDPConnect          boolean: Connect over UDP allowed (Yes)
 *   ReplyTimeout        seconds a client may take no byte of a reply before it is treated as dead (60; 0 never)
 *   ReplyBudget         MiB of fetched rows held for replies across the agent (1024; 0 no bound)
 *   ReplyBudgetWait     seconds a fetch waits for room in that budget before answering 16 (30)
 *   RecordBudget        MiB held by calls still arriving across the agent (512; 0 no bound)
 *   RecordTimeout       seconds a call may take to arrive from its first byte (120; 0 no bound)
 *   FetchAhead          boolean: a forward-only cursor's next rowset is read while its reply travels (Yes) */
#ifndef BRV_RPC_COMMCFG_H
#define BRV_RPC_COMMCFG_H

#include <cstdint>

enum : uint16_t {
    COMM_UDP_DEVICE = 0x102,
    COMM_TCP_DEVICE = 0x101,
    COMM_ICMP_DEVICE = 0x105,
    COMM_TCP_BROKER_PORT = 0x103,
    COMM_IP_ADDRESS = 0x104,
    COMM_PORT_LOW = 0x106,
    COMM_PORT_HIGH = 0x107,
    COMM_LISTEN = 0x108,
    COMM_IPX_DEVICE = 0x202,
    COMM_SPX_DEVICE = 0x201,
    COMM_IPX_ADDRESS = 0x203,
    COMM_SPX_BROKER_PORT = 0x204,
    COMM_HOST_FILE = 0x205,
    COMM_SAP_SERVICE_TYPE = 0x206,
    COMM_SAP_SERVICE_NAME = 0x207,
    COMM_SAP_BROADCAST = 0x208,
    COMM_QUERY_SAP = 0x209,
    COMM_RECEIVE_TIMEOUT = 0x1001,
    COMM_RETRY_TIMEOUT = 0x1002,
    COMM_BROKER_TIMEOUT = 0x1003,
    COMM_SEND_SIZE = 0x1004,
    COMM_RECEIVE_SIZE = 0x1005,
    COMM_SHOW_ERRORS = 0x1008,
    COMM_DATA_ENCRYPTION = 0x1009,
    COMM_SSL_KEY_DIRECTORY = 0x1010,
    COMM_UDP_IDLE_TIMEOUT = 0x1011,
    COMM_UDP_MAX_CONNECTIONS = 0x1012,
    COMM_UDP_CONNECT = 0x1013,
    COMM_REPLY_TIMEOUT = 0x1014,
    COMM_REPLY_BUDGET = 0x1015,
    COMM_REPLY_BUDGET_WAIT = 0x1016,
    COMM_RECORD_BUDGET = 0x1017,
    COMM_RECORD_TIMEOUT = 0x1018,
    COMM_FETCH_AHEAD = 0x1019,
    COMM_ODBC_INI_FILE = 0x2003,
    COMM_SHOW_LOAD_UNLOAD = 0x2002,
    COMM_DEBUG_FILE = 0x2001,
};

enum : uint32_t { COMM_TYPE_STRING = 1, COMM_TYPE_NUMBER = 2, COMM_TYPE_BOOLEAN = 3 };

/* Destination kinds of comm_config_get. */
enum : uint32_t {
    COMM_DEST_STRDUP = 1,              /* char **: a new copy (free it), or empty without a value */
    COMM_DEST_INTEGER = 2,             /* an integer of size 1, 2 or 4 bytes, read as a decimal number */
    COMM_DEST_BUFFER = 4,              /* a text buffer of size bytes (at least 1), cut to fit */
};

struct CommSetting {
    uint16_t id;                       /* 0 ends the table */
    const char *section;
    const char *key;
    uint32_t type;                     /* COMM_TYPE_* */
    const char *def;                   /* default, or empty */
    char *value;                       /* loaded value (owned), or empty */
};

extern CommSetting CommSettingsTable[];

/* Loads the values from the ini file at path; a missing file leaves every default. Always 0. */
int comm_config_load(const char *path);
void comm_config_free();
/* 0, or -1 for an empty destination, an unsupported destination kind or integer size. */
int comm_config_get(uint16_t id, void *dest, uint32_t kind, uint32_t size);

#endif
