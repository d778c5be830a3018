/* Tests of the communications settings: every default, a file overriding some, and the typed lookup. */
#include "rpc/commcfg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The settings are shared by the whole process, so the fixture clears them before and after each
// test. The helpers text and number read them through comm_config_get and can be static because
// they touch no member.
class CommConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array is needed because mkstemp replaces the X characters in place.
        char tmpl[] = "/tmp/commcfg_test.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the name is wanted; load reopens the file by path.
        close(fd);
        path = tmpl;
        comm_config_free();
    }
    void TearDown() override
    {
        comm_config_free();
        unlink(path.c_str());
    }
    // Replaces the file and reads it in, so a second load in one test starts from new contents.
    void load(const std::string &text)
    {
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before comm_config_load reads it.
        std::ofstream(path, std::ios::trunc) << text;
        ASSERT_EQ(comm_config_load(path.c_str()), 0);
    }
    static std::string text(uint16_t id)
    {
        // Starts from a pointer that is neither null nor usable, so comm_config_get has to store
        // null itself when there is no text.
        char *s = reinterpret_cast<char *>(1);
        EXPECT_EQ(comm_config_get(id, &s, COMM_DEST_STRDUP, 0), 0);
        std::string out = s ? s : "<none>";
        // The string is a copy owned by the caller; free accepts null.
        free(s);
        return out;
    }
    static int32_t number(uint16_t id)
    {
        // No test expects this value, so a call that reports success without storing anything is
        // noticed.
        int32_t v = -12345;
        EXPECT_EQ(comm_config_get(id, &v, COMM_DEST_INTEGER, 4), 0);
        return v;
    }
    std::string path;
};

struct DefaultRow {
    uint16_t id;
    const char *section;
    const char *key;
    const char *text;          // as comm_config_get answers it: numbers with hex made decimal, booleans 0/1
};

TEST_F(CommConfig, EveryDefault)
{
    // Each id is paired with its section, its key and its text form. A new setting needs a row
    // here, at the same position as in CommSettingsTable.
    const DefaultRow rows[] = {
        {0x102, "Protocol TCP", "UDPDevice", "<none>"},
        {0x101, "Protocol TCP", "TCPDevice", "<none>"},
        {0x105, "Protocol TCP", "ICMPDevice", "<none>"},
        {0x103, "Protocol TCP", "BrokerPort", "60001"},
        {0x104, "Protocol TCP", "IPAddress", "<none>"},
        {0x106, "Protocol TCP", "PortLow", "0"},
        {0x107, "Protocol TCP", "PortHigh", "60000"},
        {0x108, "Protocol TCP", "Listen", "5000"},
        {0x202, "Protocol SPX", "IPXDevice", "<none>"},
        {0x201, "Protocol SPX", "SPXDevice", "<none>"},
        {0x203, "Protocol SPX", "IPXAddress", "0"},
        {0x204, "Protocol SPX", "BrokerPort", "60001"},
        {0x205, "Protocol SPX", "HostFile", "<none>"},
        {0x206, "Protocol SPX", "SAPServiceType", "12831"},
        {0x207, "Protocol SPX", "SAPServiceName", "<none>"},
        {0x208, "Protocol SPX", "SAPBroadcast", "1"},
        {0x209, "Protocol SPX", "QuerySAP", "1"},
        {0x1001, "Communications", "ReceiveTimeout", "120"},
        {0x1002, "Communications", "RetryTimeout", "5"},
        {0x1003, "Communications", "BrokerTimeout", "30"},
        {0x1004, "Communications", "SendSize", "0"},
        {0x1005, "Communications", "ReceiveSize", "0"},
        {0x1008, "Communications", "ShowErrors", "0"},
        {0x1009, "Communications", "DataEncryption", "0"},
        {0x2003, "ODBC", "INIFile", "odbc.ini"},
        {0x2002, "ODBC", "ShowLoadUnload", "0"},
        {0x2001, "ODBC", "DebugFile", "<none>"},
        {0x1010, "Communications", "SSLKeyDirectory", "<none>"},
        {0x1011, "Communications", "UDPIdleTimeout", "600"},
        {0x1012, "Communications", "UDPMaxConnections", "16"},
        {0x1013, "Communications", "UDPConnect", "1"},
        {0x1014, "Communications", "ReplyTimeout", "60"},
        {0x1015, "Communications", "ReplyBudget", "1024"},
        {0x1016, "Communications", "ReplyBudgetWait", "30"},
        {0x1017, "Communications", "RecordBudget", "512"},
        {0x1018, "Communications", "RecordTimeout", "120"},
        {0x1019, "Communications", "FetchAhead", "1"},
    };
    // The table holds exactly these rows, in this order.
    size_t n = 0;
    // The table ends with a row whose id is 0.
    for (const CommSetting *row = CommSettingsTable; row->id; row++, n++) {
        // Stops the test before rows[n] is read past its end, should the table be the longer one.
        ASSERT_LT(n, std::size(rows));
        EXPECT_EQ(row->id, rows[n].id);
        EXPECT_STREQ(row->section, rows[n].section);
        EXPECT_STREQ(row->key, rows[n].key);
        // With no file loaded, the value field stays null; the default reaches the caller through
        // comm_config_get.
        EXPECT_EQ(row->value, nullptr);
    }
    // Catches a table that is shorter than the expected rows.
    EXPECT_EQ(n, std::size(rows));
    for (const DefaultRow &r : rows)
        EXPECT_EQ(text(r.id), r.text) << r.key;
    // The same defaults are read once more as integers, to check the conversion as well as the
    // text.
    EXPECT_EQ(number(COMM_PORT_HIGH), 60000);
    EXPECT_EQ(number(COMM_SAP_SERVICE_TYPE), 12831);
    EXPECT_EQ(number(COMM_DATA_ENCRYPTION), 0);
    EXPECT_EQ(number(COMM_DEBUG_FILE), 0);             // no value reads as 0
}

