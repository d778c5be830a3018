// Record stream: reading fragments from a fake read routine, writing fragments to a fake sink, scrambling.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/xdr_rec.h"
#include "rpc/xdr_support.h"

namespace brv {
namespace {

// Independent model of the keystream: XOR with the low byte, then one generator step per byte.
std::string keystream(std::string bytes, uint32_t seed)
{
    uint32_t s = seed;
    for (char &c : bytes) {
        c = static_cast<char>(static_cast<unsigned char>(c) ^ (s & 0xFF));
        s = static_cast<uint32_t>((s * 1664525u + 1013904223u) % 4294967291u);
    }
    return bytes;
}

std::string plain(uint32_t flags, const std::string &payload)
{
    return be(flags | static_cast<uint32_t>(payload.size())) + payload;
}

std::string scrambled(bool last, uint32_t seed, const std::string &payload)
{
    uint32_t hdr = (last ? 0x80000000u : 0) | 0x40000000u | static_cast<uint32_t>(payload.size() + 4);
    return be(hdr) + be(seed) + keystream(payload, seed);
}

struct Source {
    std::string data;
    size_t pos = 0;
    size_t chunk = 1 << 20;  // largest count one read hands out
    int reads = 0;
};

int32_t source_read(void *handle, char *buf, uint32_t len)
{
    Source *src = static_cast<Source *>(handle);
    src->reads++;
    size_t n = std::min({static_cast<size_t>(len), src->chunk, src->data.size() - src->pos});
    if (n == 0)
        return -1;  // end of file
    memcpy(buf, src->data.data() + src->pos, n);
    src->pos += n;
    return static_cast<int32_t>(n);
}

struct Sink {
    std::vector<std::string> writes;
    bool fail = false;
    std::string all() const
    {
        std::string s;
        for (const auto &w : writes)
            s += w;
        return s;
    }
};

int32_t sink_write(void *handle, const char *buf, uint32_t len)
{
    Sink *sink = static_cast<Sink *>(handle);
    if (sink->fail)
        return -1;
    sink->writes.emplace_back(buf, len);
    return static_cast<int32_t>(len);
}

int32_t no_read(void *, char *, uint32_t) { return -1; }
int32_t no_write(void *, const char *, uint32_t) { return -1; }

class RecordStreamTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (reader_open)
            XDR_DESTROY(&in);
        if (writer_open)
            XDR_DESTROY(&out);
        xdrrec_set_scramble(0);
    }
    void open_reader(const std::string &wire, size_t chunk = 1 << 20, uint32_t recvsize = 0)
    {
        src.data = wire;
        src.chunk = chunk;
        ASSERT_TRUE(brv::xdrrec_create(&in, 0, recvsize, &src, source_read, no_write));
        reader_open = true;
        in.x_op = XDR_DECODE;
    }
    void open_writer(uint32_t sendsize = 0)
    {
        ASSERT_TRUE(brv::xdrrec_create(&out, sendsize, 0, &sink, no_read, sink_write));
        writer_open = true;
        out.x_op = XDR_ENCODE;
    }
    // Reads n bytes of the current record; empty optional on failure.
    bool read_bytes(size_t n, std::string *got)
    {
        got->assign(n, '\0');
        return XDR_GETBYTES(&in, got->data(), static_cast<u_int>(n)) != 0;
    }
    bool put(const std::string &s) { return XDR_PUTBYTES(&out, s.data(), static_cast<u_int>(s.size())) != 0; }

    Source src;
    Sink sink;
    XDR in{}, out{};
    bool reader_open = false, writer_open = false;
};

struct ReadCase {
    const char *name;
    std::string wire;
    size_t chunk;      // bytes per read
    size_t want;       // bytes asked of the record
    bool ok;           // the read succeeds
    std::string body;  // what it gives
    bool at_end;       // a further byte of the same record is refused (false: the record goes on)
};

