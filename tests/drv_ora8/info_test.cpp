/* Tests of the driver's information items and options (slots 0 and 1): every ODBC item's value and form,
 * text delivery with cutting, the agent items and the flags they set, and the option negotiation of cursor
 * types, concurrencies, keyset and rowset sizes and maximum rows. Expectations are written out here, not
 * derived from the tables under test. The records are built by hand and stored in the handle maps. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_ora8/db-private.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "records/records.h"
#include "scrs/sc_s.h"

namespace {

/* One environment, one connection and one cursor on it, in the three handle maps. The cursor's block asks
 * the driver's own table for the capability items, as the scrollable cursor layer's lower descriptor does. */
class InfoFixture : public ::testing::Test {
protected:
    // The records come from calloc, so each field not named here starts as zero or null. The maps
    // keep the pointers, not copies, so a test can change conn or cursor directly and the driver
    // sees it through the handle at its next call.
    void SetUp() override
    {
        ASSERT_EQ(HT_Init(&EnvMap, ENVMAP_TAG), 0u);
        ASSERT_EQ(HT_Init(&ConnMap, CONNMAP_TAG), 0u);
        ASSERT_EQ(HT_Init(&CursorMap, CURSORMAP_TAG), 0u);
        env = static_cast<EnvRecord *>(calloc(1, sizeof *env));
        conn = static_cast<ConnRecord *>(calloc(1, sizeof *conn));
        cursor = static_cast<CursorRecord *>(calloc(1, sizeof *cursor));
        ASSERT_EQ(HT_Alloc(&EnvMap, &henv, env), 0u);
        ASSERT_EQ(HT_Alloc(&ConnMap, &hconn, conn), 0u);
        ASSERT_EQ(HT_Alloc(&CursorMap, &hcursor, cursor), 0u);
        /* the service object's OCI environment converts the texts of UTF-16 clients */
        serv = static_cast<DB_Serv *>(calloc(1, sizeof *serv));
        // The environment hangs on the chain conn->env->serv->envhp, which the assignments below
        // close. Without it the UTF-16 rows of the truncation test would have nothing to convert
        // with.
        ASSERT_EQ(OCIEnvCreate(&serv->envhp, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr),
                  OCI_SUCCESS);
        env->serv = serv;
        conn->env = env;
        conn->handle = hconn;
        // Autocommit 1 and isolation 2 are the values ConnectionOptions reads back through
        // 0x22030000 and 0x2203006c, so changing them here breaks that test.
        conn->autocommit = 1;
        conn->isolation = 2;
        // Starting at 2 makes the later change to 3 through option 0x2201000c visible.
        conn->odbc_version = 2;
        // Item 18 returns this string unchanged, and ItemsThatDependOnTheConnection expects
        // exactly these characters.
        strcpy(conn->server_version, "11.02.0001");
        cursor->conn = conn;
        // These non-zero starting values are what the negotiation table expects to find after a
        // refused setting: concurrency 0 is refused and reads back 1, and values source 3 is
        // refused and reads back 1.
        cursor->scs.rowset_size = 1;
        cursor->scs.concurrency = 1;
        cursor->scs.retrieve_data = 1;
        cursor->scs.values_source = 1;
        // Capability questions are asked with this handle, not with the cursor's conn pointer.
        // NegotiationWithoutACapabilityAnswerKeepsTheValue sets it to 0 to cut the answer off.
        cursor->scs.connection = hconn;
        cursor->scs.cursor = hcursor;
        cursor->scs.lower = &lower;
        cursor->scs.owner = cursor;
    }
    // The maps go first, while the records they point to still exist, and the records are freed
    // after. StatementOptionNegotiation also calls this by hand before each case, so it has to
    // undo everything SetUp makes.
    void TearDown() override
    {
        HT_Destroy(&CursorMap);
        HT_Destroy(&ConnMap);
        HT_Destroy(&EnvMap);
        // Both strings must be null or come from the heap. The tests replace them with strdup
        // copies and never with literals.
        free(conn->user);
        free(conn->dbms_name);
        free(cursor);
        free(conn);
        free(env);
        // SetUp makes the service object last, so after an early stop there may be none. The OCI
        // handle must be freed before the structure that holds its pointer.
        if (serv != nullptr && serv->envhp != nullptr)
            OCIHandleFree(serv->envhp, OCI_HTYPE_ENV);
        free(serv);
        // Cleared so that a SetUp that stops before it makes a new service object leaves null
        // here, not a freed pointer.
        serv = nullptr;
    }

    // Asks for an item as a number with a buffer of exactly 4 bytes. Both outputs are filled with
    // marker values first, so a call that reports success without writing shows up as 0xDEADBEEF
    // or as a length of 0xEEEE.
    uint32_t Number(uint32_t handle, uint32_t attr, uint32_t *out)
    {
        uint16_t length = 0xEEEE;
        *out = 0xDEADBEEF;
        uint32_t rc = ORA_GetInfo(handle, attr, out, 4, &length);
        if (rc == RC_OK) {
            // EXPECT and not ASSERT, because GoogleTest's fatal assertions only compile in
            // functions that return void, and this one returns the result code.
            EXPECT_EQ(length, 4) << std::hex << attr;
        }
        return rc;
    }
    // Asks for an item as text. The default size holds the longest expected answer, the 1369
    // characters of the keyword list, so truncation is only met where a test asks for it.
    uint32_t Text(uint32_t handle, uint32_t attr, std::string *out, uint16_t size = 4096)
    {
        // Every byte starts as 0x7f, so an answer that lacks its terminator shows as trailing
        // filler. The strlen below still ends, because std::string keeps a zero after its last
        // character.
        std::string buffer(size, '\x7f');
        uint16_t length = 0xEEEE;
        uint32_t rc = ORA_GetInfo(handle, attr, buffer.data(), size, &length);
        if (rc == RC_OK) {
            // The reported length leaves out the terminator: "Oracle 11.0" gives 11.
            EXPECT_EQ(length, strlen(buffer.c_str())) << std::hex << attr;
        }
        *out = buffer.c_str();
        return rc;
    }
    // The driver takes an option's value through a pointer, so the address of the local copy is
    // passed. Tests of a null value or of a text value call ORA_SetOption directly.
    uint32_t Set(uint32_t handle, uint32_t attr, uint32_t value) { return ORA_SetOption(handle, attr, &value); }

    // A member and not a local of SetUp, because the cursor's block keeps its address for the
    // whole test.
    EngineDescriptor lower = {ENGINE_VERSION, &ORA_EngineTable};
    DB_Serv *serv = nullptr;
    EnvRecord *env = nullptr;
    ConnRecord *conn = nullptr;
    CursorRecord *cursor = nullptr;
    uint32_t henv = 0, hconn = 0, hcursor = 0;
};

// These two mark which column of the fixed-item table holds the answer. They are not the type
// digit of an attribute, where 1 is text and 2 is a number. In 0x2204001e the first digit is the
// handle class (1 environment, 2 connection, 3 cursor), the second the value type, the next byte
// the group (01 agent items, 03 options, 04 ODBC items) and the low 16 bits the item, here 30.
constexpr uint32_t NUM = 1;
constexpr uint32_t TXT = 2;

