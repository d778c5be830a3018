/* dsc: the dataset cache of the scrollable cursor layer: rows of a lower cursor held in memory or spilled to
 * an unlinked temporary file pair, and read back in windows. */
#include "scrs/dsc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/dsfile.h"
#include "util/dsops.h"
#include "util/log.h"
#include "util/utpath.h"

namespace {

// Shared by every DSC in the process. It sizes the fetch blocks, decides when DSC_Fill spills, and
// caps the window that DSC_Fill leaves behind.
constexpr uint64_t DSC_DEFAULT_BUDGET = 64ull << 20;
uint64_t dsc_budget = DSC_DEFAULT_BUDGET;

/* Rows per fetch for rows of the given average size: a block stays within a quarter of the budget. */
uint16_t dsc_block_rows(uint64_t row_bytes)
{
    if (row_bytes == 0)
        return DSC_FETCH_ROWS;
    // With the default budget a quarter is 16777216 bytes, so rows of 1 MiB give 16 per fetch, or
    // DSC_FETCH_ROWS if that is smaller. A row larger than the quarter gives 0, which is raised to
    // 1 so that a fetch still asks for something.
    uint64_t n = (dsc_budget / 4) / row_bytes;
    if (n < 1)
        n = 1;
    return static_cast<uint16_t>(n < uint64_t{DSC_FETCH_ROWS} ? n : uint64_t{DSC_FETCH_ROWS});
}

} // namespace

void DSC_SetMemoryBudget(uint64_t bytes)
{
    dsc_budget = bytes == 0 ? DSC_DEFAULT_BUDGET : bytes;
}

uint64_t DSC_MemoryBudget()
{
    return dsc_budget;
}

// Fixed cells are counted by row_cap, the rows allocated, while long buffers are counted by nrows,
// the rows filled. A capacity of 100 rows with one 8-byte column counts 100 * (8 + 2) = 1000
// bytes; a CT_LONGWCHAR cell of length 50 adds 50 * 2 + 2 = 102.
uint64_t dsc_DatasetBytes(const Dataset *ds)
{
    if (ds == nullptr)
        return 0;
    uint64_t n = 0;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        const DatasetColumn &col = ds->cols[c];
        n += static_cast<uint64_t>(ds->row_cap) * (col.elem_size + 2);
        if (ctype_HasBuffer(col.ctype) && col.data != nullptr) {
            for (uint32_t r = 0; r < ds->nrows; r++) {
                DatasetLongCell lc;
                memcpy(&lc, col.data + static_cast<size_t>(r) * col.elem_size, sizeof lc);
                if (lc.buffer != nullptr)
                    n += static_cast<uint64_t>(lc.length) * (col.ctype == CT_LONGWCHAR ? 2 : 1) + 2;
            }
        }
    }
    return n;
}

// Overwrites the file handles without closing them, so a DSC that holds open files must go through
// DSC_Close first.
void DSC_Init(DSC *dsc)
{
    dsc->state = DSC_IN_MEMORY;
    dsc->data = nullptr;
    dsc->index = nullptr;
    dsc->window_rows = DSC_WINDOW_ROWS;
    dsc->row_bytes = 0;
}

// Closing the streams also frees the disk space, since the files were unlinked when created. The
// handles are cleared, so a second call does nothing; window_rows and row_bytes keep their values.
void DSC_Close(DSC *dsc)
{
    if (dsc == nullptr)
        return;
    if (dsc->data != nullptr) {
        fclose(dsc->data);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "DSC_Close: Closed temporary files for pDSC=%p",
                   static_cast<void *>(dsc));
    }
    if (dsc->index != nullptr)
        fclose(dsc->index);
    dsc->data = nullptr;
    dsc->index = nullptr;
    dsc->state = DSC_IN_MEMORY;
}