std::string seq(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

const std::vector<ReadCase> &read_cases()
{
    static const std::vector<ReadCase> cases = {
        {"single_fragment", plain(0x80000000u, "hello world!"), 1 << 20, 12, true, "hello world!", true},
        {"multi_fragment", plain(0, "abc") + plain(0, "defgh") + plain(0x80000000u, "ij"), 1 << 20, 10, true,
         "abcdefghij", true},
        {"multi_fragment_1_byte_reads", plain(0, "abc") + plain(0, "defgh") + plain(0x80000000u, "ij"), 1, 10,
         true, "abcdefghij", true},
        {"zero_length_fragment", plain(0, "") + plain(0x80000000u, "abcd"), 1 << 20, 4, true, "abcd", true},
        {"part_of_a_fragment", plain(0x80000000u, "hello world!"), 1 << 20, 5, true, "hello", false},
        {"up_to_a_fragment_end", plain(0, "abc") + plain(0x80000000u, "de"), 1 << 20, 3, true, "abc", false},
        {"into_the_next_fragment_1_byte_reads", plain(0, "abc") + plain(0x80000000u, "de"), 1, 4, true, "abcd",
         false},
        {"part_of_a_scrambled_fragment", scrambled(true, 0x12345678u, "secret payload"), 1 << 20, 6, true,
         "secret", false},
        {"zero_length_record", plain(0x80000000u, ""), 1 << 20, 1, false, "", true},
        {"eof_in_header", std::string("\x80\x00", 2), 1 << 20, 1, false, "", true},
        {"eof_in_header_1_byte_reads", std::string("\x80\x00\x00", 3), 1, 1, false, "", true},
        {"eof_in_payload", be(0x8000000Au) + "abcde", 1 << 20, 10, false, "", true},
        {"eof_in_second_header", plain(0, "abc") + std::string("\x80", 1), 1 << 20, 4, false, "", true},
        {"plain_length_max_then_eof", be(0x3FFFFFFFu) + "abcdefgh", 1 << 20, 16, false, "", true},
        {"length_7fffffff_then_eof", be(0x7FFFFFFFu) + be(0) + "abcdefgh", 1 << 20, 16, false, "", true},
        {"length_ffffffff_then_eof", be(0xFFFFFFFFu) + be(7) + "abcdefgh", 3, 16, false, "", true},
        {"scrambled_fragment", scrambled(true, 0x12345678u, "secret payload"), 1 << 20, 14, true,
         "secret payload", true},
        {"scrambled_fragment_1_byte_reads", scrambled(true, 0xDEADBEEFu, "secret payload"), 1, 14, true,
         "secret payload", true},
        {"scrambled_then_plain", scrambled(false, 99, "first ") + plain(0x80000000u, "second"), 1 << 20, 12,
         true, "first second", true},
        {"plain_then_scrambled", plain(0, "first ") + scrambled(true, 1, "second"), 5, 12, true, "first second",
         true},
        {"scrambled_seed_only", scrambled(true, 5, ""), 1 << 20, 1, false, "", true},
        {"scrambled_shorter_than_4", be(0xC0000003u) + "xyz", 1 << 20, 1, false, "", true},
        {"scrambled_length_0", be(0xC0000000u), 1 << 20, 1, false, "", true},
        {"scrambled_eof_in_seed", be(0xC0000008u) + "ab", 1 << 20, 4, false, "", true},
    };
    return cases;
}

TEST_F(RecordStreamTest, ReadCases)
{
    for (const ReadCase &c : read_cases()) {
        SCOPED_TRACE(c.name);
        Source fresh;
        src = fresh;
        open_reader(c.wire, c.chunk);
        ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
        std::string got;
        bool ok = read_bytes(c.want, &got);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.body);
        }
        // after a failure too: a broken or cut-off record gives nothing more
        EXPECT_EQ(read_bytes(1, &got), !c.at_end);
        XDR_DESTROY(&in);
        reader_open = false;
    }
}

TEST_F(RecordStreamTest, ScrambledInputIsReadWhateverTheSwitch)
{
    for (uint32_t on : {0u, 1u}) {
        xdrrec_set_scramble(on);
        Source fresh;
        src = fresh;
        open_reader(plain(0, "plain ") + scrambled(true, 0xCAFEF00Du, "scrambled"));
        ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
        std::string got;
        ASSERT_TRUE(read_bytes(15, &got));
        EXPECT_EQ(got, "plain scrambled");
        XDR_DESTROY(&in);
        reader_open = false;
    }
}

TEST_F(RecordStreamTest, LongsAcrossFragmentsAndScrambling)
{
    // 0x01020304 split 1+3 over two plain fragments, then 0xA0B0C0D0 in a scrambled one.
    std::string wire = plain(0, std::string("\x01", 1)) + plain(0, std::string("\x02\x03\x04", 3)) +
                       scrambled(true, 77, std::string("\xA0\xB0\xC0\xD0", 4));
    open_reader(wire);
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(xdr_uint32_t(&in, &a));
    ASSERT_TRUE(xdr_uint32_t(&in, &b));
    EXPECT_EQ(a, 0x01020304u);
    EXPECT_EQ(b, 0xA0B0C0D0u);
    EXPECT_FALSE(xdr_uint32_t(&in, &a));
}

