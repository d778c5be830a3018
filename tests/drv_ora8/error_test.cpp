/* Tests of error posting and retrieval: records taken from a real OCI error handle of the stand-in, the
 * client form of each record, the keep flag, the environment list's per-thread hand-over, the UTF-16 text
 * converters and the status test. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drv_ora8/o-env.h"
#include "drv_ora8/o-error.h"
#include "drv_support.h"
#include "oci_support.h"
#include "records/xdr_types.h"

namespace {

// Releases an answer of ORA_GetErrors, whose texts and array belong to the caller. A slot may be
// null, which free accepts, and the reset lets the same variable be used for the next call.
void answer_free(ErrorAnswer *a)
{
    for (uint32_t i = 0; i < a->count; i++)
        free(a->texts[i]);
    free(a->texts);
    *a = {};
}

std::vector<std::string> texts_of(const ErrorAnswer &a)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < a.count; i++)
        out.emplace_back(a.texts[i] ? a.texts[i] : "<none>");
    return out;
}

/* An open environment, a connection record in ConnMap, and a stand-in session whose error handle the
 * connection's error context uses. */
class Errors : public ::testing::Test {
protected:
    void SetUp() override
    {
        scrub_driver_variables();
        ASSERT_EQ(ORA_EnvOpen(nullptr, &env_), 0u);
        ASSERT_EQ(HT_Alloc(&ConnMap, &conn_handle_, &conn_), 0u);
        // The context borrows the session's handles. The statements run by fail() leave their
        // record on this same error handle, which is where ErrList_PostOCI looks for it.
        ctx_.errhp = session_.err;
        ctx_.envhp = session_.env;
        ASSERT_EQ(session_.logon("SCOTT", inst_.scott_pw, "ORCL"), OCI_SUCCESS);
    }
    // The connection has to leave ConnMap before the environment is closed, since the last close
    // is refused while a connection is live. Records a test left unread are freed first.
    void TearDown() override
    {
        ErrList_Free(&conn_.errors);
        session_.logoff();
        HT_Free(&ConnMap, conn_handle_);
        EXPECT_EQ(ORA_EnvClose(env_), 0u);
    }
    /* A failing statement: leaves its one record on the session's error handle. */
    void fail(const std::string &sql) { ASSERT_EQ(session_.exec(sql), OCI_ERROR); }

    // Declared before the session, so it is constructed first and destroyed last, and the session
    // never outlives the instance it logs on to.
    TestInstance inst_;
    Session session_;
    uint32_t env_ = 0, conn_handle_ = 0;
    ConnRecord conn_ = {};
    OciErrCtx ctx_ = {};
};

TEST_F(Errors, OciRecordsReachTheClientInTheirFormWithTheMappedSqlstate)
{
    fail("SELECT * FROM NO_SUCH_TABLE");
    ErrList_PostOCI(&conn_.errors, &ctx_);
    ASSERT_NE(conn_.errors.head, nullptr);
    EXPECT_EQ(conn_.errors.head->native_error, 942);
    EXPECT_STREQ(conn_.errors.head->message, "ORA-00942: table or view does not exist"); /* line end gone */
    // OCI numbers its records from 1. After the single record was taken the context stands at 2.
    EXPECT_EQ(ctx_.next, 2u);

    // With keep set the next two postings add to the list. Without it the 942 record would be
    // thrown away by the second one.
    conn_.errors.keep = 1;
    fail("SELECT 1 FROM DUAL WHERE");
    ErrList_PostOCI(&conn_.errors, &ctx_);
    ErrList_PostIndex(&conn_.errors, RC_OPTION_CHANGED);

    ErrorAnswer a = {};
    ASSERT_EQ(ORA_GetErrors(conn_handle_, &a), 0u);
    // The answer has one native error for the whole list, that of the first record: 942, not 936
    // or the 0 of the last.
    EXPECT_EQ(a.native_error, 942);
    std::vector<std::string> t = texts_of(a);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "[Oracle Server]ORA-00942: table or view does not exist[SQLSTATE:42S02]");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The last 16 characters checked below are exactly the length of "[SQLSTATE:S1000]".
    EXPECT_EQ(t[1].rfind("[Oracle Server]ORA-00936: ", 0), 0u) << t[1]; /* missing expression */
    EXPECT_EQ(t[1].substr(t[1].size() - 16), "[SQLSTATE:S1000]");
    EXPECT_EQ(t[2], "[Oracle Server]Option Value Changed[SQLSTATE:01S02]");
    answer_free(&a);
    // Fetching the errors moves them out of the connection's list but leaves the keep flag as it
    // was.
    EXPECT_EQ(conn_.errors.head, nullptr);
    EXPECT_EQ(conn_.errors.keep, 1u);

    ASSERT_EQ(ORA_GetErrors(conn_handle_, &a), 0u); /* emptied: a second call answers nothing */
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.texts, nullptr);
}

