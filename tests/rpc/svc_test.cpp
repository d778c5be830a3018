// Server core and authentication over a fake transport: calls go in as encoded call messages, replies come out
// as encoded reply messages, so what the core decides is seen as a client would see it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rpc/svc.h"
#include "rpc/svc_auth.h"
#include "rpc/xdr_support.h"

namespace brv {
namespace {

// Stands in for a connection: fake_recv takes calls from the front of the queue, the core decodes
// arguments from in, and fake_reply appends the encoded answers to replies.
struct FakeXprt {
    std::deque<std::string> calls;   // encoded call messages still to receive
    // The memory stream in reads straight from this string, so it must stay unchanged while that
    // stream is open.
    std::string current;             // the call being served
    XDR in;
    // Tells whether in holds a created stream, so that XDR_DESTROY never runs on one that was not
    // set up.
    bool in_open = false;
    uint32_t xid = 0;
    std::vector<std::string> replies;
    bool die = false;                // report XPRT_DIED after the next call
    int destroyed = 0;
};

FakeXprt *fake_of(SVCXPRT *x) { return static_cast<FakeXprt *>(x->xp_p1); }

bool fake_recv(SVCXPRT *x, struct rpc_msg *msg)
{
    FakeXprt *f = fake_of(x);
    if (f->calls.empty())
        return false;
    // The old stream is closed before the string it reads from is replaced.
    if (f->in_open)
        XDR_DESTROY(&f->in);
    f->current = f->calls.front();
    f->calls.pop_front();
    xdrmem_create(&f->in, f->current.data(), static_cast<u_int>(f->current.size()), XDR_DECODE);
    // Set before the header is decoded, so a stream with a broken header is closed later as well.
    f->in_open = true;
    // The broken call has already left the queue, so the next receive gets the one behind it.
    if (!xdr_callmsg(&f->in, msg))
        return false;
    f->xid = msg->rm_xid;
    return true;
}

XprtStat fake_stat(SVCXPRT *x)
{
    FakeXprt *f = fake_of(x);
    // Looked at before the queue, so a dying transport reports its end even with calls waiting.
    if (f->die)
        return XPRT_DIED;
    return f->calls.empty() ? XPRT_IDLE : XPRT_MOREREQS;
}

// Continues in the stream where fake_recv stopped, just behind the verifier, where the arguments
// begin.
bool fake_getargs(SVCXPRT *x, xdrproc_t coder, void *args) { return coder(&fake_of(x)->in, args); }

bool fake_reply(SVCXPRT *x, struct rpc_msg *msg)
{
    FakeXprt *f = fake_of(x);
    char buf[1024];
    XDR out;
    xdrmem_create(&out, buf, sizeof buf, XDR_ENCODE);
    msg->rm_xid = f->xid;
    bool ok = xdr_replymsg(&out, msg);
    // Only a reply that was encoded in full is kept; one too large for buf fails and leaves no
    // trace in replies.
    if (ok)
        f->replies.emplace_back(buf, XDR_GETPOS(&out));
    XDR_DESTROY(&out);
    return ok;
}

bool fake_freeargs(SVCXPRT *x, xdrproc_t coder, void *args)
{
    XDR fr;
    // Freeing walks the decoded arguments and not the wire, so the stream needs no buffer.
    xdrmem_create(&fr, nullptr, 0, XDR_FREE);
    return coder(&fr, args);
}

void fake_destroy(SVCXPRT *x)
{
    FakeXprt *f = fake_of(x);
    f->destroyed++;
    // Takes the transport out of the registry but frees nothing, since the test owns the object.
    // It may also be called for a transport that was never registered, as in
    // DeadTransportIsDestroyed.
    xprt_unregister(x);
}

bool fake_control(SVCXPRT *, uint32_t, void *) { return false; }

const XprtOps fake_ops = {fake_recv, fake_stat, fake_getargs, fake_reply, fake_freeargs, fake_destroy,
                          fake_control};

// Ties a transport to its fake state. The xprt points into this same object, so a copy would still
// refer to the original's fake and verf_body.
struct FakeTransport {
    FakeXprt fake;
    SVCXPRT xprt{};
    char verf_body[MAX_AUTH_BYTES];
    explicit FakeTransport(int sock = 100)
    {
        xprt.xp_sock = sock;
        xprt.xp_ops = &fake_ops;
        xprt.xp_p1 = &fake;
        xprt.xp_verf.oa_base = verf_body;
    }
    // Closes the stream of the last call but does not unregister, so a test that registers the
    // transport must take it out of the registry first.
    ~FakeTransport()
    {
        if (fake.in_open)
            XDR_DESTROY(&fake.in);
    }
};

// Builds an encoded call message.
std::string call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, int32_t flavor = AUTH_NONE,
                 const std::string &body = "", uint32_t rpcvers = 2, const std::string &args = "")
{
    char buf[2048];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // In wire order, ending with the flavor and length of the credential. The length is written
    // here because xdr_opaque adds only the bytes and their padding.
    uint32_t words[] = {xid, CALL, rpcvers, prog, vers, proc, static_cast<uint32_t>(flavor),
                        static_cast<uint32_t>(body.size())};
    for (uint32_t w : words)
        EXPECT_TRUE(xdr_uint32_t(&x, &w));
    EXPECT_TRUE(xdr_opaque(&x, const_cast<char *>(body.data()), static_cast<u_int>(body.size())));
    uint32_t verf[] = {AUTH_NONE, 0};
    for (uint32_t w : verf)
        EXPECT_TRUE(xdr_uint32_t(&x, &w));
    std::string s(buf, XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    // The arguments are appended as they stand, so the caller passes them already encoded.
    return s + args;
}

// An AUTH_UNIX body: stamp, machine name, uid, gid, gids.
std::string unix_body(const std::string &machine, uint32_t ngids, uint32_t stamp = 7)
{
    std::string s = be(stamp) + be(static_cast<uint32_t>(machine.size())) + machine;
    // The two words before the name are already aligned, so padding the total pads the name:
    // "client.example" makes 8 + 14 = 22 bytes and gets 2 zeros.
    while (s.size() % 4)
        s += '\0';
    s += be(1000) + be(100) + be(ngids);
    for (uint32_t i = 0; i < ngids; i++)
        s += be(200 + i);
    return s;
}

// The -1 defaults are no valid status, so a field that was never filled in cannot pass for
// MSG_ACCEPTED or SUCCESS, which are 0.
struct Reply {
    bool ok = false;
    uint32_t xid = 0;
    int stat = -1;        // reply_stat
    int detail = -1;      // accept_stat or the auth_stat of a denial
    uint32_t low = 0, high = 0;
    uint32_t result = 0;  // a u32 result of SUCCESS
};

Reply decode(const std::string &wire)
{
    Reply r;
    struct rpc_msg msg;
    memset(&msg, 0, sizeof msg);
    // Must be set before decoding, because xdr_replymsg uses this pair to read the result of a
    // successful reply.
    msg.rm_reply.rp_acpt.ar_results.where = reinterpret_cast<caddr_t>(&r.result);
    msg.rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_uint32_t);
    XDR x;
    // The memory stream wants a writable buffer, which the const wire cannot give.
    std::string copy = wire;
    xdrmem_create(&x, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
    r.ok = xdr_replymsg(&x, &msg);
    XDR_DESTROY(&x);
    r.xid = msg.rm_xid;
    r.stat = msg.rm_reply.rp_stat;
    if (r.stat == MSG_ACCEPTED) {
        r.detail = msg.rm_reply.rp_acpt.ar_stat;
        // Carried by the reply only for PROG_MISMATCH, so the tests compare the range in that case
        // alone.
        r.low = static_cast<uint32_t>(msg.rm_reply.rp_acpt.ar_vers.low);
        r.high = static_cast<uint32_t>(msg.rm_reply.rp_acpt.ar_vers.high);
    } else if (msg.rm_reply.rp_rjct.rj_stat == AUTH_ERROR) {
        r.detail = msg.rm_reply.rp_rjct.rj_why;
    }
    return r;
}

// The test program's dispatcher: answers the procedure number, and keeps what it saw.
struct Seen {
    int calls = 0;
    SvcRequest req{};
    SvcAuthUnix cred{};
};
// Global because the dispatcher gets no pointer to the test. SetUp clears it before each test, and
// the table tests that count calls clear it again for each case.
Seen g_seen;

void echo_dispatch(SvcRequest *r, SVCXPRT *x)
{
    g_seen.calls++;
    // Copied by value so that the tests can look at it after the request has been served.
    g_seen.req = *r;
    // The cooked credential has this type only for AUTH_UNIX, so the flavor is checked before the
    // cast.
    if (r->rq_cred.oa_flavor == AUTH_UNIX)
        g_seen.cred = *static_cast<SvcAuthUnix *>(r->rq_clntcred);
    // Ties a reply to its call: procedure 9 answers 1009.
    uint32_t result = r->rq_proc + 1000;
    svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &result);
}

// Refuses every procedure, so a PROC_UNAVAIL reply shows that version 4 was chosen and not version
// 2.
void other_dispatch(SvcRequest *, SVCXPRT *x) { svcerr_noproc(x); }

const uint32_t kProg = 400100;

class SvcCoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Versions 2 and 4 leave a gap at 3 for the mismatch cases. Both stay registered for the
        // whole suite, so a test must not remove them.
        ASSERT_TRUE(svc_register(nullptr, kProg, 2, echo_dispatch, 0));
        ASSERT_TRUE(svc_register(nullptr, kProg, 4, other_dispatch, 0));
    }
    void SetUp() override { g_seen = Seen(); }

    // Serves the given calls on a fresh fake transport; the replies decoded.
    std::vector<Reply> serve(const std::vector<std::string> &calls, XprtStat *stat = nullptr)
    {
        FakeTransport t;
        for (const auto &c : calls)
            t.fake.calls.push_back(c);
        // One call works through the whole queue, since fake_stat answers XPRT_MOREREQS until it
        // is empty.
        XprtStat s = svc_getreq_xprt(&t.xprt);
        if (stat)
            *stat = s;
        std::vector<Reply> out;
        for (const auto &w : t.fake.replies)
            out.push_back(decode(w));
        return out;
    }
};