FILE *dsc_TempFileOpen(uint32_t *counter)
{
    char dir[300];
    size_t n = path_temp_dir(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return nullptr;
    char path[360];
    // The directory must already end in its separator, as none is added here. The counter only
    // tells the two files of one dsc_Open apart; mkstemp fills in the X part to make the name
    // unique.
    int written = snprintf(path, sizeof path, "%sbrvtmp%x-XXXXXX", dir, (*counter)++);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path)
        return nullptr;
    mode_t old = umask(077);
    int fd = mkstemp(path);
    umask(old);
    if (fd < 0)
        return nullptr;
    /* unlinked at once: the file lives only as long as it is open, also after a crash */
    unlink(path);
    (void)fchmod(fd, S_IRUSR | S_IWUSR);
    // From here the stream owns the descriptor and fclose releases it; only when fdopen fails must
    // the descriptor be closed directly.
    FILE *f = fdopen(fd, "wb+");
    if (f == nullptr)
        close(fd);
    return f;
}

// Opens both files or neither. DSC_OPENED means that nothing is written yet, so dsc_ReadWindow
// refuses to read until the first spill sets DSC_IN_FILES.
uint32_t dsc_Open(DSC *dsc)
{
    uint32_t counter = 0;
    dsc->data = dsc_TempFileOpen(&counter);
    if (dsc->data == nullptr)
        return RC_GENERAL_ERROR;
    dsc->index = dsc_TempFileOpen(&counter);
    if (dsc->index == nullptr) {
        fclose(dsc->data);
        dsc->data = nullptr;
        return RC_GENERAL_ERROR;
    }
    log_printf(LOGL_DEBUG, __FILE__, __LINE__, "dsc_Open: Opened temporary files for pDSC=%p",
               static_cast<void *>(dsc));
    dsc->state = DSC_OPENED;
    return RC_OK;
}