// The pieces join into one string, so each line but the last must end in its comma or two words
// run together. The text is 1369 characters long, and a change to it also changes the 1369 and
// 1370 in TextsCutToTheBufferReportTheFullLength.
const char Keywords[] =
    "ACCESS,ADMIN,AFTER,ANALYSE,ARCHIVE,ARCHIVELOG,AUDIT,BACKUP,BECOME,BEFORE,BLOCK,BODY,CACHE,CANCEL,"
    "CHANGE,CHECKPOINT,CLUSTER,COLUMN,COMMENT,COMPILE,COMPRESS,CONTENTS,CONTROLFILE,CURSOR,CYCLE,"
    "DATABASE,DATAFILE,DBA,DISABLE,DISMOUNT,DUMP,EACH,ENABLE,EVENTS,EXCEPTIONS,EXCLUSIVE,EXPLAIN,EXTENT,"
    "EXTERNALLY,FILE,FLUSH,FORCE,FREELIST,FREELISTS,FUNCTION,GROUPS,IDENTIFIED,INCLUDING,INCREMENT,"
    "INFILE,INITIAL,INITRANS,INSTANCE,INT,LAYER,LINK,LISTS,LOCK,LOGFILE,LONG,MANAGE,MANUAL,MAXDATAFILES,"
    "MAXEXTENTS,MAXINSTANCES,MAXLOGFILES,MAXLOGHISTORY,MAXLOGMEMBERS,MAXTRANS,MAXVALUE,MINEXTENTS,MINUS,"
    "MINVALUE,MLSLABEL,MOD,MODE,MODIFY,MODULE,MOUNT,NEW,NEXTVAL,NOARCHIVELOG,NOAUDIT,NOCACHE,NOCOMPRESS,"
    "NOCYCLE,NOMAXVALUE,NOMINVALUE,NONE,NOORDER,NORESETLOGS,NORMAL,NOSORT,NOWAIT,NUMBER,OFF,OFFLINE,OLD,"
    "ONLINE,OTHERS,OUT,OWN,PACKAGE,PARALLEL,PARTITION,PCTFREE,PCTINCREASE,PCTUSED,PLAN,POSITIVE,PRAGMA,"
    "PRIVATE,PROFILE,QUOTA,RAW,RAW MLSLABEL,READ,REAL,RECOVER,REFERENCING,REM,RENAME,RESETLOGS,RESOURCE,"
    "RESTRICTED,RETURN,REUSE,ROLE,ROLES,ROW,ROWID,ROWLABEL,ROWNUM,SAVEPOINT,SCN,SEGMENT,SEPARATE,SHARE,"
    "SHARED,SNAPSHOT,SORT,SQLERRM,START,STATEMENT,STATEMENT_ID,STATISTICS,STDDEV,STOP,STORAGE,SUBTYPE,"
    "SUCCESSFUL,SWITCH,SYNONYM,SYSDATE,SYSTEM,TABAUTH,TABLES,TABLESPACE,TASK,TERMINATE,THIS,THREAD,"
    "TRACING,TRIGGER,TRIGGERS,TRUNCATE,TYPE,UID,UNDER,UNLIMITED,UNTIL,UPDATE,USE,VALIDATE,VARCHAR2,WHILE,"
    "WRITE";

/* ---- ODBC information items ---- */

