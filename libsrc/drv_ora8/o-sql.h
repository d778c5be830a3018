/* o-sql: the statement scanner and the ODBC escape translator of the driver front.
 *
 * Every client statement is scanned once before it reaches Oracle: escape clauses ({...} and the comment
 * form --*( ... --*)) are translated to Oracle SQL, quoted texts and SQL comments are copied as they stand,
 * control characters become blanks (CR and LF become LF), "?" markers become :1, :2, ..., a bare ROWID in
 * a select list becomes rowidtochar(ROWID), and the statement is classified (SELECT, DML, other) with its
 * select-list size. The result is a Request (records/records.h).
 *
 *   RequestScan, RequestNoScan, Request_Classify, Request_RowidRewrite, Request_FreeTexts   requests (o-sql)
 *   SqlScan                                                                               the scan (o-sql)
 *
 * The translator of the escape bodies and slot 17 are declared in o-sqlesc.h.
 *
 * An escape clause no rule translates, and one still open at the end of the text, refuse the whole statement
 * (RC_SYNTAX_ERROR with the record "unknown escape sequence ..."): a clause that vanished could take a WHERE
 * with it. Markers inside an escape body are counted and numbered only when the body's translation is
 * written, so that a marker whose text a translation drops (the argument of {fn curdate(?)}, say) is neither
 * counted nor numbered.
 *
 * Limits: escape clauses nest at most SQLSCAN_DEPTH_MAX deep, a statement holds at most 65535 markers, and
 * neither the client's text nor any translated text may pass SQLSCAN_TEXT_MAX bytes; a statement beyond
 * them is refused (RC_SYNTAX_ERROR for the first two, RC_BAD_LENGTH for the length), never cut or
 * overflowed. The scan recurses once per nesting level, so its stack use is bounded by the depth limit.
 *
 * Texts of a Request come from s_strdup and are released with free (Request_FreeTexts). */
#ifndef BRV_DRV_ORA8_O_SQL_H
#define BRV_DRV_ORA8_O_SQL_H

#include <cstddef>
#include <cstdint>

#include "records/errlist.h"
#include "records/records.h"
#include "util/mpl.h"

enum : uint32_t {
    SQLSCAN_DEPTH_MAX = 32,      /* entries of the scanner's escape-kind stack */
    SQLSCAN_TEXT_MAX = 4u << 20, /* longest statement text, before and after translation */
    SQLSCAN_PARAMS_MAX = 0xFFFF, /* "?" markers of one statement (the count is 16 bits) */
};

/* Scan flags, passed by pointer through one scan. */
enum : uint32_t {
    SQLSCAN_F_EMPTY_STRING = 0x8, /* the connection's empty-string switch: '' is sent as ' ' */
    SQLSCAN_F_JOIN_MERGE = 0x10,  /* set by SqlEscape_JoinWhere when it merged a following WHERE */
    SQLSCAN_F_ESC_QUOTE = 0x20,   /* with SQLSCAN_F_MODE_GIVEN: the escape-quote mode is on */
    SQLSCAN_F_MODE_GIVEN = 0x40,  /* the escape-quote mode is SQLSCAN_F_ESC_QUOTE, not the process's */
};

/* The settings of one scan, given by the caller instead of taken from a connection and the process. */
struct SqlScanSettings {
    uint32_t empty_string; /* 1: '' is sent as ' ' (the connection's empty-string switch) */
    uint32_t esc_quote;    /* 1: a backslash escapes a quote (the escape-quote mode) */
};

/* Full scan of text into req with the settings of conn (none: no empty-string mode). Frees nothing: req's
 * texts must be empty or already released. Returns 0, RC_SYNTAX_ERROR (a SELECT without FROM, nesting
 * beyond the limit, too many markers, an escape clause that cannot be translated or is not closed) or
 * RC_BAD_LENGTH (a text beyond SQLSCAN_TEXT_MAX). On failure the texts that were made stay in req for the
 * caller to free. The record of an escape that cannot be translated goes to errors (none: logged only). */
