/* commcfg: the communications settings table, its loading from an ini file and the typed lookup. */
#include "rpc/commcfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/ini.h"

// The table is both the list of known settings and the store of their loaded values. Loading walks
// the rows and asks the ini file for each section and key; a lookup finds the row by id, picks the
// loaded text or the default, brings it to a plain form by the row's type and then converts it to
// what the caller wants. Every walk stops at the row with id 0, so a new setting has to stand
// before that row. Loading replaces texts that a lookup may be reading, so the two must not
// overlap.
CommSetting CommSettingsTable[] = {
    {COMM_UDP_DEVICE, "Protocol TCP", "UDPDevice", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_TCP_DEVICE, "Protocol TCP", "TCPDevice", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_ICMP_DEVICE, "Protocol TCP", "ICMPDevice", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_TCP_BROKER_PORT, "Protocol TCP", "BrokerPort", COMM_TYPE_NUMBER, "60001", nullptr},
    {COMM_IP_ADDRESS, "Protocol TCP", "IPAddress", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_PORT_LOW, "Protocol TCP", "PortLow", COMM_TYPE_NUMBER, "0", nullptr},
    {COMM_PORT_HIGH, "Protocol TCP", "PortHigh", COMM_TYPE_NUMBER, "60000", nullptr},
    {COMM_LISTEN, "Protocol TCP", "Listen", COMM_TYPE_NUMBER, "5000", nullptr},
    {COMM_IPX_DEVICE, "Protocol SPX", "IPXDevice", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_SPX_DEVICE, "Protocol SPX", "SPXDevice", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_IPX_ADDRESS, "Protocol SPX", "IPXAddress", COMM_TYPE_STRING, "0", nullptr},
    {COMM_SPX_BROKER_PORT, "Protocol SPX", "BrokerPort", COMM_TYPE_NUMBER, "60001", nullptr},
    {COMM_HOST_FILE, "Protocol SPX", "HostFile", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_SAP_SERVICE_TYPE, "Protocol SPX", "SAPServiceType", COMM_TYPE_NUMBER, "0x321F", nullptr},
    {COMM_SAP_SERVICE_NAME, "Protocol SPX", "SAPServiceName", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_SAP_BROADCAST, "Protocol SPX", "SAPBroadcast", COMM_TYPE_BOOLEAN, "Yes", nullptr},
    {COMM_QUERY_SAP, "Protocol SPX", "QuerySAP", COMM_TYPE_BOOLEAN, "Yes", nullptr},
    {COMM_RECEIVE_TIMEOUT, "Communications", "ReceiveTimeout", COMM_TYPE_STRING, "120", nullptr},
    {COMM_RETRY_TIMEOUT, "Communications", "RetryTimeout", COMM_TYPE_NUMBER, "5", nullptr},
    {COMM_BROKER_TIMEOUT, "Communications", "BrokerTimeout", COMM_TYPE_NUMBER, "30", nullptr},
    {COMM_SEND_SIZE, "Communications", "SendSize", COMM_TYPE_NUMBER, "0", nullptr},
    {COMM_RECEIVE_SIZE, "Communications", "ReceiveSize", COMM_TYPE_NUMBER, "0", nullptr},
    {COMM_SHOW_ERRORS, "Communications", "ShowErrors", COMM_TYPE_BOOLEAN, "No", nullptr},
    {COMM_DATA_ENCRYPTION, "Communications", "DataEncryption", COMM_TYPE_BOOLEAN, "No", nullptr},
    {COMM_ODBC_INI_FILE, "ODBC", "INIFile", COMM_TYPE_STRING, "odbc.ini", nullptr},
    {COMM_SHOW_LOAD_UNLOAD, "ODBC", "ShowLoadUnload", COMM_TYPE_BOOLEAN, "No", nullptr},
    {COMM_DEBUG_FILE, "ODBC", "DebugFile", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_SSL_KEY_DIRECTORY, "Communications", "SSLKeyDirectory", COMM_TYPE_STRING, nullptr, nullptr},
    {COMM_UDP_IDLE_TIMEOUT, "Communications", "UDPIdleTimeout", COMM_TYPE_NUMBER, "600", nullptr},
    {COMM_UDP_MAX_CONNECTIONS, "Communications", "UDPMaxConnections", COMM_TYPE_NUMBER, "16", nullptr},
    {COMM_UDP_CONNECT, "Communications", "UDPConnect", COMM_TYPE_BOOLEAN, "Yes", nullptr},
    {COMM_REPLY_TIMEOUT, "Communications", "ReplyTimeout", COMM_TYPE_NUMBER, "60", nullptr},
    {COMM_REPLY_BUDGET, "Communications", "ReplyBudget", COMM_TYPE_NUMBER, "1024", nullptr},
    {COMM_REPLY_BUDGET_WAIT, "Communications", "ReplyBudgetWait", COMM_TYPE_NUMBER, "30", nullptr},
    {COMM_RECORD_BUDGET, "Communications", "RecordBudget", COMM_TYPE_NUMBER, "512", nullptr},
    {COMM_RECORD_TIMEOUT, "Communications", "RecordTimeout", COMM_TYPE_NUMBER, "120", nullptr},
    {COMM_FETCH_AHEAD, "Communications", "FetchAhead", COMM_TYPE_BOOLEAN, "Yes", nullptr},
    {0, nullptr, nullptr, 0, nullptr, nullptr},
};