TEST_F(SvcCoreTest, ProgramAndVersionSelection)
{
    // A mismatch reports the lowest and highest registered versions, so version 3 is refused
    // although it lies within the range 2 to 4. The version 0xFFFFFFFF would turn into -1 and fall
    // below the range if it were treated as signed.
    struct {
        const char *name;
        uint32_t prog, vers;
        int stat, detail;
        uint32_t low, high;
    } cases[] = {
        {"served", kProg, 2, MSG_ACCEPTED, SUCCESS, 0, 0},
        {"other_version_dispatcher", kProg, 4, MSG_ACCEPTED, PROC_UNAVAIL, 0, 0},
        {"version_below", kProg, 1, MSG_ACCEPTED, PROG_MISMATCH, 2, 4},
        {"version_between", kProg, 3, MSG_ACCEPTED, PROG_MISMATCH, 2, 4},
        {"version_huge", kProg, 0xFFFFFFFFu, MSG_ACCEPTED, PROG_MISMATCH, 2, 4},
        {"unknown_program", kProg + 1, 2, MSG_ACCEPTED, PROG_UNAVAIL, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto replies = serve({call(0x1234, c.prog, c.vers, 9)});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(replies[0].ok);
        EXPECT_EQ(replies[0].xid, 0x1234u);
        EXPECT_EQ(replies[0].stat, c.stat);
        EXPECT_EQ(replies[0].detail, c.detail);
        if (c.detail == PROG_MISMATCH) {
            EXPECT_EQ(replies[0].low, c.low);
            EXPECT_EQ(replies[0].high, c.high);
        }
        if (c.detail == SUCCESS) {
            EXPECT_EQ(replies[0].result, 1009u);
        }
    }
}

TEST_F(SvcCoreTest, RequestRecordReachesTheDispatcher)
{
    auto replies = serve({call(1, kProg, 2, 17)});
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.req.rq_prog, kProg);
    EXPECT_EQ(g_seen.req.rq_vers, 2u);
    EXPECT_EQ(g_seen.req.rq_proc, 17u);
    EXPECT_EQ(g_seen.req.rq_cred.oa_flavor, AUTH_NONE);
    EXPECT_NE(g_seen.req.rq_xprt, nullptr);
}