TEST_F(Errors, PostingWithoutKeepReplacesTheOlderRecords)
{
    // The fixture's record is zeroed, so keep is 0 and this entry must be gone once the OCI error
    // is posted.
    ErrList_PostIndex(&conn_.errors, RC_OPTION_CHANGED);
    fail("SELECT * FROM NO_SUCH_TABLE");
    ErrList_PostOCI(&conn_.errors, &ctx_);
    ErrorAnswer a = {};
    ASSERT_EQ(ORA_GetErrors(conn_handle_, &a), 0u);
    ASSERT_EQ(a.count, 1u);
    EXPECT_EQ(a.native_error, 942);
    answer_free(&a);
}

TEST_F(Errors, ARowRecordHasNativeErrorZeroAndAnEmptyMessageLeavesItsSlotEmpty)
{
    ErrList_PostIndex(&conn_.errors, RC_OPTION_CHANGED);
    // Allocated on the heap because the list takes the record over and the test doesn't free it.
    // The zeroed memory gives it an empty message and native error 0.
    auto *blank = static_cast<ErrorRecord *>(calloc(1, sizeof(ErrorRecord)));
    blank->sqlstate = "S1000";
    ErrList_Append(&conn_.errors, blank);
    ErrorAnswer a = {};
    ASSERT_EQ(ORA_GetErrors(conn_handle_, &a), 0u);
    EXPECT_EQ(a.native_error, 0);
    // The empty record still counts, so a reader of the answer must expect a null text below
    // count.
    ASSERT_EQ(a.count, 2u);
    EXPECT_STREQ(a.texts[0], "[Oracle Server]Option Value Changed[SQLSTATE:01S02]");
    EXPECT_EQ(a.texts[1], nullptr);
    answer_free(&a);
}

TEST_F(Errors, NoRecordWhenOciHasNone)
{
    ErrList_PostIndex(&conn_.errors, RC_OPTION_CHANGED);
    ASSERT_EQ(session_.exec("SELECT 1 FROM DUAL"), OCI_SUCCESS);
    ErrList_PostOCI(&conn_.errors, &ctx_); /* keep 0: emptied first, then nothing to take */
    EXPECT_EQ(conn_.errors.head, nullptr);
    // Set back to the first record, so that the null answer means OCI has none and not that the
    // context was already past the end.
    ctx_.next = 1;
    EXPECT_EQ(ORA_GetOCIError(&ctx_), nullptr);
    EXPECT_EQ(ORA_GetOCIError(nullptr), nullptr);
    ErrList_PostOCI(nullptr, &ctx_); /* nothing happens */
}

TEST_F(Errors, UnknownHandleAnswers21)
{
    ErrorAnswer a = {};
    EXPECT_EQ(ORA_GetErrors(0x12340001, &a), RC_BAD_ARGUMENT);
    EXPECT_EQ(a.count, 0u);
}

TEST_F(Errors, Utf16ContextKeepsTheMessageIntact)
{
    // Set before the posting, which must then store the same plain text as a context without the
    // flag.
    ctx_.utf16 = 1;
    fail("SELECT * FROM NO_SUCH_TABLE");
    ErrList_PostOCI(&conn_.errors, &ctx_);
    ASSERT_NE(conn_.errors.head, nullptr);
    EXPECT_STREQ(conn_.errors.head->message, "ORA-00942: table or view does not exist");
}