// Setting each pointer to null after the release makes a repeated call harmless and puts every
// setting back on its default.
void comm_config_free()
{
    for (CommSetting *row = CommSettingsTable; row->id; row++) {
        free(row->value);
        row->value = nullptr;
    }
}

int comm_config_load(const char *path)
{
    // Values of an earlier load go first, so a second load leaks nothing, and a key that the new
    // file lacks returns to its default instead of keeping the old text.
    comm_config_free();
    IniFile *ini = nullptr;
    if (!path || ini_open(&ini, path) != 0)
        return 0;
    // Each row gets its own copy, which comm_config_free later releases. A key without a value is
    // stored as an empty text, which comm_text treats like a missing key.
    for (CommSetting *row = CommSettingsTable; row->id; row++)
        if (ini_find(ini, row->section, row->key) == 0)
            row->value = strdup(ini->cur_value ? ini->cur_value : "");
    ini_close(ini);
    return 0;
}

// The ids are compared one by one, so the rows need no particular order. An unknown id, and also
// 0, gives null.
static const CommSetting *comm_row(uint16_t id)
{
    for (const CommSetting *row = CommSettingsTable; row->id; row++)
        if (row->id == id)
            return row;
    return nullptr;
}

/* The effective text of a setting by its type, in buf (room for a 32-bit decimal); empty when none. */
static const char *comm_text(const CommSetting *row, char *buf, size_t room)
{
    // An unknown id ends up like a setting without any value: the caller gets a null copy, the
    // number 0 or an empty text, and still the answer 0.
    if (!row)
        return nullptr;
    // An empty loaded text does not override the default: an IPXAddress key left blank still gives
    // "0".
    const char *text = row->value && row->value[0] ? row->value : row->def;
    switch (row->type) {
    case COMM_TYPE_NUMBER:
        // Hexadecimal text is rewritten in decimal because comm_config_get reads integers in base
        // 10 and would stop at the x. The default "0x321F" thus becomes "12831".
        if (text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            /* A "0x" without hexadecimal digits reads as 0. */
            unsigned long v = strtoul(text + 2, nullptr, 16);
            // The mask keeps the low 32 bits, so the result has at most ten digits and fits the
            // caller's buffer.
            snprintf(buf, room, "%lu", v & 0xFFFFFFFFul);
            return buf;
        }
        return text;
    case COMM_TYPE_BOOLEAN:
        // Only the first character decides: "Yes", "y" and "1" give "1", while "No", "true", "on"
        // and a missing text give "0".
        return text && (text[0] == 'Y' || text[0] == 'y' || text[0] == '1') ? "1" : "0";
    default:
        return text;
    }
}

int comm_config_get(uint16_t id, void *dest, uint32_t kind, uint32_t size)
{
    if (!dest)
        return -1;
    char buf[24];
    // The text may lie in buf, which ends with this call, or belong to the table, so every
    // destination kind below copies or converts it and none hands out the pointer.
    const char *text = comm_text(comm_row(id), buf, sizeof buf);
    switch (kind) {
    case COMM_DEST_STRDUP:
        *static_cast<char **>(dest) = text ? strdup(text) : nullptr;
        return 0;
    case COMM_DEST_INTEGER: {
        // Text that does not start with a number reads as 0. The casts keep only the low bytes:
        // 60001 stored with size 2 is -5535 as a signed value, and 60001 again when the caller's
        // field is unsigned.
        long v = strtol(text ? text : "0", nullptr, 10);
        if (size == 1)
            *static_cast<int8_t *>(dest) = static_cast<int8_t>(v);
        else if (size == 2)
            *static_cast<int16_t *>(dest) = static_cast<int16_t>(v);
        else if (size == 4)
            *static_cast<int32_t *>(dest) = static_cast<int32_t>(v);
        else
            return -1;
        return 0;
    }
    case COMM_DEST_BUFFER:
        // A size of 0 leaves no room even for the terminator, so the buffer stays untouched.
        if (size < 1)
            return -1;
        // At most size - 1 characters are copied and the terminator is always written: "odbc.ini"
        // in a buffer of 5 becomes "odbc".
        snprintf(static_cast<char *>(dest), size, "%s", text ? text : "");
        return 0;
    default:
        return -1;
    }
}