TEST_F(SvcCoreTest, Credentials)
{
    std::string name255(255, 'm');
    // The accepted limits are a name of 255 bytes and 16 gids. The 300-byte name gives a body of 8
    // + 300 + 12 = 320 bytes, below the 400 a credential may have, so the refusal comes from the
    // name and not from the header. The body cut in the gids has 40 bytes and keeps 36, losing the
    // last gid. With the name length 0xFFFFFFFC, adding the 8 bytes before it in 32 bits gives 4,
    // so a wrapped sum would look short enough.
    struct {
        const char *name;
        int32_t flavor;
        std::string body;
        int stat, detail;
    } cases[] = {
        {"none", AUTH_NONE, "", MSG_ACCEPTED, SUCCESS},
        {"unix", AUTH_UNIX, unix_body("client.example", 3), MSG_ACCEPTED, SUCCESS},
        {"unix_limits", AUTH_UNIX, unix_body(name255, 16), MSG_ACCEPTED, SUCCESS},
        {"unix_empty_name_no_gids", AUTH_UNIX, unix_body("", 0), MSG_ACCEPTED, SUCCESS},
        {"unix_name_300", AUTH_UNIX, unix_body(std::string(300, 'm'), 0), MSG_DENIED, AUTH_BADCRED},
        {"unix_name_256", AUTH_UNIX, unix_body(std::string(256, 'm'), 0), MSG_DENIED, AUTH_BADCRED},
        {"unix_17_gids", AUTH_UNIX, unix_body("h", 17), MSG_DENIED, AUTH_BADCRED},
        {"unix_body_cut_in_name", AUTH_UNIX, be(7) + be(40) + "abcd", MSG_DENIED, AUTH_BADCRED},
        {"unix_body_cut_in_gids", AUTH_UNIX, unix_body("host", 4).substr(0, 36), MSG_DENIED, AUTH_BADCRED},
        {"unix_body_empty", AUTH_UNIX, "", MSG_DENIED, AUTH_BADCRED},
        {"unix_name_length_huge", AUTH_UNIX, be(7) + be(0xFFFFFFFCu) + be(0) + be(0) + be(0), MSG_DENIED,
         AUTH_BADCRED},
        {"short", AUTH_SHORT, "abcd", MSG_DENIED, AUTH_REJECTEDCRED},
        {"flavor_3", 3, "", MSG_DENIED, AUTH_REJECTEDCRED},
        {"flavor_negative", -1, "", MSG_DENIED, AUTH_REJECTEDCRED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen = Seen();
        auto replies = serve({call(5, kProg, 2, 1, c.flavor, c.body)});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(replies[0].ok);
        EXPECT_EQ(replies[0].stat, c.stat);
        EXPECT_EQ(replies[0].detail, c.detail);
        // A refused credential must stop the call before the dispatcher, not just change the
        // reply.
        EXPECT_EQ(g_seen.calls, c.stat == MSG_ACCEPTED ? 1 : 0);
    }
}

TEST_F(SvcCoreTest, UnixCredentialIsDecoded)
{
    std::string name255(255, 'q');
    // The stamp has four different bytes and its top bit set, so swapped bytes or a lost high bit
    // would show.
    serve({call(5, kProg, 2, 1, AUTH_UNIX, unix_body(name255, 16, 0xABCDEF01u))});
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.cred.aup_time, 0xABCDEF01u);
    EXPECT_EQ(std::string(g_seen.cred.aup_machname), name255);
    EXPECT_EQ(g_seen.cred.aup_uid, 1000u);
    EXPECT_EQ(g_seen.cred.aup_gid, 100u);
    ASSERT_EQ(g_seen.cred.aup_len, 16u);
    // The last of the 16 gids is 200 + 15.
    EXPECT_EQ(g_seen.cred.aup_gids[15], 215u);
}