/* Every item whose answer is fixed; asked in both forms: its own gives the value, the other 0 or "". */
TEST_F(InfoFixture, EveryFixedOdbcItemInBothForms)
{
    // Items 17, 18, 25, 44 and 47 are left out because their answers come from the connection
    // record, and they have their own test below. Item 171 is left out because it is not answered
    // at all. Item 43 is the mask the concurrency negotiation uses: 11 is 1 + 2 + 8, so the bit 4
    // for row versions is missing.
    const struct { uint16_t item; uint32_t kind; uint32_t number; const char *text; } cases[] = {
    {0, NUM, 0, nullptr}, {1, NUM, 0, nullptr}, {2, TXT, 0, " "},
    {3, NUM, 0, nullptr}, {4, NUM, 0, nullptr}, {5, NUM, 0, nullptr},
    {6, TXT, 0, "quillmere.exe"}, {7, TXT, 0, "0.9"}, {8, NUM, 191, nullptr},
    {9, NUM, 1, nullptr}, {10, TXT, 0, "03.50.0000"}, {11, TXT, 0, "N"},
    {12, NUM, 1, nullptr}, {13, TXT, 0, "Oracle 11.0"}, {14, TXT, 0, "\\"},
    {15, NUM, 1, nullptr}, {16, TXT, 0, ""}, {19, TXT, 0, "Y"},
    {20, TXT, 0, "Y"}, {21, TXT, 0, "Y"}, {22, NUM, 1, nullptr},
    {23, NUM, 2, nullptr}, {24, NUM, 2, nullptr}, {26, NUM, 2, nullptr},
    {27, TXT, 0, "Y"}, {28, NUM, 1, nullptr}, {29, TXT, 0, "\""},
    {30, NUM, 30, nullptr}, {31, NUM, 30, nullptr}, {32, NUM, 30, nullptr},
    {33, NUM, 92, nullptr}, {34, NUM, 0, nullptr}, {35, NUM, 30, nullptr},
    {36, TXT, 0, "N"}, {37, TXT, 0, "Y"}, {38, TXT, 0, "Y"},
    {39, TXT, 0, "Owner"}, {40, TXT, 0, "Stored Procedure"}, {41, TXT, 0, "@"},
    {42, TXT, 0, "Database Link"}, {43, NUM, 11, nullptr}, {45, TXT, 0, "Table"},
    {46, NUM, 3, nullptr}, {48, NUM, 1, nullptr}, {49, NUM, 0xFDFFFF, nullptr},
    {50, NUM, 0x7F7FFF, nullptr}, {51, NUM, 5, nullptr}, {52, NUM, 0x1FFFFF, nullptr},
    {53, NUM, 0x71FF, nullptr}, {54, NUM, 0, nullptr}, {55, NUM, 0x31FF, nullptr},
    {56, NUM, 0x2F1FF, nullptr}, {57, NUM, 0x28101, nullptr}, {58, NUM, 0x71FF, nullptr},
    {59, NUM, 0x71FF, nullptr}, {60, NUM, 0x71FF, nullptr}, {61, NUM, 0x71FF, nullptr},
    {62, NUM, 0, nullptr}, {63, NUM, 0x71FF, nullptr}, {64, NUM, 0x71FF, nullptr},
    {65, NUM, 0x71FF, nullptr}, {66, NUM, 0, nullptr}, {67, NUM, 0x28101, nullptr},
    {68, NUM, 0x71FF, nullptr}, {69, NUM, 0, nullptr}, {70, NUM, 0x2F1FF, nullptr},
    {71, NUM, 0, nullptr}, {72, NUM, 10, nullptr}, {73, TXT, 0, "N"},
    {74, NUM, 2, nullptr}, {75, NUM, 1, nullptr}, {76, NUM, 0, nullptr},
    {77, TXT, 0, "03.50"}, {78, NUM, 1, nullptr}, {79, NUM, 31, nullptr},
    {80, NUM, 0, nullptr}, {81, NUM, 15, nullptr}, {82, NUM, 74, nullptr},
    {83, NUM, 0, nullptr}, {84, NUM, 0, nullptr}, {85, NUM, 1, nullptr},
    {86, NUM, 0xFB049, nullptr}, {87, TXT, 0, "Y"}, {88, NUM, 2, nullptr},
    {89, TXT, 0, Keywords}, {90, TXT, 0, "N"}, {91, NUM, 31, nullptr},
    {92, NUM, 3, nullptr}, {93, NUM, 3, nullptr}, {94, TXT, 0, "$#"},
    {95, NUM, 31, nullptr}, {96, NUM, 3, nullptr}, {97, NUM, 0, nullptr},
    {98, NUM, 0, nullptr}, {99, NUM, 0, nullptr}, {100, NUM, 1000, nullptr},
    {101, NUM, 1000, nullptr}, {102, NUM, 2000, nullptr}, {103, TXT, 0, "N"},
    {104, NUM, 0, nullptr}, {105, NUM, 0, nullptr}, {106, NUM, 0, nullptr},
    {107, NUM, 30, nullptr}, {108, NUM, 0, nullptr}, {109, NUM, 511, nullptr},
    {110, NUM, 511, nullptr}, {111, TXT, 0, "N"}, {112, NUM, 0, nullptr},
    {113, TXT, 0, "Y"}, {114, NUM, 2, nullptr}, {115, NUM, 123, nullptr},
    {116, NUM, 1, nullptr}, {117, NUM, 0, nullptr}, {118, NUM, 1, nullptr},
    {119, NUM, 0, nullptr}, {120, NUM, 0, nullptr}, {121, NUM, 0, nullptr},
    {122, NUM, 0, nullptr}, {123, NUM, 0, nullptr}, {124, NUM, 0, nullptr},
    {125, NUM, 0, nullptr}, {126, NUM, 0, nullptr}, {127, NUM, 0, nullptr},
    {128, NUM, 0, nullptr}, {129, NUM, 0, nullptr}, {130, NUM, 0, nullptr},
    {131, NUM, 3, nullptr}, {132, NUM, 0x37FF, nullptr}, {133, NUM, 0, nullptr},
    {134, NUM, 3, nullptr}, {135, NUM, 0, nullptr}, {136, NUM, 0, nullptr},
    {137, NUM, 0, nullptr}, {138, NUM, 0, nullptr}, {139, NUM, 0, nullptr},
    {140, NUM, 0, nullptr}, {141, NUM, 5, nullptr}, {142, NUM, 0, nullptr},
    {143, NUM, 1, nullptr}, {144, NUM, 0x1E45, nullptr}, {145, NUM, 0x60FB, nullptr},
    {146, NUM, 0x1E41, nullptr}, {147, NUM, 0x5083, nullptr}, {148, NUM, 3, nullptr},
    {149, NUM, 0x10020, nullptr}, {150, NUM, 0x1E4F, nullptr}, {151, NUM, 0x50EB, nullptr},
    {152, NUM, 1, nullptr}, {153, NUM, 2, nullptr}, {154, NUM, 1, nullptr},
    {155, NUM, 7, nullptr}, {156, NUM, 9, nullptr}, {157, NUM, 0, nullptr},
    {158, NUM, 0x1FF0, nullptr}, {159, NUM, 0, nullptr}, {160, NUM, 0x1E07, nullptr},
    {161, NUM, 0, nullptr}, {162, NUM, 0x35A0, nullptr}, {163, NUM, 9, nullptr},
    {164, NUM, 230, nullptr}, {165, NUM, 2, nullptr}, {166, NUM, 3, nullptr},
    {167, NUM, 1615, nullptr}, {168, NUM, 0x508B, nullptr}, {169, NUM, 64, nullptr},
    {170, NUM, 3, nullptr}, {172, NUM, 3, nullptr}, {10000, TXT, 0, "1995"},
    {10001, NUM, 1, nullptr}, {10002, TXT, 0, "Y"}, {10003, TXT, 0, "N"},
    {10004, TXT, 0, ""}, {10005, NUM, 30, nullptr}, {65003, NUM, 123, nullptr},
    };
    for (const auto &c : cases) {
        // The loop shares its assertion lines between all rows, so without the item number a
        // failure would not tell which row it came from.
        SCOPED_TRACE(c.item);
        uint32_t n = 0;
        std::string t;
        // The prefix picks the form and the low bits the item: for item 30 the two requests are
        // 0x2204001e and 0x2104001e. An item that is not answered ends the test here, while a
        // wrong value below lets the other rows run on.
        ASSERT_EQ(Number(hconn, 0x22040000u | c.item, &n), RC_OK);
        ASSERT_EQ(Text(hconn, 0x21040000u | c.item, &t), RC_OK);
        // The kind has to be tested before the text is used, because number rows carry a null
        // pointer there and a std::string cannot be compared with null.
        if (c.kind == NUM) {
            EXPECT_EQ(n, c.number);
            EXPECT_EQ(t, "");
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(t, c.text);
        }
    }
}

TEST_F(InfoFixture, ItemsOutsideTheTableAreNotAnswered)
{
    // The numbers sit at the edges of the answered ranges: 171 is the gap between 170 and 172, 173
    // follows the last low item, 9999 and 10006 enclose 10000 to 10005, and 65002 and 65004
    // enclose 65003. 65535 is the largest item 16 bits can hold.
    for (uint32_t item : {171u, 173u, 500u, 9999u, 10006u, 10020u, 10023u, 65002u, 65004u, 65535u}) {
        uint32_t n = 0;
        std::string t;
        EXPECT_EQ(Number(hconn, 0x22040000u | item, &n), RC_NOT_SUPPORTED) << item;
        EXPECT_EQ(Text(hconn, 0x21040000u | item, &t), RC_NOT_SUPPORTED) << item;
    }
}

