// The wire coders against plain libtirpc: a fetch result of 10,000 rows x 10 columns (4 integer, 3 double and
// 3 text columns of 20-byte texts) encoded into and decoded from a memory stream, once through the dataset
// coder and once as a loop of xdr_int32_t / xdr_double / xdr_bytes calls over the same values and the same
// wire items (indicator, then value), column by column.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc/xdr_db.h"

namespace {

// Four timed loops work on the same generated table and share one static buffer. The encode loops
// build the table once and rewrite the buffer from its start on every pass. The decode loops first
// have encoded_rows leave the dataset coder's output in the buffer, then read it again and again
// by its length. The hand-written loops must therefore keep the dataset coder's item order, or the
// plain decoder would misread its input. Releasing decoded storage happens inside the timed loops
// of both decoders and counts in both figures.
constexpr uint32_t ROWS = 10000;
constexpr uint16_t COLS = 10;

// Columns 0 to 3 are integers, 4 to 6 doubles and 7 to 9 texts. BM_PlainDecode repeats the limits
// 4 and 7 as literals, so they must change together.
uint32_t column_type(uint16_t c) { return c < 4 ? CT_LONG : c < 7 ? CT_DOUBLE : CT_LONGCHAR; }

const char TEXT[] = "abcdefghijklmnopqrst";  // 20 bytes

void make_rows(Dataset *ds)
{
    Dataset_Init(ds, COLS);
    ds->ncols = COLS;
    for (uint16_t c = 0; c < COLS; c++) {
        ds->cols[c].ctype = column_type(c);
        ds->cols[c].elem_size = Dataset_CTypeSize(ds->cols[c].ctype, 0);
    }
    Dataset_AllocRows(ds, ROWS);
    ds->nrows = ROWS;
    for (uint16_t c = 0; c < COLS; c++) {
        DatasetColumn &col = ds->cols[c];
        for (uint32_t r = 0; r < ROWS; r++) {
            // Cells of a column lie elem_size bytes apart. They are raw bytes, so values go in and
            // out by memcpy, not through a cast pointer that might break alignment or aliasing
            // rules.
            uint8_t *cell = col.data + static_cast<size_t>(r) * col.elem_size;
            col.ind[r] = IND_VALUE;
            if (col.ctype == CT_LONG) {
                // Values differ by row and column: row 2 of column 3 holds 2 * 7 + 3 = 17, and row
                // 3 of double column 5 holds 1.5 + 5 = 6.5.
                int32_t v = static_cast<int32_t>(r * 7 + c);
                memcpy(cell, &v, 4);
            } else if (col.ctype == CT_DOUBLE) {
                double v = r * 0.5 + c;
                memcpy(cell, &v, 8);
            } else {
                // The buffer has room for the 20 characters and their NUL, but the recorded length
                // is 20, so the NUL is not part of the value.
                DatasetLongCell lc = {20, malloc(21)};
                memcpy(lc.buffer, TEXT, 21);
                memcpy(cell, &lc, sizeof lc);
            }
        }
    }
}

std::vector<char> &buffer()
{
    // The plain loop needs 8 bytes for an integer cell, 12 for a double and 28 for a text, so with
    // its headers 1,520,088 bytes, well within these 16 MiB.
    static std::vector<char> buf(16u << 20);
    return buf;
}

void BM_DatasetEncode(benchmark::State &state)
{
    Dataset ds = {};
    make_rows(&ds);
    for (auto _ : state) {
        XDR x;
        // A new stream on each pass puts the write position back to the start of the buffer.
        xdrmem_create(&x, buffer().data(), static_cast<u_int>(buffer().size()), XDR_ENCODE);
        if (!xdr_dataset(&x, &ds))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(xdr_getpos(&x));
    }
    Dataset_Free(&ds);
}

// Takes the two counts in the header from ds but loops over ROWS and COLS, so ds must have the
// shape make_rows gives it. Returns the number of bytes written.
u_int plain_encode(XDR *x, const Dataset &ds)
{
    int32_t nc = ds.ncols, nr = static_cast<int32_t>(ds.nrows);
    xdr_int32_t(x, &nc);
    xdr_int32_t(x, &nr);
    for (uint16_t c = 0; c < COLS; c++) {
        const DatasetColumn &col = ds.cols[c];
        int32_t code = static_cast<int32_t>(col.ctype), width = static_cast<int32_t>(col.elem_size);
        xdr_int32_t(x, &code);
        xdr_int32_t(x, &width);
        for (uint32_t r = 0; r < ROWS; r++) {
            const uint8_t *cell = col.data + static_cast<size_t>(r) * col.elem_size;
            int32_t ind = 0;
            xdr_int32_t(x, &ind);
            if (col.ctype == CT_LONG) {
                int32_t v;
                memcpy(&v, cell, 4);
                xdr_int32_t(x, &v);
            } else if (col.ctype == CT_DOUBLE) {
                double v;
                memcpy(&v, cell, 8);
                xdr_double(x, &v);
            } else {
                DatasetLongCell lc;
                memcpy(&lc, cell, sizeof lc);
                char *p = static_cast<char *>(lc.buffer);
                u_int len = lc.length;
                // Writes a length word and then the bytes, padded to a multiple of four; 20 needs
                // no padding. The last argument is the longest length accepted.
                xdr_bytes(x, &p, &len, 1u << 20);
            }
        }
    }
    return xdr_getpos(x);
}

void BM_PlainEncode(benchmark::State &state)
{
    Dataset ds = {};
    make_rows(&ds);
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buffer().data(), static_cast<u_int>(buffer().size()), XDR_ENCODE);
        benchmark::DoNotOptimize(plain_encode(&x, ds));
    }
    Dataset_Free(&ds);
}