TEST_F(SvcCoreTest, RefusedCallLeavesTheTransportUsable)
{
    XprtStat stat;
    // Flavor 3 is refused, and the good call behind it must still be answered on the same
    // transport.
    auto replies = serve({call(1, kProg, 2, 1, 3), call(2, kProg, 2, 2)}, &stat);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].stat, MSG_DENIED);
    EXPECT_EQ(replies[0].detail, AUTH_REJECTEDCRED);
    EXPECT_EQ(replies[1].xid, 2u);
    EXPECT_EQ(replies[1].detail, SUCCESS);
    EXPECT_EQ(replies[1].result, 1002u);
    EXPECT_EQ(stat, XPRT_IDLE);
}

TEST_F(SvcCoreTest, BrokenCallHeadersAreDroppedWithoutReply)
{
    // These fail in xdr_callmsg, before the core has a request to answer. The credential is one
    // byte over the limit of 400, and the cut header keeps five words, ending before the procedure
    // number.
    struct {
        const char *name;
        std::string wire;
    } cases[] = {
        {"rpc_version_3", call(1, kProg, 2, 1, AUTH_NONE, "", 3)},
        {"credential_of_401_bytes", call(1, kProg, 2, 1, AUTH_UNIX, std::string(401, 'x'))},
        {"cut_header", call(1, kProg, 2, 1).substr(0, 20)},
        {"a_reply_not_a_call", be(1) + be(REPLY) + std::string(24, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen = Seen();
        auto replies = serve({c.wire, call(9, kProg, 2, 3)});
        ASSERT_EQ(replies.size(), 1u);  // only the good call behind it
        EXPECT_EQ(replies[0].xid, 9u);
        EXPECT_EQ(g_seen.calls, 1);
    }
}

TEST_F(SvcCoreTest, DeadTransportIsDestroyed)
{
    FakeTransport t;
    t.fake.calls.push_back(call(1, kProg, 2, 1));
    // fake_stat is asked only after the first call, so that call is still answered before the
    // transport is destroyed.
    t.fake.die = true;
    EXPECT_EQ(svc_getreq_xprt(&t.xprt), XPRT_DIED);
    EXPECT_EQ(t.fake.destroyed, 1);
    EXPECT_EQ(t.fake.replies.size(), 1u);
}

TEST_F(SvcCoreTest, Registration)
{
    // A program number of its own keeps the shared registrations of kProg out of this test.
    const uint32_t prog = 400200;
    EXPECT_TRUE(svc_register(nullptr, prog, 1, echo_dispatch, 0));
    EXPECT_TRUE(svc_register(nullptr, prog, 1, echo_dispatch, 0));   // same dispatcher again
    EXPECT_FALSE(svc_register(nullptr, prog, 1, other_dispatch, 0)); // another dispatcher
    EXPECT_FALSE(svc_register(nullptr, prog, 2, echo_dispatch, 17)); // no port mapper here
    // The refused registration must not leave an entry behind.
    EXPECT_EQ(svc_find(prog, 2, nullptr), nullptr);
    Callout *prev = nullptr;
    Callout *c = svc_find(prog, 1, &prev);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sc_dispatch, echo_dispatch);
    svc_unregister(prog, 1);
    EXPECT_EQ(svc_find(prog, 1, nullptr), nullptr);
    // Removing one program must not disturb the others.
    EXPECT_NE(svc_find(kProg, 2, nullptr), nullptr);
}

TEST_F(SvcCoreTest, RegistryServesReadySocketsAndStaysPacked)
{
    // The registry is shared by the whole process, so the counts are compared with what was there
    // before.
    uint32_t before = svc_registered_count();
    FakeTransport a(510), b(511), c(512);
    xprt_register(&a.xprt);
    xprt_register(&b.xprt);
    xprt_register(&c.xprt);
    EXPECT_EQ(svc_registered_count(), before + 3);
    // Taking out the middle one leaves a gap to be closed, and c must still be found afterwards.
    xprt_unregister(&b.xprt);
    EXPECT_EQ(svc_registered_count(), before + 2);

    // Even b gets a call, so its empty reply list proves that it was passed over and not that it
    // had nothing to do.
    for (FakeTransport *t : {&a, &b, &c})
        t->fake.calls.push_back(call(t->xprt.xp_sock, kProg, 2, 1));
    SvcSocketSet ready{};
    ready.fd_count = 2;
    ready.fd_array[0] = 512;
    ready.fd_array[1] = 511;  // no longer registered: nothing happens
    svc_getreqset(&ready);
    // Registered and with a call waiting, but not in the ready set, so it is left alone.
    EXPECT_TRUE(a.fake.replies.empty());
    EXPECT_TRUE(b.fake.replies.empty());
    ASSERT_EQ(c.fake.replies.size(), 1u);

    // A transport that dies while served is destroyed and leaves the registry; the others stay served.
    a.fake.die = true;
    // Serves the call queued earlier; fake_destroy then unregisters the transport, which leaves
    // only c of the three.
    svc_getreq(510);
    EXPECT_EQ(a.fake.destroyed, 1);
    EXPECT_EQ(svc_registered_count(), before + 1);
    c.fake.calls.push_back(call(3, kProg, 2, 1));
    svc_getreq(512);
    EXPECT_EQ(c.fake.replies.size(), 2u);
    // Has to happen before c goes out of scope, or the registry would keep a pointer to a dead
    // object.
    xprt_unregister(&c.xprt);
    EXPECT_EQ(svc_registered_count(), before);
}

TEST_F(SvcCoreTest, RegistryLimit)
{
    uint32_t before = svc_registered_count();
    // Five more than the registry holds, so at least five are turned away; the count then stays at
    // the limit.
    std::vector<SVCXPRT> many(SVC_MAX_XPRTS + 5);
    for (size_t i = 0; i < many.size(); i++) {
        many[i].xp_sock = static_cast<int32_t>(1000 + i);
        // Here xp_p1 stays null, so these transports may be registered but must not be served.
        many[i].xp_ops = &fake_ops;
        xprt_register(&many[i]);
    }
    EXPECT_EQ(svc_registered_count(), static_cast<uint32_t>(SVC_MAX_XPRTS));
    // Includes the ones that were turned away, for which unregistering must change nothing.
    for (auto &x : many)
        xprt_unregister(&x);
    EXPECT_EQ(svc_registered_count(), before);
    EXPECT_EQ(_rpc_dtablesize(), 2048);
}

}  // namespace
}  // namespace brv
