// The core over a record stream fed with random and mangled input: whatever arrives, requests are handled or
// dropped and the stream ends, under the sanitizers, without a crash, a hang or a leak.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <string>

#include "rpc/svc.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_support.h"

namespace brv {
namespace {

// Backs one transport of the test, reached through xp_p1. The bytes of wire are used up at pos and
// replies gather in sent. Since chunk caps each read, the record layer meets headers and bodies
// split at arbitrary points.
struct StreamXprt {
    std::string wire;
    size_t pos = 0;
    size_t chunk = 1;
    bool died = false;
    std::string sent;
    XDR xdrs;
    uint32_t xid = 0;
    char verf[MAX_AUTH_BYTES];
};

StreamXprt *sx(SVCXPRT *x) { return static_cast<StreamXprt *>(x->xp_p1); }

int32_t sx_read(void *h, char *buf, uint32_t len)
{
    StreamXprt *s = sx(static_cast<SVCXPRT *>(h));
    // The smallest of the three limits wins: with len 4000, chunk 10 and 3 bytes left, 3 are
    // copied. Since pos advances only by n, it cannot pass the end and the subtraction cannot
    // wrap.
    size_t n = std::min({static_cast<size_t>(len), s->chunk, s->wire.size() - s->pos});
    if (n == 0) {
        // Running out of input counts as a lost connection, which sx_stat later reports.
        s->died = true;
        return -1;
    }
    memcpy(buf, s->wire.data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

int32_t sx_write(void *h, const char *buf, uint32_t len)
{
    sx(static_cast<SVCXPRT *>(h))->sent.append(buf, len);
    return static_cast<int32_t>(len);
}

bool sx_recv(SVCXPRT *x, struct rpc_msg *msg)
{
    StreamXprt *s = sx(x);
    s->xdrs.x_op = XDR_DECODE;
    // Moves to the start of the next record, so the unread rest of a refused or half-decoded call
    // is not taken for a new header.
    if (!brv::xdrrec_skiprecord(&s->xdrs)) {
        s->died = true;
        return false;
    }
    // A bad header leaves died unset, so the records behind it still get their turn.
    if (!xdr_callmsg(&s->xdrs, msg))
        return false;
    s->xid = msg->rm_xid;
    return true;
}

XprtStat sx_stat(SVCXPRT *x)
{
    StreamXprt *s = sx(x);
    if (s->died)
        return XPRT_DIED;
    // The end-of-record check may itself read from the stream and so set died in sx_read, hence
    // the second look at the flag.
    return brv::xdrrec_eof(&s->xdrs) ? (s->died ? XPRT_DIED : XPRT_IDLE) : XPRT_MOREREQS;
}

bool sx_getargs(SVCXPRT *x, xdrproc_t coder, void *args)
{
    sx(x)->xdrs.x_op = XDR_DECODE;
    return coder(&sx(x)->xdrs, args);
}

bool sx_reply(SVCXPRT *x, struct rpc_msg *msg)
{
    StreamXprt *s = sx(x);
    s->xdrs.x_op = XDR_ENCODE;
    // The reply must carry the xid of the call it answers, kept since sx_recv.
    msg->rm_xid = s->xid;
    return xdr_replymsg(&s->xdrs, msg) && brv::xdrrec_endofrecord(&s->xdrs, true);
}

bool sx_freeargs(SVCXPRT *x, xdrproc_t coder, void *args)
{
    sx(x)->xdrs.x_op = XDR_FREE;
    return coder(&sx(x)->xdrs, args);
}

int g_destroyed = 0;

void sx_destroy(SVCXPRT *x)
{
    // Releases only the XDR stream; the StreamXprt and the SVCXPRT live on the test's stack.
    XDR_DESTROY(&sx(x)->xdrs);
    g_destroyed++;
}

bool sx_control(SVCXPRT *, uint32_t, void *) { return false; }

const XprtOps sx_ops = {sx_recv, sx_stat, sx_getargs, sx_reply, sx_freeargs, sx_destroy, sx_control};

// Decodes a counted string of at most 64 bytes, the shape of many real arguments.
void string_dispatch(SvcRequest *, SVCXPRT *x)
{
    // Must start out null: decoding then allocates the string, and freeing has nothing to do if no
    // string was made.
    char *text = nullptr;
    if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text)) {
        svcerr_decode(x);
    } else {
        uint32_t n = static_cast<uint32_t>(strlen(text));
        svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &n);
    }
    // Runs after a failed decode too, since the string may already have been allocated by then.
    x->xp_ops->xp_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text);
}