TEST_F(RecordStreamTest, SkipRecordAndEof)
{
    std::string rec1 = plain(0, "aaaa") + plain(0x80000000u, "bbbb");
    std::string rec2 = scrambled(true, 3, "cccc");
    open_reader(rec1 + rec2);
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    std::string got;
    ASSERT_TRUE(read_bytes(2, &got));
    EXPECT_FALSE(brv::xdrrec_eof(&in));  // the second record is buffered
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    ASSERT_TRUE(read_bytes(4, &got));
    EXPECT_EQ(got, "cccc");
    EXPECT_TRUE(brv::xdrrec_eof(&in));
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    EXPECT_FALSE(read_bytes(1, &got));  // end of file where the next header should be
}

TEST_F(RecordStreamTest, EofOnBrokenInputCountsAsEnd)
{
    open_reader(be(0x80000010u) + "abc");
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    std::string got;
    ASSERT_TRUE(read_bytes(2, &got));
    EXPECT_TRUE(brv::xdrrec_eof(&in));
}

TEST_F(RecordStreamTest, InlineDecodeOnlyOverPlainBufferedBytes)
{
    open_reader(plain(0x80000000u, "12345678") + scrambled(true, 1, "abcd"));
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    std::string got;
    ASSERT_TRUE(read_bytes(1, &got));  // fills the buffer
    EXPECT_EQ(XDR_INLINE(&in, 8), nullptr);  // more than is left of the fragment
    ASSERT_TRUE(read_bytes(3, &got));
    int32_t *p = XDR_INLINE(&in, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), 4), "5678");
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    ASSERT_TRUE(read_bytes(0, &got));
    EXPECT_EQ(XDR_INLINE(&in, 4), nullptr);  // scrambled bytes are never handed out in place
    ASSERT_TRUE(read_bytes(4, &got));
    EXPECT_EQ(got, "abcd");
}

TEST_F(RecordStreamTest, NoPositionOverATransport)
{
    open_writer();
    EXPECT_EQ(XDR_GETPOS(&out), static_cast<u_int>(-1));
    EXPECT_FALSE(XDR_SETPOS(&out, 0));
}

TEST_F(RecordStreamTest, PlainReplyGolden)
{
    open_writer();
    std::string payload = seq(100);
    ASSERT_TRUE(put(payload));
    ASSERT_TRUE(brv::xdrrec_endofrecord(&out, true));
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0], be(0x80000064u) + payload);
}

TEST_F(RecordStreamTest, ScrambledReplyGolden)
{
    xdrrec_set_scramble(1);
    open_writer();
    std::string payload = seq(100);
    ASSERT_TRUE(put(payload));
    ASSERT_TRUE(brv::xdrrec_endofrecord(&out, true));
    ASSERT_EQ(sink.writes.size(), 1u);
    const std::string &w = sink.writes[0];
    ASSERT_EQ(w.size(), 108u);
    EXPECT_EQ(word_at(w, 0), 0xC0000068u);
    uint32_t seed = word_at(w, 4);
    EXPECT_EQ(w.substr(8), keystream(payload, seed));
}

TEST_F(RecordStreamTest, LongRecordGoesOutInFragmentsEachWithItsSeed)
{
    xdrrec_set_scramble(1);
    open_writer(100);  // output area of 100 bytes: 92 payload bytes per fragment
    std::string payload = seq(250);
    ASSERT_TRUE(put(payload));
    ASSERT_TRUE(brv::xdrrec_endofrecord(&out, true));
    ASSERT_EQ(sink.writes.size(), 3u);
    EXPECT_EQ(word_at(sink.writes[0], 0), 0x40000060u);
    EXPECT_EQ(word_at(sink.writes[1], 0), 0x40000060u);
    EXPECT_EQ(word_at(sink.writes[2], 0), 0xC0000000u | (250 - 184 + 4));
    std::string back;
    for (const std::string &w : sink.writes)
        back += keystream(w.substr(8), word_at(w, 4));
    EXPECT_EQ(back, payload);

    // And the reading side takes it back whole.
    open_reader(sink.all(), 7);
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    std::string got;
    ASSERT_TRUE(read_bytes(250, &got));
    EXPECT_EQ(got, payload);
}