/* The items whose answer is the connection's. */
TEST_F(InfoFixture, ItemsThatDependOnTheConnection)
{
    // A row with a text is asked as text, and a row with a null text is asked as a number. That is
    // why the rows that request a text item in number form have a null text and expect 0.
    const struct {
        uint32_t attr;
        const char *dbms_name;
        uint32_t read_only;
        // For item 44, values 0 and 1 leave the full mask 31, and 2 reduces it to 17, which is 16
        // + 1: static and forward-only remain.
        uint32_t sensitivity;
        // The user name ends at the first slash or at sign, whichever comes first, and is returned
        // in upper case: "scott@orcl/tiger" gives "SCOTT". A lone "/" leaves an empty name.
        // Letters outside ASCII are raised too, so the bytes C3 BC become C3 9C.
        const char *user;
        const char *text;    /* text answers */
        uint32_t number;     /* number answers */
    } cases[] = {
        {0x21040011u, nullptr, 0, 0, "a", "ORACLE ", 0},
        {0x21040011u, "MyBase", 0, 0, "a", "MyBase", 0},
        {0x22040011u, "MyBase", 0, 0, "a", nullptr, 0},
        {0x21040012u, nullptr, 0, 0, "a", "11.02.0001", 0},
        {0x21040019u, nullptr, 0, 0, "a", "N", 0},
        {0x21040019u, nullptr, 1, 0, "a", "Y", 0},
        {0x2204002cu, nullptr, 0, 0, "a", nullptr, 31},
        {0x2204002cu, nullptr, 0, 1, "a", nullptr, 31},
        {0x2204002cu, nullptr, 0, 2, "a", nullptr, 17},
        {0x2104002cu, nullptr, 0, 2, "a", "", 0},
        {0x2104002fu, nullptr, 0, 0, "scott/tiger@orcl", "SCOTT", 0},
        {0x2104002fu, nullptr, 0, 0, "scott@orcl/tiger", "SCOTT", 0},
        {0x2104002fu, nullptr, 0, 0, "Scott", "SCOTT", 0},
        {0x2104002fu, nullptr, 0, 0, "/", "", 0},
        {0x2104002fu, nullptr, 0, 0, "j\xc3\xbcrgen/pw", "J\xc3\x9cRGEN", 0},
        {0x2204002fu, nullptr, 0, 0, "scott/tiger", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.attr << " " << c.user);
        // The previous row's copy is released before it is replaced. The last one is left to
        // TearDown, and null is fine for free.
        free(conn->dbms_name);
        conn->dbms_name = c.dbms_name != nullptr ? strdup(c.dbms_name) : nullptr;
        conn->read_only = c.read_only;
        conn->cursor_sensitivity = c.sensitivity;
        free(conn->user);
        // A fresh heap copy for each row, so the check at the end of the loop can compare the
        // record with the untouched literal and catch an answer that was cut or raised in place.
        conn->user = strdup(c.user);
        if (c.text != nullptr) {
            std::string t;
            ASSERT_EQ(Text(hconn, c.attr, &t), RC_OK);
            EXPECT_EQ(t, c.text);
        } else {
            uint32_t n = 0;
            ASSERT_EQ(Number(hconn, c.attr, &n), RC_OK);
            EXPECT_EQ(n, c.number);
        }
        EXPECT_STREQ(conn->user, c.user); /* the record keeps the password for a later XA open */
    }
}

/* A text that does not fit is cut and terminated; the full length goes out and the result is 109. */
TEST_F(InfoFixture, TextsCutToTheBufferReportTheFullLength)
{
    // The size counts the terminator, so "Oracle 11.0" with its 11 characters needs 12 bytes, and
    // 11 bytes hold only "Oracle 11.". One byte is a truncation for that text but enough for the
    // empty item 16. In the UTF-16 rows the name is three letters of 2 bytes each: size 4 leaves 3
    // bytes for text, which is one letter and a half, so one letter is kept and the length is
    // still 6.
    const struct { uint32_t attr; uint32_t utf16; uint16_t size; uint32_t rc; const char *out; uint16_t length; } cases[] = {
        {0x2104000du, 0, 12, RC_OK, "Oracle 11.0", 11},
        {0x2104000du, 0, 11, RC_TRUNCATED, "Oracle 11.", 11},
        {0x2104000du, 0, 5, RC_TRUNCATED, "Orac", 11},
        {0x2104000du, 0, 1, RC_TRUNCATED, "", 11},
        {0x21040010u, 0, 1, RC_OK, "", 0},
        {0x2104002fu, 0, 4, RC_TRUNCATED, "SCO", 5},
        {0x21040059u, 0, 100, RC_TRUNCATED, nullptr, 1369},
        {0x21040059u, 0, 1370, RC_OK, Keywords, 1369},
        /* a UTF-16 client: cut on a character boundary */
        {0x2104000du, 1, 5, RC_TRUNCATED, "Orac", 11},
        {0x2104000du, 1, 12, RC_OK, "Oracle 11.0", 11},
        {0x2104002fu, 1, 4, RC_TRUNCATED, "\xc3\x84", 6},
        {0x2104002fu, 1, 7, RC_OK, "\xc3\x84\xc3\x84\xc3\x84", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.attr << std::dec << " size " << c.size);
        conn->utf16_client = c.utf16;
        free(conn->user);
        // A hex escape in a C++ literal runs on as long as hex digits follow. The slash ends it
        // here, but a name that goes on with a letter from a to f would need the literal split.
        conn->user = strdup(c.utf16 ? "\xc3\xa4\xc3\xa4\xc3\xa4/pw" : "scott/tiger");
        // Eight spare bytes behind the size given to the driver, so the marker byte checked below
        // lies in owned memory.
        std::string buffer(c.size + 8u, '\x7f');
        uint16_t length = 0;
        EXPECT_EQ(ORA_GetInfo(hconn, c.attr, buffer.data(), c.size, &length), c.rc);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(buffer[c.size], '\x7f'); /* nothing written past the buffer */
        // Together with the marker check this shows that the terminator itself was placed inside
        // the given size.
        EXPECT_LT(strlen(buffer.c_str()), c.size);
        if (c.out != nullptr) {
            EXPECT_STREQ(buffer.c_str(), c.out);
        } else {
            // A null expected text stands for the start of the keyword list, one character shorter
            // than the buffer: size 100 gives the first 99.
            EXPECT_EQ(std::string(buffer.c_str()), std::string(Keywords, c.size - 1u));
        }
    }
}

TEST_F(InfoFixture, DeliveryWithoutABufferOrOfAnotherValueType)
{
    uint16_t length = 0;
    // A null buffer of size 0 is a question for the length alone. It succeeds with the full 11,
    // whereas a real buffer that is too small reports a truncation.
    EXPECT_EQ(ORA_GetInfo(hconn, 0x2104000du, nullptr, 0, &length), RC_OK);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(ORA_GetInfo(hconn, 0x2204001eu, nullptr, 0, &length), RC_OK);
    EXPECT_EQ(length, 4);
    uint32_t n = 7;
    // The length pointer may be null as well, and the value is still delivered. The 7 stored
    // before makes sure that the 30 comes from this call.
    EXPECT_EQ(ORA_GetInfo(hconn, 0x2204001eu, &n, 4, nullptr), RC_OK);
    EXPECT_EQ(n, 30u);
    /* a number never goes into fewer than 4 bytes */
    uint8_t small[4] = {1, 2, 3, 4};
    EXPECT_EQ(ORA_GetInfo(hconn, 0x2204001eu, small, 2, &length), RC_BAD_ARGUMENT);
    // The third byte is the first one outside the stated size of 2, so it must keep its old value.
    EXPECT_EQ(small[2], 3);
    /* value types other than text and number */
    for (uint32_t attr : {0x20040000u, 0x23040000u, 0x2f04001eu, 0x30030001u, 0x33030001u}) {
        // The handle is chosen by the class digit, so it is always one that suits the attribute.
        // The refusal can then only come from the value type, not from a wrong handle.
        EXPECT_EQ(ORA_GetInfo(attr >> 28 == 2 ? hconn : hcursor, attr, &n, 4, &length), RC_NOT_SUPPORTED)
            << std::hex << attr;
    }
}