uint32_t dsc_ReadWindow(DSC *dsc, Dataset *rows, int32_t start)
{
    if (dsc == nullptr || dsc->state != DSC_IN_FILES || rows == nullptr)
        return RC_GENERAL_ERROR;
    Dataset_Free(rows);
    if (!Dataset_FileCode(DSFILE_READ, dsc->data, dsc->index, rows, start, dsc->window_rows)) {
        Dataset_Free(rows);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* Writes the rows held so far to the files (the first spill) or appends them; the dataset is emptied. */
static uint32_t dsc_spill(DSC *dsc, Dataset *rows, bool *first)
{
    // The first spill of a fill writes with DSFILE_WRITE and later ones append. A DSC already in
    // files keeps its open handles, but its first spill still takes the DSFILE_WRITE path.
    if (*first) {
        if (dsc->state != DSC_IN_FILES) {
            uint32_t rc = dsc_Open(dsc);
            if (rc != RC_OK)
                return rc;
        }
        *first = false;
        int ok = Dataset_FileCode(DSFILE_WRITE, dsc->data, dsc->index, rows, 0, 0);
        dsc->state = DSC_IN_FILES;
        // The rows are released whether or not the write succeeded, so after a failure they are
        // gone and DSC_Fill has to stop.
        Dataset_Free(rows);
        return ok ? RC_OK : RC_GENERAL_ERROR;
    }
    int ok = Dataset_FileAppend(dsc->data, dsc->index, rows);
    Dataset_Free(rows);
    return ok ? RC_OK : RC_GENERAL_ERROR;
}

// Fetches blocks from the lower cursor until one comes back empty. The result stays wholly in
// rows, or, once a spill has happened, wholly in the files with rows left empty for dsc_ReadWindow
// to load. row_count is set on failure too, to the rows counted until then.
uint32_t DSC_Fill(DSC *dsc, const EngineDescriptor *lower, uint32_t cursor, Dataset *rows, uint32_t *row_count)
{
    if (dsc == nullptr || rows == nullptr || lower == nullptr || lower->table == nullptr)
        return RC_GENERAL_ERROR;
    Dataset_Free(rows);
    uint32_t total = 0;
    bool first = true;
    uint32_t rc = RC_OK;
    uint64_t held = 0;       /* bytes of the rows in memory */
    uint64_t seen_bytes = 0; /* bytes of every row fetched, for the average row size */
    uint16_t block = DSC_FETCH_ROWS;
    for (;;) {
        uint32_t got = 0;
        uint64_t bytes = 0;
        // A dataset that already has storage cannot be the fetch target without losing its rows,
        // so the block goes to a temporary and is appended. Otherwise the block is fetched
        // straight into rows, and nrows is the size of this block alone.
        if (rows->row_cap != 0) {
            Dataset tmp{};
            rc = ENGINE_CALL_BELOW(lower->table, Fetch, uint32_t, (cursor, block, &tmp));
            if (rc == RC_OK) {
                got = tmp.nrows;
                bytes = dsc_DatasetBytes(&tmp);
                if (got != 0)
                    rc = Dataset_Append(rows, &tmp);
            }
            Dataset_Free(&tmp);
        } else {
            rc = ENGINE_CALL_BELOW(lower->table, Fetch, uint32_t, (cursor, block, rows));
            got = rc == RC_OK ? rows->nrows : 0;
            bytes = rc == RC_OK ? dsc_DatasetBytes(rows) : 0;
        }
        if (rc != RC_OK)
            break;
        held += bytes;
        seen_bytes += bytes;
        total += got;
        if (got != 0) {
            uint64_t avg = seen_bytes / total;
            // Kept at 1 or more, because dsc_block_rows and the window limit below take 0 as no
            // size known.
            dsc->row_bytes = avg != 0 ? avg : 1;
            if (bytes / got > dsc_budget) {
                rc = RC_NO_MEMORY;
                break;
            }
        }
        // Once one block is in the files every later one must follow, or the rows would be split
        // between memory and disk.
        if (got != 0 && (dsc->state == DSC_IN_FILES || rows->nrows > DSC_SPILL_ROWS || held > dsc_budget)) {
            rc = dsc_spill(dsc, rows, &first);
            held = 0;
            if (rc != RC_OK)
                break;
        }
        if (got == 0)
            break;
        block = dsc_block_rows(dsc->row_bytes);
    }
    if (dsc->state == DSC_IN_FILES && dsc->row_bytes != 0) {
        /* a window of large rows stays within the budget too (it always holds what a request needs) */
        uint64_t fit = dsc_budget / dsc->row_bytes;
        if (fit < dsc->window_rows)
            dsc->window_rows = fit < 1 ? 1 : static_cast<uint32_t>(fit);
    }
    if (row_count != nullptr)
        *row_count = total;
    return rc;
}

// Makes rows hold first to first + n - 1, reading from the files only when the current window does
// not cover them. A window_start of -1 means that nothing is loaded, and it is updated only after
// a successful read.
uint32_t DSC_EnsureWindow(DSC *dsc, int32_t first, uint32_t n, int32_t *window_start, Dataset *rows)
{
    if (dsc == nullptr || window_start == nullptr)
        return RC_GENERAL_ERROR;
    uint64_t twice = 2ull * n;
    if (*window_start != -1 && first >= *window_start && dsc->window_rows >= twice &&
        static_cast<uint64_t>(static_cast<uint32_t>(first)) + n <=
            static_cast<uint64_t>(static_cast<uint32_t>(*window_start)) + dsc->window_rows)
        return RC_OK;
    if (dsc->window_rows < twice)
        dsc->window_rows = twice > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(twice);
    // Centres the request in the window, so that scrolling either way stays inside it for a while.
    // With window_rows 100, first 200 and n 10, start is 200 - 45 = 155 and the window covers 155
    // to 254; a later request of 10 rows hits up to first 245. The subtraction cannot wrap, as
    // window_rows is at least n here.
    int64_t start = static_cast<int64_t>(first) - (dsc->window_rows - n) / 2;
    if (start < 0)
        start = 0;
    uint32_t rc = dsc_ReadWindow(dsc, rows, static_cast<int32_t>(start));
    if (rc != RC_OK)
        return rc;
    *window_start = static_cast<int32_t>(start);
    return RC_OK;
}