TEST_F(RecordStreamTest, BufferSizes)
{
    struct {
        uint32_t sendsize;
        size_t fits;  // the largest payload that goes out as one fragment
    } cases[] = {{0, 3996}, {50, 3996}, {99, 3996}, {100, 96}, {4001, 4000}, {4003, 4000}, {4004, 4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sendsize);
        for (size_t n : {c.fits, c.fits + 1}) {
            Sink fresh;
            sink = fresh;
            open_writer(c.sendsize);
            ASSERT_TRUE(put(seq(n)));
            ASSERT_TRUE(brv::xdrrec_endofrecord(&out, true));
            EXPECT_EQ(sink.writes.size(), n == c.fits ? 1u : 2u);
            XDR_DESTROY(&out);
            writer_open = false;
        }
    }
    EXPECT_EQ(fix_buf_size(0xFFFFFFFFu), static_cast<uint32_t>(XDRREC_MAX_SIZE));
}

TEST_F(RecordStreamTest, WriteFailureFailsTheRecord)
{
    sink.fail = true;
    open_writer();
    ASSERT_TRUE(put("abcd"));
    EXPECT_FALSE(brv::xdrrec_endofrecord(&out, true));
}

TEST_F(RecordStreamTest, WriteFailureInTheMiddleOfARecord)
{
    sink.fail = true;
    open_writer(100);
    EXPECT_FALSE(put(seq(200)));
}

TEST_F(RecordStreamTest, DiscardDropsAnUnsentRecord)
{
    open_writer(100);
    ASSERT_TRUE(put("broken"));
    EXPECT_TRUE(xdrrec_discard(&out));
    ASSERT_TRUE(put("good"));
    ASSERT_TRUE(brv::xdrrec_endofrecord(&out, true));
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0], plain(0x80000000u, "good"));

    ASSERT_TRUE(put(seq(150)));  // one fragment went out already
    EXPECT_FALSE(xdrrec_discard(&out));
}