TEST_F(InfoFixture, HandlesOfNoMapOfTheClass)
{
    // The class digit decides which map a handle is looked up in, and a handle that map does not
    // hold is a bad argument, for reading and for setting. The same attributes with the right
    // handle are answered elsewhere in these tests, for example 0x2204001e with hconn.
    uint32_t n = 0;
    std::string t;
    EXPECT_EQ(Text(hconn, 0x11010000u, &t), RC_BAD_ARGUMENT);
    EXPECT_EQ(Number(henv, 0x2204001eu, &n), RC_BAD_ARGUMENT);
    EXPECT_EQ(Number(hconn, 0x32030001u, &n), RC_BAD_ARGUMENT);
    EXPECT_EQ(Number(0, 0x2204001eu, &n), RC_BAD_ARGUMENT);
    EXPECT_EQ(Set(hcursor, 0x2201000cu, 3), RC_BAD_ARGUMENT);
    EXPECT_EQ(Set(hconn, 0x32030009u, 3), RC_BAD_ARGUMENT);
    EXPECT_EQ(Set(hconn, 0x12030000u, 3), RC_BAD_ARGUMENT);
    // There is no class 4, so no map is searched and the result is not about the handle: reading
    // gives RC_NOT_SUPPORTED and setting gives RC_NOT_CAPABLE.
    EXPECT_EQ(Number(hconn, 0x42040000u, &n), RC_NOT_SUPPORTED);
    EXPECT_EQ(Set(hconn, 0x42040000u, 1), RC_NOT_CAPABLE);
}

/* ---- the environment's agent type ---- */

TEST_F(InfoFixture, AgentTypeAnswersAndOpensCursorAllocation)
{
    // The flag outlives a test, so an earlier one in the same process may have set it. Without the
    // reset, the check for 0 below would depend on the order of the tests.
    ora_agent_type_reset();
    std::string t;
    EXPECT_EQ(Text(henv, 0x11010001u, &t), RC_NOT_SUPPORTED);
    EXPECT_EQ(Text(henv, 0x11040000u, &t), RC_NOT_SUPPORTED);
    uint32_t n = 0;
    // The agent type has no number form. This differs from the ODBC items, which answer 0 when a
    // text item is asked as a number.
    EXPECT_EQ(Number(henv, 0x12010000u, &n), RC_NOT_SUPPORTED);
    // Three refused requests came before, and none of them may count as having asked for the type.
    EXPECT_EQ(ORA_AgentTypeAsked(), 0u);
    ASSERT_EQ(Text(henv, 0x11010000u, &t), RC_OK);
    EXPECT_EQ(t, "oracle11");
    EXPECT_EQ(ORA_AgentTypeAsked(), 1u);
    /* the flag belongs to the process: another environment and client sees it too */
    EnvRecord other = {};
    uint32_t h2 = 0;
    ASSERT_EQ(HT_Alloc(&EnvMap, &h2, &other), 0u);
    EXPECT_EQ(ORA_AgentTypeAsked(), 1u);
    // The map holds the address of a local record, so its handle has to go before the function
    // returns.
    HT_Free(&EnvMap, h2);
    EXPECT_EQ(Set(henv, 0x11010000u, 1), RC_NOT_CAPABLE);
}

/* ---- the connection's agent items and options ---- */