// Lays out the call word by word, with a verifier of flavor 0 and length 0. Everything before cred
// is whole words, so padding the total pads cred: 5 bytes get 3 zeros.
std::string good_call(uint32_t xid, int32_t flavor, const std::string &cred, const std::string &arg)
{
    std::string c = be(xid) + be(0) + be(2) + be(400900) + be(1) + be(1) + be(static_cast<uint32_t>(flavor)) +
                    be(static_cast<uint32_t>(cred.size())) + cred;
    while (c.size() % 4)
        c += '\0';
    c += be(0) + be(0) + be(static_cast<uint32_t>(arg.size())) + arg;
    while (c.size() % 4)
        c += '\0';
    return c;
}

TEST(SvcOverRecordStream, MangledInput)
{
    ASSERT_TRUE(svc_register(nullptr, 400900, 1, string_dispatch, 0));
    // The fixed seed lets a failing run be repeated with the same build.
    std::mt19937 rng(20261219);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    int served = 0;
    for (int round = 0; round < 3000; round++) {
        std::string wire;
        int records = 1 + static_cast<int>(pick(3));
        for (int r = 0; r < records; r++) {
            std::string body = good_call(static_cast<uint32_t>(round), static_cast<int32_t>(pick(4)),
                                         std::string(pick(40), 'c'), std::string(pick(80), 's'));
            // Mangle: flip bytes, cut, or leave it whole.
            uint32_t how = pick(4);
            if (how == 1)
                for (int k = 0; k < 3; k++)
                    body[pick(static_cast<uint32_t>(body.size()))] = static_cast<char>(rng());
            else if (how == 2)
                body.resize(pick(static_cast<uint32_t>(body.size())));
            // Cut the body into fragments, some with random header flags.
            size_t at = 0;
            // The test for zero lets an emptied body still send one header, 0x80000000; the break
            // below then ends the loop, as at never moves.
            while (at < body.size() || at == 0) {
                size_t n = std::min(body.size() - at, static_cast<size_t>(1 + pick(30)));
                bool last = at + n >= body.size();
                // The top bit marks the last fragment and the rest is its length: 40 bytes sent as
                // 30 and 10 get 0x0000001E and 0x8000000A.
                uint32_t hdr = static_cast<uint32_t>(n) | (last ? 0x80000000u : 0);
                // About one header in twenty no longer matches the bytes behind it, so the reader
                // loses its place in the stream.
                if (pick(20) == 0)
                    hdr = static_cast<uint32_t>(rng());
                wire += be(hdr) + body.substr(at, n);
                at += n;
                if (n == 0)
                    break;
            }
        }
        StreamXprt s;
        s.wire = wire;
        s.chunk = 1 + pick(64);
        SVCXPRT x{};
        x.xp_ops = &sx_ops;
        x.xp_p1 = &s;
        x.xp_verf.oa_base = s.verf;
        ASSERT_TRUE(brv::xdrrec_create(&s.xdrs, 0, 0, &x, sx_read, sx_write));
        g_destroyed = 0;
        int loops = 0;
        while (svc_getreq_xprt(&x) != XPRT_DIED) {
            // Turns an endless loop into a test failure.
            ASSERT_LT(++loops, 1000) << "the stream does not come to an end";
        }
        EXPECT_EQ(g_destroyed, 1);
        // Counts rounds with at least one reply of whatever kind, including denials and errors,
        // not single calls.
        if (!s.sent.empty())
            served++;
    }
    EXPECT_GT(served, 100);  // the unmangled calls were answered
}

}  // namespace
}  // namespace brv