uint32_t RequestScan(Request *req, const char *text, const ConnRecord *conn, ErrorList *errors = nullptr);

/* RequestScan with the settings given: no connection and no process-wide setting is read, so that a test or
 * a fuzz target scans exactly as a connection with those settings would. */
uint32_t RequestScanWith(Request *req, const char *text, const SqlScanSettings *settings);

/* Leading white space skipped, the text stored as both text and translated text, then classified. */
uint32_t RequestNoScan(Request *req, const char *text);

/* Classifies the translated text: kind, select items, the "*" flag. 0, or RC_SYNTAX_ERROR for a SELECT
 * whose FROM cannot be found. */
uint32_t Request_Classify(Request *req, const char *text);

/* Appends text to out with every bare ROWID of a SELECT's select list made rowidtochar(ROWID). */
void Request_RowidRewrite(MplPool *out, const char *text);

/* Frees the two texts of req and empties them. */
void Request_FreeTexts(Request *req);

/* Appends the scanned form of text to out (the growing object). req (may be none) counts the markers and
 * takes the flags; *flags holds the scan flags. Returns 0, RC_SYNTAX_ERROR or RC_BAD_LENGTH; after a
 * failure what was appended is of no use. */
uint32_t SqlScan(MplPool *out, const char *text, Request *req, uint32_t *flags);

/* A quoted text (with Oracle's q'...' form) or an SQL comment at p: the position after it, or p itself when
 * none starts there. start is the beginning of the text. The scanner's own rule, for the driver's other
 * readers of statement texts. */
const char *SqlScan_SkipLiteral(const char *start, const char *p);
/* An SQL comment at p: the position after it, or p itself when none starts there. */
const char *SqlScan_SkipComment(const char *p);

/* While an escape body is translated its markers stand as SQLSCAN_MARK, and a SQLSCAN_MARK byte of the
 * client's own (inside a quoted text) as SQLSCAN_MARK SQLSCAN_MARK_OWN; the translation of the outermost
 * clause is written with the markers numbered and the own bytes restored. */
enum : char {
    SQLSCAN_MARK = '\x01',
    SQLSCAN_MARK_OWN = '\x02',
};

/* What one scan carries besides its text: where the record of an untranslatable escape goes (or none), the
 * marker count to continue, and whether it scans an escape body (markers left as SQLSCAN_MARK). */
struct SqlScanCtx {
    ErrorList *errors;
    uint16_t *count;
    uint32_t body;
};

/* SqlScan with an explicit context (the scanner's own recursion). */
uint32_t SqlScan_Ctx(MplPool *out, const char *text, Request *req, uint32_t *flags, const SqlScanCtx *ctx);

/* Appends the n bytes of a marked translation to out with each marker numbered after *count (req, may be
 * none, takes REQ_F_PARAMS) and each own SQLSCAN_MARK byte restored. 0, or RC_SYNTAX_ERROR past
 * SQLSCAN_PARAMS_MAX markers. */
uint32_t SqlScan_Number(MplPool *out, const char *text, size_t n, Request *req, uint16_t *count);

/* Logs "unknown escape sequence BODY" and, when errors is given, posts it there as a syntax-error record
 * (markers of body shown as "?"). */
void SqlScan_Unknown(ErrorList *errors, const char *body);

/* The escape-quote mode: 1 when HANDLE_ESC_QUOTE begins with Y or y, read at the first scan. The setter
 * replaces the value read (for tests). */
int SqlScan_EscapeQuoteMode();
void SqlScan_SetEscapeQuoteMode(int mode);

/* While one lives, the scans of its thread run with the escape-quote mode off: the text scanned is the
 * driver's own (a catalog query), whose quoted literals end where Oracle ends them, so a client's name that
 * ends in a backslash cannot move the scanner's idea of where a literal ends. */
class SqlScanOwnText {
public:
    SqlScanOwnText();
    ~SqlScanOwnText();
    SqlScanOwnText(const SqlScanOwnText &) = delete;
    SqlScanOwnText &operator=(const SqlScanOwnText &) = delete;
};

#endif