TEST_F(InfoFixture, AgentItemsAndTheFlagsTheySet)
{
    // The flag column points into the connection record itself. This works because the record made
    // by SetUp stays in place for the whole test.
    const struct {
        uint32_t attr;
        uint32_t rc;
        uint32_t number;
        uint32_t *flag; /* a flag the item sets, or none */
    } cases[] = {
        {0x22010001u, RC_OK, 2767359, nullptr},
        {0x22010002u, RC_OK, 1, nullptr}, {0x22010003u, RC_OK, 1, nullptr}, {0x22010004u, RC_OK, 1, nullptr},
        {0x22010005u, RC_OK, 1, nullptr}, {0x22010006u, RC_OK, 1, nullptr}, {0x2201000au, RC_OK, 1, nullptr},
        {0x2201000eu, RC_OK, 1, nullptr}, {0x22010014u, RC_OK, 1, nullptr}, {0x22010015u, RC_OK, 1, nullptr},
        {0x22010018u, RC_OK, 1, nullptr},
        {0x22010008u, RC_OK, 1, &conn->scrollable_layer},
        {0x22010009u, RC_OK, 255, nullptr},
        {0x2201000bu, RC_OK, 0, nullptr},
        {0x22010011u, RC_OK, 30207, &conn->scrollable_layer},
        {0x22010012u, RC_OK, 1, &conn->large_numbers},
        {0x22010013u, RC_OK, 0, nullptr},
        {0x22010017u, RC_OK, 0, nullptr},
        {0x2201000du, RC_OK, 0, nullptr}, /* a text item asked as a number */
        {0x22010000u, RC_NOT_SUPPORTED, 0, nullptr}, {0x22010007u, RC_NOT_SUPPORTED, 0, nullptr},
        {0x2201000cu, RC_NOT_SUPPORTED, 0, nullptr}, {0x22010010u, RC_NOT_SUPPORTED, 0, nullptr},
        {0x22010016u, RC_NOT_SUPPORTED, 0, nullptr}, {0x22010019u, RC_NOT_SUPPORTED, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.attr);
        // Both flags are cleared before each row. Otherwise one set by an earlier item would hide
        // an item that fails to set its own, or be blamed on one that sets none.
        conn->scrollable_layer = 0;
        conn->large_numbers = 0;
        uint32_t n = 0;
        ASSERT_EQ(Number(hconn, c.attr, &n), c.rc);
        if (c.rc == RC_OK) {
            EXPECT_EQ(n, c.number);
        }
        // Each flag is compared with 1 only if the row names its address, so a row also fails when
        // it sets the other flag. Rows without a flag, the refused ones included, must leave both
        // at 0.
        EXPECT_EQ(conn->scrollable_layer, c.flag == &conn->scrollable_layer ? 1u : 0u);
        EXPECT_EQ(conn->large_numbers, c.flag == &conn->large_numbers ? 1u : 0u);
    }
    std::string t = "x";
    EXPECT_EQ(Text(hconn, 0x2101000du, &t), RC_OK);
    EXPECT_EQ(t, "");
    uint32_t n = 0;
    // Turning this on takes one bit out of the mask: 30207 is 0x75FF and 29951 is 0x74FF, so only
    // 0x100 is gone.
    conn->no_autocommit = 1;
    EXPECT_EQ(Number(hconn, 0x22010011u, &n), RC_OK);
    EXPECT_EQ(n, 29951u);
    // Item 0x2201000b is 1 for sensitivity 1 alone. The table above saw 0 for sensitivity 0, and
    // the last lines of the test see 0 for 2.
    conn->cursor_sensitivity = 1;
    conn->utf16_client = 1;
    EXPECT_EQ(Number(hconn, 0x2201000bu, &n), RC_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(Number(hconn, 0x22010013u, &n), RC_OK);
    EXPECT_EQ(n, 1u);
    conn->cursor_sensitivity = 2;
    EXPECT_EQ(Number(hconn, 0x2201000bu, &n), RC_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(InfoFixture, ConnectionOptions)
{
    // Number overwrites n with its marker on every call, so one variable can serve all the checks
    // without an old result passing for a new one.
    uint32_t n = 0;
    EXPECT_EQ(Number(hconn, 0x22030000u, &n), RC_OK);
    EXPECT_EQ(n, 1u);
    conn->autocommit = 0;
    EXPECT_EQ(Number(hconn, 0x22030000u, &n), RC_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Number(hconn, 0x2203006cu, &n), RC_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Number(hconn, 0x22030002u, &n), RC_NOT_SUPPORTED);
    // This option can be set but not read. The same id is accepted further down and lands in
    // taf_on.
    EXPECT_EQ(Number(hconn, 0x22030500u, &n), RC_NOT_SUPPORTED);

    /* access mode is only reported: the connection's read-only state does not change */
    conn->read_only = 0;
    // Any number is taken, but it is stored as a yes or no: 7 reads back as 1.
    EXPECT_EQ(Set(hconn, 0x22030001u, 7), RC_OK);
    EXPECT_EQ(Number(hconn, 0x22030001u, &n), RC_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(conn->read_only, 0u);
    std::string t;
    // The text item 25 answers from read_only and not from access_mode, so it stays "N" although
    // the option now reads 1.
    EXPECT_EQ(Text(hconn, 0x21040019u, &t), RC_OK);
    EXPECT_EQ(t, "N");
    EXPECT_EQ(Set(hconn, 0x22030001u, 0), RC_OK);
    EXPECT_EQ(conn->access_mode, 0u);

    EXPECT_EQ(Set(hconn, 0x2201000cu, 3), RC_OK);
    EXPECT_EQ(conn->odbc_version, 3u);
    EXPECT_EQ(Set(hconn, 0x2201000fu, 1), RC_OK);
    EXPECT_EQ(conn->long_data_apart, 1u);
    EXPECT_EQ(Set(hconn, 0x22030500u, 1), RC_OK);
    EXPECT_EQ(conn->taf_on, 1u);
    EXPECT_EQ(Set(hconn, 0x22030002u, 1), RC_NOT_CAPABLE);
    EXPECT_EQ(Set(hconn, 0x22010001u, 1), RC_NOT_CAPABLE);
    /* a text id is refused before its value is read as a number */
    EXPECT_EQ(ORA_SetOption(hconn, 0x2101000cu, "3"), RC_NOT_CAPABLE);
    // The id is a valid one here, so the null value alone causes the refusal. The check after it
    // shows that neither failed call touched the version set earlier.
    EXPECT_EQ(ORA_SetOption(hconn, 0x2201000cu, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(conn->odbc_version, 3u);
}

/* ---- cursor items ---- */

TEST_F(InfoFixture, CursorItemsReadTheOptions)
{
    uint32_t n = 0;
    cursor->rows_affected = 12;
    // The request kind decides whether the row count is given out. For a select the stored 12 is
    // ignored and all bits are set, which is -1 to a client that reads it as signed.
    cursor->request.kind = REQ_KIND_DML;
    EXPECT_EQ(Number(hcursor, 0x32010000u, &n), RC_OK);
    EXPECT_EQ(n, 12u);
    cursor->request.kind = REQ_KIND_SELECT;
    EXPECT_EQ(Number(hcursor, 0x32010000u, &n), RC_OK);
    EXPECT_EQ(n, 0xFFFFFFFFu);

    // Nearly every field gets a number of its own, so an item that reads a neighbouring field
    // shows up. Retrieve data is set to 0 because SetUp starts it at 1.
    cursor->max_rows = 11;
    cursor->no_scan = 1;
    cursor->max_length = 13;
    cursor->scs.cursor_type = 3;
    cursor->scs.concurrency = 4;
    cursor->scs.keyset_size = 16;
    cursor->scs.rowset_size = 17;
    cursor->scs.simulate_cursor = 18;
    cursor->scs.retrieve_data = 0;
    cursor->scs.use_bookmarks = 20;
    cursor->scs.values_source = 2;
    cursor->scs.key_info[0] = 21;
    cursor->scs.key_info[1] = 22;
    // Filled in to show that the time-out is refused on reading even when one is set.
    cursor->query_timeout = 99;
    const struct { uint32_t attr; uint32_t rc; uint32_t number; } cases[] = {
        {0x32030001u, RC_OK, 11}, {0x32030002u, RC_OK, 1}, {0x32030003u, RC_OK, 13},
        {0x32030006u, RC_OK, 3}, {0x32030007u, RC_OK, 4}, {0x32030008u, RC_OK, 16},
        {0x32030009u, RC_OK, 17}, {0x3203000au, RC_OK, 18}, {0x3203000bu, RC_OK, 0},
        {0x3203000cu, RC_OK, 20}, {0x3203000du, RC_OK, 0}, {0x3203000eu, RC_OK, 0},
        {0x3203041au, RC_OK, 2}, {0x3203041cu, RC_OK, 21}, {0x3203041eu, RC_OK, 22},
        /* query time-out and describe-by-parse are set only; 4 and 5 are not options of the driver */
        {0x32030000u, RC_NOT_SUPPORTED, 0}, {0x32030004u, RC_NOT_SUPPORTED, 0},
        {0x32030005u, RC_NOT_SUPPORTED, 0}, {0x3203000fu, RC_NOT_SUPPORTED, 0},
        {0x3203041bu, RC_NOT_SUPPORTED, 0}, {0x32040001u, RC_NOT_SUPPORTED, 0},
        {0x32010001u, RC_NOT_SUPPORTED, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Number(hcursor, c.attr, &n), c.rc) << std::hex << c.attr;
        if (c.rc == RC_OK) {
            EXPECT_EQ(n, c.number) << std::hex << c.attr;
        }
    }
    std::string t = "x";
    // A number option asked as text succeeds with an empty string, the same rule the ODBC items
    // follow.
    EXPECT_EQ(Text(hcursor, 0x31030006u, &t), RC_OK);
    EXPECT_EQ(t, "");
}

/* ---- statement options and their negotiation ---- */

struct OptionCase {
    const char *what;
    // Without the layer a keyset size other than 0 is not stored, though the result is
    // RC_OPTION_CHANGED, and a dynamic cursor becomes keyset-driven or static.
    uint32_t layer;        /* the connection's scrollable-layer-present flag */
    uint32_t sensitivity;  /* the connection's cursor sensitivity: 2 disables keyset-driven and dynamic */
    // Non-zero lifts the limit of 100 on the rowset size. The limit applies with and without the
    // layer.
    uint32_t no_limit;     /* norowsetlimit */
    // An upper bound for the cursor's own maximum, with 0 for none. Since 0 rows requested means
    // no limit, it is replaced by the bound as well: 0 under 1000 becomes 1000.
    uint32_t conn_max;     /* maxrows */
    uint32_t attr;
    uint32_t value;
    uint32_t rc;
    uint32_t stored;       /* the option's value afterwards, read back through slot 0 */
    // Compared as a whole, so a row also fails if its option raises a flag that belongs to another
    // one.
    uint16_t flags;        /* the layer flags afterwards */
};

TEST_F(InfoFixture, StatementOptionNegotiation)
{
    // A requested value stays if its bit is in the item's mask, otherwise the next value of its
    // chain is tried. Concurrency 3 has bit 4, which 11 lacks; the chain leads to 4 with bit 8,
    // which 11 has, so 4 is stored and RC_OPTION_CHANGED returned. Cursor type 1 under mask 17
    // moves on to 3, whose bit 16 is present. Refused rows list the starting value as stored: 1
    // for concurrency and values source, 0 for cursor type.
    const OptionCase cases[] = {
        /* concurrency against item 43 (11: read-only, lock, values) */
        {"read-only stays", 1, 0, 0, 0, 0x32030007u, 1, RC_OK, 1, 0},
        {"lock stays", 1, 0, 0, 0, 0x32030007u, 2, RC_OK, 2, 0},
        {"row versions become values", 1, 0, 0, 0, 0x32030007u, 3, RC_OPTION_CHANGED, 4, 0},
        {"values stay", 1, 0, 0, 0, 0x32030007u, 4, RC_OK, 4, 0},
        {"no concurrency 0", 1, 0, 0, 0, 0x32030007u, 0, RC_NOT_CAPABLE, 1, 0},
        {"no concurrency 9", 1, 0, 0, 0, 0x32030007u, 9, RC_NOT_CAPABLE, 1, 0},
        /* cursor type against item 44 (31, or 17 with sensitivity disabled) */
        {"forward-only stays", 1, 0, 0, 0, 0x32030006u, 0, RC_OK, 0, SCS_F_TYPE_SET},
        {"keyset-driven stays", 1, 0, 0, 0, 0x32030006u, 1, RC_OK, 1, SCS_F_TYPE_SET},
        {"dynamic stays with the layer", 1, 0, 0, 0, 0x32030006u, 2, RC_OK, 2, SCS_F_TYPE_SET},
        {"static stays", 1, 0, 0, 0, 0x32030006u, 3, RC_OK, 3, SCS_F_TYPE_SET},
        {"dynamic without the layer is keyset-driven", 0, 0, 0, 0, 0x32030006u, 2, RC_OPTION_CHANGED, 1,
         SCS_F_TYPE_SET},
        {"insensitive: dynamic becomes static", 1, 2, 0, 0, 0x32030006u, 2, RC_OPTION_CHANGED, 3, SCS_F_TYPE_SET},
        {"insensitive: keyset-driven becomes static", 1, 2, 0, 0, 0x32030006u, 1, RC_OPTION_CHANGED, 3,
         SCS_F_TYPE_SET},
        {"insensitive, no layer: static", 0, 2, 0, 0, 0x32030006u, 2, RC_OPTION_CHANGED, 3, SCS_F_TYPE_SET},
        {"insensitive: forward-only stays", 1, 2, 0, 0, 0x32030006u, 0, RC_OK, 0, SCS_F_TYPE_SET},
        {"no cursor type 5", 1, 0, 0, 0, 0x32030006u, 5, RC_NOT_CAPABLE, 0, 0},
        /* rowset size */
        {"rowset 500 is cut to 100", 1, 0, 0, 0, 0x32030009u, 500, RC_OPTION_CHANGED, 100, SCS_F_ROWSET_SET},
        {"rowset 500 with norowsetlimit", 1, 0, 1, 0, 0x32030009u, 500, RC_OK, 500, SCS_F_ROWSET_SET},
        {"rowset 100", 0, 0, 0, 0, 0x32030009u, 100, RC_OK, 100, SCS_F_ROWSET_SET},
        {"rowset 101", 0, 0, 0, 0, 0x32030009u, 101, RC_OPTION_CHANGED, 100, SCS_F_ROWSET_SET},
        /* keyset size */
        {"keyset 6000 is cut to 5000", 1, 0, 0, 0, 0x32030008u, 6000, RC_OPTION_CHANGED, 5000, SCS_F_KEYSET_SET},
        {"keyset 5000", 1, 0, 0, 0, 0x32030008u, 5000, RC_OK, 5000, SCS_F_KEYSET_SET},
        {"keyset 6000 before the layer: nothing stored", 0, 0, 0, 0, 0x32030008u, 6000, RC_OPTION_CHANGED, 0, 0},
        {"keyset 10 before the layer: nothing stored", 0, 0, 0, 0, 0x32030008u, 10, RC_OPTION_CHANGED, 0, 0},
        {"keyset 0 before the layer", 0, 0, 0, 0, 0x32030008u, 0, RC_OK, 0, SCS_F_KEYSET_SET},
        /* maximum rows against the agent's maxrows */
        {"max rows 0 under maxrows 1000", 0, 0, 0, 1000, 0x32030001u, 0, RC_OPTION_CHANGED, 1000, 0},
        {"max rows 500 under maxrows 1000", 0, 0, 0, 1000, 0x32030001u, 500, RC_OK, 500, 0},
        {"max rows 1000 under maxrows 1000", 0, 0, 0, 1000, 0x32030001u, 1000, RC_OK, 1000, 0},
        {"max rows 2000 under maxrows 1000", 0, 0, 0, 1000, 0x32030001u, 2000, RC_OPTION_CHANGED, 1000, 0},
        {"max rows 0 without maxrows", 0, 0, 0, 0, 0x32030001u, 0, RC_OK, 0, 0},
        {"max rows 2000 without maxrows", 0, 0, 0, 0, 0x32030001u, 2000, RC_OK, 2000, 0},
        /* values source */
        {"values source 2", 0, 0, 0, 0, 0x3203041au, 2, RC_OK, 2, 0},
        {"values source 0", 0, 0, 0, 0, 0x3203041au, 0, RC_BAD_ARGUMENT, 1, 0},
        {"values source 3", 0, 0, 0, 0, 0x3203041au, 3, RC_BAD_ARGUMENT, 1, 0},
        /* the plain options */
        {"no scan", 0, 0, 0, 0, 0x32030002u, 5, RC_OK, 1, 0},
        {"maximum length", 0, 0, 0, 0, 0x32030003u, 65536, RC_OK, 65536, 0},
        {"simulate cursor", 0, 0, 0, 0, 0x3203000au, 2, RC_OK, 2, 0},
        {"retrieve data", 0, 0, 0, 0, 0x3203000bu, 0, RC_OK, 0, 0},
        {"use bookmarks", 0, 0, 0, 0, 0x3203000cu, 1, RC_OK, 1, 0},
        {"key information 1", 0, 0, 0, 0, 0x3203041cu, 1, RC_OK, 1, 0},
        {"key information 2", 0, 0, 0, 0, 0x3203041eu, 1, RC_OK, 1, 0},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs fresh records, since options leave values and flags behind that the next
        // case would see. The set built for the last case is released by the framework's own
        // TearDown.
        TearDown();
        SetUp();
        conn->scrollable_layer = c.layer;
        conn->cursor_sensitivity = c.sensitivity;
        conn->no_rowset_limit = c.no_limit;
        conn->max_rows = c.conn_max;
        // The extra bit 0x1 stands for other state in the same word and must survive every option,
        // the rowset size included.
        cursor->scs.values_stmt_state = SCS_VS_KEY_REQUERY | SCS_VS_VALUES_SELECT | 0x1;
        EXPECT_EQ(Set(hcursor, c.attr, c.value), c.rc);
        uint32_t n = 0;
        // Read through the driver and not from the field, so one table can cover options kept in
        // different fields. It requires every option listed above to be readable.
        ASSERT_EQ(Number(hcursor, c.attr, &n), RC_OK);
        EXPECT_EQ(n, c.stored);
        EXPECT_EQ(cursor->scs.flags, c.flags);
        /* setting the rowset size clears the two prepared marks of the values cursor, and only those */
        EXPECT_EQ(cursor->scs.values_stmt_state,
                  c.attr == 0x32030009u ? 0x1 : SCS_VS_KEY_REQUERY | SCS_VS_VALUES_SELECT | 0x1);
    }
}

/* Without a capability answer from below (no layer above, or nothing installed there) the requested value
 * stays. */
TEST_F(InfoFixture, NegotiationWithoutACapabilityAnswerKeepsTheValue)
{
    // With an answer from below, 3 would turn into 4, as in the negotiation table. Here it must
    // stay 3 with a plain RC_OK.
    cursor->scs.lower = nullptr;
    EXPECT_EQ(Set(hcursor, 0x32030007u, 3), RC_OK);
    EXPECT_EQ(cursor->scs.concurrency, 3u);
    // A table without entries: the descriptor is present, but there is no function in it to ask.
    EngineTable empty = {};
    EngineDescriptor nothing = {ENGINE_VERSION, &empty};
    cursor->scs.lower = &nothing;
    // The layer is marked present so that the rule which turns dynamic into keyset-driven without
    // it cannot play a part. With sensitivity 2, an answered question would turn types 1 and 2
    // into 3, so an unchanged type shows that no answer was used.
    conn->scrollable_layer = 1;
    conn->cursor_sensitivity = 2;
    EXPECT_EQ(Set(hcursor, 0x32030006u, 1), RC_OK);
    EXPECT_EQ(cursor->scs.cursor_type, 1u);
    /* the block's connection is asked: a connection no map holds gives no answer either */
    cursor->scs.lower = &lower;
    cursor->scs.connection = 0;
    EXPECT_EQ(Set(hcursor, 0x32030006u, 2), RC_OK);
    EXPECT_EQ(cursor->scs.cursor_type, 2u);
}

TEST_F(InfoFixture, OtherStatementOptions)
{
    // The time-out cannot be read through the driver, so the field is checked directly.
    EXPECT_EQ(Set(hcursor, 0x32030000u, 30), RC_OK);
    EXPECT_EQ(cursor->query_timeout, 30u);
    EXPECT_EQ(Set(hcursor, 0x3203000fu, 0), RC_OK);
    // The zeroed cursor holds no parsed statement, so it is marked as already described before the
    // option is switched on.
    cursor->params_described = 1;
    EXPECT_EQ(Set(hcursor, 0x3203000fu, 1), RC_OK);
    for (uint32_t attr : {0x32030004u, 0x32030005u, 0x3203000du, 0x3203000eu, 0x32030010u, 0x3203041bu,
                          0x32010000u, 0x31030003u}) {
        // Being readable does not make an id settable: 0x3203000d, 0x3203000e and the row count
        // 0x32010000 are answered on reading but refused here. 0x31030003 is the text form of the
        // maximum length, whose number form can be set.
        EXPECT_EQ(Set(hcursor, attr, 1), RC_NOT_CAPABLE) << std::hex << attr;
    }
    EXPECT_EQ(ORA_SetOption(hcursor, 0x32030003u, nullptr), RC_BAD_ARGUMENT);
}

/* ---- the negotiation table ---- */

TEST(ScrollOpt, RulesChainsAndBits)
{
    const int32_t *chain = nullptr;
    const int32_t *bits = nullptr;
    // The rule returns the ODBC item whose mask has to be asked for, and hands out the chain of
    // replacements and the bit table that the two helpers below work with.
    EXPECT_EQ(ScrollOpt_Rule(SCROLLOPT_CONCURRENCY, &chain, &bits), 43);
    // The last argument gives the direction: 1 turns a value into its mask bit, 0 turns a bit back
    // into its value. So 3 gives 0x4 and 0x8 gives 4, and a value not in the table gives 0.
    EXPECT_EQ(ScrollOpt_Bit(3, bits, 1), 0x4);
    EXPECT_EQ(ScrollOpt_Bit(0x8, bits, 0), 4);
    EXPECT_EQ(ScrollOpt_Bit(5, bits, 1), 0);
    /* 2 -> 3 -> 4 -> 3 -> end: every chain ends, whatever the mask */
    const int32_t walk[] = {3, 4, 3, SCROLLOPT_END};
    // The position is the memory of the walk and has to start at 0 for each new one. The value
    // alone is not enough: the first 3 leads on to 4, the second 3 to the end.
    uint32_t position = 0;
    int32_t v = 2;
    for (int32_t expected : walk) {
        v = ScrollOpt_Next(v, chain, &position);
        EXPECT_EQ(v, expected);
    }
    EXPECT_EQ(ScrollOpt_Rule(SCROLLOPT_CURSOR_TYPE, &chain, &bits), 44);
    EXPECT_EQ(ScrollOpt_Bit(3, bits, 1), 0x10);
    // Cursor types count from 0 and concurrencies from 1, so the two options need separate bit
    // tables: type 3 is 0x10, while concurrency 3 is 0x4.
    EXPECT_EQ(ScrollOpt_Bit(0, bits, 1), 0x1);
    position = 0;
    EXPECT_EQ(ScrollOpt_Next(1, chain, &position), 3);
    EXPECT_EQ(ScrollOpt_Next(3, chain, &position), 1);
    // The same 1 that led to 3 at the start now ends the walk. This keeps the loop between
    // keyset-driven and static finite when the mask holds neither.
    EXPECT_EQ(ScrollOpt_Next(1, chain, &position), SCROLLOPT_END);
    position = 0;
    // Forward-only has no replacement, so its chain ends at once.
    EXPECT_EQ(ScrollOpt_Next(0, chain, &position), SCROLLOPT_END);
    // An unknown option gives item 0 and clears both pointers, which still held the cursor type's
    // tables, so a caller cannot go on with those of the option before.
    EXPECT_EQ(ScrollOpt_Rule(9, &chain, &bits), 0);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(bits, nullptr);
}

/* ---- rows left under maximum rows ---- */

TEST(MaxRowsLeft, ARemainderBelowZeroCountsAsZero)
{
    // A maximum of 0 means no limit, whatever was fetched. In the last rows a plain unsigned
    // subtraction would wrap: 10 - 12 gives 0xFFFFFFFE, and 1 - 0xFFFFFFFF gives 2, which looks
    // like a valid remainder. The two numbers therefore have to be compared before they are
    // subtracted.
    const struct { uint32_t max_rows; uint32_t fetched; uint32_t left; } cases[] = {
        {0, 0, 0xFFFFFFFFu}, {0, 5000, 0xFFFFFFFFu}, {10, 0, 10}, {10, 4, 6}, {10, 10, 0},
        /* the option lowered after 12 rows were fetched */
        {10, 12, 0}, {1, 0xFFFFFFFFu, 0},
    };
    for (const auto &c : cases) {
        // The function takes the record itself, so a zeroed local one is enough, with no handle,
        // map or connection behind it.
        CursorRecord cursor = {};
        cursor.max_rows = c.max_rows;
        cursor.rows_fetched = c.fetched;
        EXPECT_EQ(ORA_MaxRowsLeft(&cursor), c.left) << c.max_rows << " " << c.fetched;
    }
}

} // namespace