TEST_F(Errors, EnvironmentListGivesEachThreadOnlyItsOwnHandedOverRecords)
{
    EnvRecord *env = ORA_CurrentEnv();
    ASSERT_NE(env, nullptr);
    ErrList_PostIndex(&env->errors, RC_OPTION_CHANGED); /* untagged: anyone reads it */
    constexpr int N = 8;
    std::vector<std::vector<std::string>> seen(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; round++) {
                // A private list, filled without a lock. The hand-over moves its record to the
                // shared environment list, so nothing is left here to free.
                ErrorList mine = {};
                auto *r = ErrRec_FromIndex(RC_CONNECT_REJECTED);
                // The record keeps the SQLSTATE of its table row, 08004, and gets a text that
                // names its thread and round.
                snprintf(r->message, sizeof r->message, "thread %d round %d", i, round);
                ErrList_Append(&mine, r);
                ORA_ErrList_HandOver(env, &mine);
                ErrorAnswer a = {};
                if (ORA_GetErrors(env_, &a) == 0) {
                    // The untagged record goes to whichever thread reads first, so texts without
                    // "thread" are left out of the count.
                    for (auto &t : texts_of(a))
                        if (t.find("thread") != std::string::npos)
                            seen[i].push_back(t);
                }
                answer_free(&a);
            }
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < N; i++) {
        // Exactly 50 texts in the order of the rounds show that no record was lost, doubled or
        // given to another thread.
        ASSERT_EQ(seen[i].size(), 50u) << i;
        for (int round = 0; round < 50; round++)
            EXPECT_EQ(seen[i][round], "[Oracle Server]thread " + std::to_string(i) + " round " +
                                          std::to_string(round) + "[SQLSTATE:08004]");
    }
}

TEST(OciFailed, OnlyOciErrorCarriesRecords)
{
    // Only OCI_ERROR counts as failed here. Success with info and an invalid handle both give 0,
    // as does 12345, a number that is no OCI status.
    const struct {
        int32_t status;
        int want;
    } cases[] = {{OCI_SUCCESS, 0},        {OCI_SUCCESS_WITH_INFO, 0}, {OCI_NEED_DATA, 0},
                 {OCI_NO_DATA, 0},        {OCI_ERROR, 1},             {OCI_INVALID_HANDLE, 0},
                 {OCI_STILL_EXECUTING, 0}, {OCI_CONTINUE, 0},         {12345, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ORA_OCIFailed(c.status), c.want) << c.status;
}

// The converters need just an OCI environment handle, so this fixture creates one without a
// session or a driver environment.
class Unicode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(OCIEnvCreate(&env_, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  OCI_SUCCESS);
    }
    void TearDown() override { OCIHandleFree(env_, OCI_HTYPE_ENV); }
    OCIEnv *env_ = nullptr;
};

TEST_F(Unicode, TextsRoundTripAndCutTextsStayTerminated)
{
    // The literal is split after \x9F because a hex escape takes as many hex digits as follow, and
    // the e would become part of it. The text has 10 characters in 14 bytes, and the length
    // returned counts bytes without the terminator.
    const char *text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 42"; /* "Grüße € 42" */
    char out[64];
    uint16_t len = 0;
    EXPECT_EQ(ORA_ToUnicode(env_, text, out, sizeof out, &len), 0);
    EXPECT_STREQ(out, text);
    EXPECT_EQ(len, strlen(text));

    // Six bytes leave five for text. "Gr" and the two-byte ü fill four, and the next character
    // needs two more, so the cut falls inside it.
    char small[6];
    EXPECT_EQ(ORA_ToUnicode(env_, text, small, sizeof small, &len), -1);
    EXPECT_LT(strlen(small), sizeof small);
    EXPECT_EQ(std::string(text).rfind(small, 0), 0u); /* a whole-character prefix */

    char inplace[64];
    strcpy(inplace, text);
    // Input and output may be the same buffer, and the length pointer may be null.
    EXPECT_EQ(ORA_ToUnicode(env_, inplace, inplace, sizeof inplace, nullptr), 0);
    EXPECT_STREQ(inplace, text);

    EXPECT_EQ(ORA_ToUnicode(env_, nullptr, out, sizeof out, &len), -1);
    EXPECT_EQ(ORA_ToUnicode(env_, text, nullptr, 8, &len), -1);
    // A missing environment has its own code, -2, while a missing text or output buffer gives -1.
    EXPECT_EQ(ORA_ToUnicode(nullptr, text, out, sizeof out, &len), -2);

    // The result is a new allocation that the caller frees.
    char *back = ORA_FromUnicode(env_, text);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);
    free(back);
    EXPECT_EQ(ORA_FromUnicode(env_, nullptr), nullptr);
    EXPECT_EQ(ORA_FromUnicode(nullptr, text), nullptr);
}

} // namespace