TEST_F(RecordStreamTest, RecordsClosedInPlaceGoOutTogether)
{
    for (uint32_t on : {0u, 1u}) {
        SCOPED_TRACE(on);
        xdrrec_set_scramble(on);
        Sink fresh;
        sink = fresh;
        open_writer();
        ASSERT_TRUE(put("one"));
        ASSERT_TRUE(brv::xdrrec_endofrecord(&out, false));
        ASSERT_TRUE(put("two!"));
        ASSERT_TRUE(brv::xdrrec_endofrecord(&out, false));
        EXPECT_TRUE(sink.writes.empty());
        ASSERT_TRUE(put("three"));
        ASSERT_TRUE(brv::xdrrec_endofrecord(&out, true));
        ASSERT_EQ(sink.writes.size(), 1u);
        XDR_DESTROY(&out);
        writer_open = false;

        Source s2;
        src = s2;
        open_reader(sink.all());
        std::string got;
        for (std::string want : {"one", "two!", "three"}) {
            ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
            ASSERT_TRUE(read_bytes(want.size(), &got));
            EXPECT_EQ(got, want);
            EXPECT_FALSE(read_bytes(1, &got));
        }
        XDR_DESTROY(&in);
        reader_open = false;
    }
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

TEST_F(RecordStreamTest, BrokenScrambledHeaderBreaksTheStreamForGood)
{
    open_reader(be(0xC0000003u) + "xyz" + plain(0x80000000u, "next"));
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    std::string got;
    EXPECT_FALSE(read_bytes(1, &got));
    EXPECT_FALSE(brv::xdrrec_eof(&in));
    EXPECT_FALSE(brv::xdrrec_skiprecord(&in));
    EXPECT_FALSE(read_bytes(1, &got));
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

// n empty fragments that do not end the record.
std::string empty_fragments(size_t n)
{
    std::string s;
    s.reserve(n * 4);
    for (size_t i = 0; i < n; i++)
        s += be(0);
    return s;
}

TEST_F(RecordStreamTest, RecordPastItsBoundsBreaksTheStream)
{
    struct Case {
        const char *name;
        std::string wire;
        std::string first;  // what reads of the record give before the bound is passed
    };
    const Case cases[] = {
        // A header that claims more than a record may hold: refused before its payload is read.
        {"fragment_over_record_cap", be(0x80000000u | XDRREC_MAX_RECORD) + "abcd" + plain(0x80000000u, "next"),
         ""},
        // Fragments each within the bound whose sum is not.
        {"sum_over_record_cap", plain(0, "abcd") + be(0x80000000u | (XDRREC_MAX_RECORD - 4)) + "efgh", "abcd"},
        // One empty fragment more than a record may have.
        {"too_many_fragments", empty_fragments(XDRREC_MAX_FRAGMENTS) + plain(0x80000000u, "abcd"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Source fresh;
        src = fresh;
        open_reader(c.wire);
        ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
        std::string got;
        if (!c.first.empty()) {
            ASSERT_TRUE(read_bytes(c.first.size(), &got));
            EXPECT_EQ(got, c.first);
        }
        EXPECT_FALSE(read_bytes(4, &got));
        EXPECT_FALSE(brv::xdrrec_eof(&in));  // not an end: the owner goes on to the skip and gives up
        EXPECT_FALSE(brv::xdrrec_skiprecord(&in));
        XDR_DESTROY(&in);
        reader_open = false;
    }
}

TEST_F(RecordStreamTest, EofWalkIntoARecordPastItsBoundsIsNoEnd)
{
    // The walk to the end of the first record meets a header past the bound: the stream is broken, and a
    // caller that waited for more input on a broken stream would wait for good.
    open_reader(plain(0, "abcd") + be(0x80000000u | XDRREC_MAX_RECORD) + "efgh");
    ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
    EXPECT_FALSE(brv::xdrrec_eof(&in));
    EXPECT_FALSE(brv::xdrrec_skiprecord(&in));
}

TEST_F(RecordStreamTest, RecordBoundsCountEachRecordAfresh)
{
    // Two records, each with as many fragments as a record may have, then one of exactly the largest size.
    std::string rec = empty_fragments(XDRREC_MAX_FRAGMENTS - 1) + plain(0x80000000u, "abcd");
    open_reader(rec + rec + be(0x80000000u | (XDRREC_MAX_RECORD - 4)) + "abcd");
    std::string got;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(brv::xdrrec_skiprecord(&in));
        ASSERT_TRUE(read_bytes(4, &got));
        EXPECT_EQ(got, "abcd");
    }
}

// A stream that gathers its output in an area of several windows cuts the same fragments as one that writes
// each as it is done, and writes them together: once per area, and once at each record's end.
TEST(RecordStreamArea, SameFragmentsInFewerWrites)
{
    struct Case {
        uint32_t sendsize;
        std::vector<size_t> records; /* payload bytes of each record, put in words */
        bool odd;                    /* each record starts with 3 bytes: no window after it starts aligned */
        bool fail_last;              /* the last record fails to encode: the stream is discarded instead */
    } cases[] = {
        {100, {10, 500, 96, 97, 4100}, false, false},
        {100, {10, 500, 96, 97, 4100}, true, false},
        {100, {20000}, false, false},
        {4000, {70000, 10, 3996, 200000}, false, false},
        {4000, {70000, 200000}, true, false},
        {100, {10, 350}, false, true},
        {4000, {100000}, false, true},
    };
    for (const Case &k : cases) {
        Sink one, gathered;
        XDR a, b;
        ASSERT_TRUE(brv::xdrrec_create(&a, k.sendsize, 0, &one, no_read, sink_write));
        ASSERT_TRUE(brv::xdrrec_create(&b, k.sendsize, 0, &gathered, no_read, sink_write, XDRREC_SEND_AREA));
        a.x_op = b.x_op = XDR_ENCODE;
        size_t wire = 0;
        for (size_t r = 0; r < k.records.size(); r++) {
            std::string payload = seq(k.records[r]);
            for (XDR *x : {&a, &b}) {
                size_t at = 0;
                while (at < payload.size()) {
                    size_t n = std::min<size_t>(k.odd && at == 0 ? 3 : 4, payload.size() - at);
                    if (n == 4) {
                        long w = static_cast<long>(word_at(payload, at));
                        ASSERT_TRUE(XDR_PUTLONG(x, &w));
                    } else {
                        ASSERT_TRUE(XDR_PUTBYTES(x, payload.data() + at, static_cast<u_int>(n)));
                    }
                    at += n;
                }
                if (k.fail_last && r + 1 == k.records.size())
                    (void)brv::xdrrec_discard(x);
                else
                    ASSERT_TRUE(brv::xdrrec_endofrecord(x, true));
            }
            wire += payload.size();
        }
        EXPECT_EQ(one.all(), gathered.all()) << k.sendsize;
        EXPECT_LE(gathered.writes.size(), one.writes.size());
        if (wire > 2 * XDRREC_SEND_AREA && !k.odd) {
            EXPECT_LT(gathered.writes.size() * 4, one.writes.size()) << k.sendsize;
        }
        XDR_DESTROY(&a);
        XDR_DESTROY(&b);
    }
}

}  // namespace
}  // namespace brv