TEST_F(CommConfig, FileOverridesSome)
{
    // The input mixes the cases to be told apart: a section name in other letter case, a
    // hexadecimal number, a key with nothing after the equals sign, a hexadecimal prefix without
    // digits, and a value followed by a comment.
    load("[communications]\n"
         "DataEncryption = yes\n"
         "SendSize = 0x10\n"
         "ReceiveSize = 8192\n"
         "RetryTimeout =\n"
         "[Protocol TCP]\n"
         "PortLow = 40000\n"
         "PortHigh = 0x\n"
         "TCPDevice = eth0 ;the card\n"
         "[Protocol SPX]\n"
         "SAPBroadcast = no\n"
         "HostFile = /etc/ipxhosts\n");
    EXPECT_EQ(number(COMM_DATA_ENCRYPTION), 1);
    // 0x10 is read as hexadecimal, which gives 16.
    EXPECT_EQ(number(COMM_SEND_SIZE), 16);
    EXPECT_EQ(number(COMM_RECEIVE_SIZE), 8192);
    EXPECT_EQ(number(COMM_RETRY_TIMEOUT), 5);           // empty value: the default
    EXPECT_EQ(number(COMM_PORT_LOW), 40000);
    EXPECT_EQ(number(COMM_PORT_HIGH), 0);               // "0x" without digits
    // The comment and the blank in front of it are not part of the value.
    EXPECT_EQ(text(COMM_TCP_DEVICE), "eth0");
    EXPECT_EQ(number(COMM_SAP_BROADCAST), 0);
    EXPECT_EQ(text(COMM_HOST_FILE), "/etc/ipxhosts");
    EXPECT_EQ(number(COMM_LISTEN), 5000);               // untouched
    comm_config_free();
    // Freeing drops the 40000 from the file, and the lookup falls back to the default of 0 without
    // another load.
    EXPECT_EQ(number(COMM_PORT_LOW), 0);
}

// Letter case and a leading blank make no difference, but "on" and "true" count as false. An
// unrecognised word thus turns a boolean off rather than leaving its default.
TEST_F(CommConfig, BooleanForms)
{
    const struct {
        const char *value;
        int32_t expect;
    } cases[] = {{"yes", 1}, {"Yes", 1}, {"YES", 1}, {"1", 1}, {"y", 1}, {"on", 0},
                 {"no", 0},  {"0", 0},   {"true", 0}, {" yes", 1}};
    for (const auto &c : cases) {
        // Each round loads again without freeing first. Since "on" follows "y", a value kept from
        // the round before would show as 1 instead of 0.
        load(std::string("[Communications]\nDataEncryption=") + c.value + "\n");
        EXPECT_EQ(number(COMM_DATA_ENCRYPTION), c.expect) << c.value;
    }
}

// A missing file is no error. The load still discards what an earlier file had set, so PortHigh
// goes from 100 back to 60000.
TEST_F(CommConfig, MissingFileKeepsDefaults)
{
    load("[Protocol TCP]\nPortHigh=100\n");
    EXPECT_EQ(comm_config_load("/nonexistent/brv.ini"), 0);
    EXPECT_EQ(number(COMM_PORT_HIGH), 60000);
}

// Checks what each destination kind does with its length argument, and which combinations are
// refused with -1.
TEST_F(CommConfig, DestinationKinds)
{
    load("[Protocol TCP]\nIPAddress=192.168.100.200\nPortHigh=70000\n");
    char buf[8];
    EXPECT_EQ(comm_config_get(COMM_IP_ADDRESS, buf, COMM_DEST_BUFFER, sizeof buf), 0);
    EXPECT_STREQ(buf, "192.168");
    // A setting without a value overwrites the buffer with an empty string, so the text of the
    // previous call does not remain.
    EXPECT_EQ(comm_config_get(COMM_TCP_DEVICE, buf, COMM_DEST_BUFFER, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // A length of 0 leaves no room even for the terminator.
    EXPECT_EQ(comm_config_get(COMM_IP_ADDRESS, buf, COMM_DEST_BUFFER, 0), -1);
    int16_t s = 0;
    EXPECT_EQ(comm_config_get(COMM_PORT_HIGH, &s, COMM_DEST_INTEGER, 2), 0);
    // A two-byte destination keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(s, static_cast<int16_t>(70000));
    int8_t b = 0;
    EXPECT_EQ(comm_config_get(COMM_RETRY_TIMEOUT, &b, COMM_DEST_INTEGER, 1), 0);
    EXPECT_EQ(b, 5);
    int64_t wide = 0;
    // Integer widths of 1, 2 and 4 are accepted in these tests; 8 is refused.
    EXPECT_EQ(comm_config_get(COMM_PORT_HIGH, &wide, COMM_DEST_INTEGER, 8), -1);
    // The 3 stands where the destination kind goes and is not an accepted one.
    EXPECT_EQ(comm_config_get(COMM_PORT_HIGH, buf, 3, sizeof buf), -1);
    EXPECT_EQ(comm_config_get(COMM_PORT_HIGH, nullptr, COMM_DEST_INTEGER, 4), -1);
    EXPECT_EQ(text(0x7777), "<none>");                  // unknown id: no text
}

} // namespace