// Returns only the length; the bytes stay in the shared buffer, which must not be encoded into
// again before the caller has finished decoding.
u_int encoded_rows()
{
    Dataset ds = {};
    make_rows(&ds);
    XDR x;
    xdrmem_create(&x, buffer().data(), static_cast<u_int>(buffer().size()), XDR_ENCODE);
    xdr_dataset(&x, &ds);
    Dataset_Free(&ds);
    return xdr_getpos(&x);
}

void BM_DatasetDecode(benchmark::State &state)
{
    u_int len = encoded_rows();
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buffer().data(), len, XDR_DECODE);
        Dataset ds = {};
        xdrmsg_allowance_reset();
        if (!xdr_dataset(&x, &ds))
            state.SkipWithError("decode failed");
        // With XDR_FREE the same coder walks the dataset and releases what decoding allocated. It
        // reads no wire data, so the stream needs no buffer.
        XDR f;
        xdrmem_create(&f, nullptr, 0, XDR_FREE);
        xdr_dataset(&f, &ds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

/* The same items read back with the plain primitives into the same kind of storage: values into arrays,
 * texts into buffers that xdr_bytes allocates, all released afterwards. */
void BM_PlainDecode(benchmark::State &state)
{
    u_int len = encoded_rows();
    std::vector<int32_t> ints(ROWS * 4);
    std::vector<double> dbls(ROWS * 3);
    std::vector<char *> texts(ROWS * 3);
    std::vector<uint16_t> inds(ROWS * COLS);
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buffer().data(), len, XDR_DECODE);
        int32_t nc, nr;
        xdr_int32_t(&x, &nc);
        xdr_int32_t(&x, &nr);
        for (uint16_t c = 0; c < COLS; c++) {
            int32_t code, width;
            xdr_int32_t(&x, &code);
            xdr_int32_t(&x, &width);
            for (uint32_t r = 0; r < ROWS; r++) {
                int32_t ind;
                xdr_int32_t(&x, &ind);
                inds[c * ROWS + r] = static_cast<uint16_t>(ind);
                if (c < 4) {
                    xdr_int32_t(&x, &ints[c * ROWS + r]);
                } else if (c < 7) {
                    // The column number is rebased to the first double column: column 5, row 10
                    // goes to index 1 * 10000 + 10 = 10010. Texts are rebased by 7 in the same
                    // way.
                    xdr_double(&x, &dbls[(c - 4) * ROWS + r]);
                } else {
                    // A null pointer makes xdr_bytes allocate the buffer; a leftover one would be
                    // written into instead.
                    char *p = nullptr;
                    u_int l = 0;
                    xdr_bytes(&x, &p, &l, 1u << 20);
                    texts[(c - 7) * ROWS + r] = p;
                }
            }
        }
        // Must run on every pass, since the next one overwrites the pointers.
        for (char *p : texts)
            free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

} // namespace

BENCHMARK(BM_DatasetEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DatasetDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
