/* scsql: the SQL scanner and parser of the analyser, and the per-analysis context they share.
 *
 * The scanner (scsql_lex.l, generated with flex) and the parser (scsql_gram.y, generated with bison) are
 * reentrant: everything one analysis needs lives in its ScsqlCtx, so analyses on different threads do not
 * share state. The analyser still takes its parser mutex around each parse (scr.cpp).
 *
 * One parse:  scsql_open (text) -> scsql_parse (pulls tokens through scsql_lex) -> take root and error
 * texts -> scsql_close. A context that serves parse after parse (the analyser keeps one under its parser
 * mutex) goes scsql_begin -> scsql_parse -> scsql_take -> scsql_end instead and keeps its scanner, its
 * buffers and its pool's storage from one parse to the next. Tokens that carry a value point at a text
 * interned in the context's token pool; the pool is emptied when the parse ends, so nothing may keep a
 * token value beyond the parse.
 *
 * Failure inside the scanner (an unterminated string, the scanner's own internal errors, its buffers running
 * out of memory) fails the analysis: the error is recorded, the scanner hands the parser its error token, and
 * the parse ends with result 1. It never ends the process. */
#ifndef BRV_SCRS_SQL_SCSQL_H
#define BRV_SCRS_SQL_SCSQL_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "scrs/sql/ptree.h"

/* Start conditions of the scanner. */
enum {
    SC_FIRST_WORD = 0,   /* until the first word or brace of a statement */
    SC_ESCAPE = 1,       /* inside braces or a vendor clause */
    SC_BODY = 2,         /* the rest of a SELECT, UPDATE, DELETE or INSERT */
    SC_OTHER = 3,        /* after a first word that is none of the four verbs */
    SC_CALL = 4,         /* after a statement's opening brace */
};

enum { SCSQL_TEXT_SIZE = 20000 };

/* The token pool: the interned token texts of one parse, compared with case. Entries are cut from blocks
 * of the pool's own; emptying the pool keeps its first block and its buckets for the next parse. */
struct ScsqlTok {
    ScsqlTok *next;      /* next entry of the same bucket */
    size_t hash;
    char text[1];        /* NUL-terminated, allocated with the entry */
};

struct ScsqlTokBlock {
    ScsqlTokBlock *next;   /* the block filled before this one */
    size_t used;           /* bytes of data handed out */
    size_t size;           /* bytes of data */
    alignas(8) char data[1];
};

struct ScsqlTokPool {
    ScsqlTok **buckets;
    size_t bucket_count;
    size_t count;
    ScsqlTokBlock *blocks;   /* the block being filled, then the earlier ones */
};

/* Header of a block the scanner allocated (see scsql_lex.l). */
struct alignas(16) ScsqlBlock {
    ScsqlBlock *prev;
    ScsqlBlock *next;
};

struct ScsqlCtx {
    void *scanner;                    /* the flex scanner state */
    ScsqlBlock *scan_blocks;          /* every block the scanner holds */
    const char *in_start;             /* the statement text: start, read position and end */
    const char *in_pos;
    const char *in_end;
    int depth;                        /* open braces and vendor clauses */
    char text[SCSQL_TEXT_SIZE];       /* the rebuilt text since the last verb, cut to fit */
    size_t text_len;
    char *errpos;                     /* owned: rebuilt text followed by "^", null when no error */
    char *errmsg;                     /* owned: the error message, null when no error */
    int scan_failed;                  /* the scanner failed; its error stands */
    ScsqlTokPool pool;
    ParseNode *root;                  /* the last outermost node built */
    PnArena *arena;                   /* where the parse's nodes are cut from; given up when the parse ends */
    jmp_buf *fatal_jump;              /* where a fatal scanner error returns to, inside scsql_lex */
};

/* Prepares ctx for one parse of text[0..len): fresh scanner, empty pool, start condition SC_FIRST_WORD,
 * depth 0, empty rebuilt text, no root and no error. 0 when the scanner cannot be made (ctx is then closed). */
int scsql_open(ScsqlCtx *ctx, const char *text, size_t len);
/* Releases the scanner and the pool; frees the root and error texts that the caller has not taken. */
void scsql_close(ScsqlCtx *ctx);

/* scsql_open for a context that is either all zero or was ended by scsql_end: a scanner kept from the last
 * parse is restarted on the new text (scsql_restart) instead of being made again. 0 as scsql_open. */
int scsql_begin(ScsqlCtx *ctx, const char *text, size_t len);
/* Ends a parse begun by scsql_begin and keeps the context for the next: frees the root and error texts
 * that the caller has not taken and empties the pool. After a scanner failure the scanner's state cannot
 * be trusted, so it is released and the next scsql_begin makes a new one. */
void scsql_end(ScsqlCtx *ctx);
/* Discards the scanner's buffered input and sets its start condition to SC_FIRST_WORD. */
void scsql_restart(ScsqlCtx *ctx);

/* Moves root and error texts out of the context (each may be null). */
void scsql_take(ScsqlCtx *ctx, ParseNode **root, char **errpos, char **errmsg);

size_t scsql_input(ScsqlCtx *ctx, char *buffer, size_t size);
void scsql_error(ScsqlCtx *ctx, const char *message);
/* A failure of the scanner itself: records it and returns to the token call in progress. */
[[noreturn]] void scsql_fatal(void *scanner, const char *message);
void scsql_begin_initial(ScsqlCtx *ctx);
int scsql_start_condition(ScsqlCtx *ctx);
void scsql_text_reset(ScsqlCtx *ctx);
void scsql_text_append(ScsqlCtx *ctx, const char *text);
void scsql_text_append_n(ScsqlCtx *ctx, const char *text, size_t n);

int scsql_tokpool_create(ScsqlCtx *ctx);
/* n: strlen(text), when the caller knows it. */
const char *scsql_tokpool_intern(ScsqlCtx *ctx, const char *text);
const char *scsql_tokpool_intern_n(ScsqlCtx *ctx, const char *text, size_t n);
/* Forgets every entry; the storage stays for the next parse. */
void scsql_tokpool_empty(ScsqlCtx *ctx);
void scsql_tokpool_destroy(ScsqlCtx *ctx);

/* Test seam: the next n allocations of the scanner's own buffers fail. */
void scsql_test_fail_scanner_allocs(int n);

#include "scsql_gram.h"

/* The next token; a value token's text in lval->text. Called by the parser. */
int scsql_lex(SCSQL_STYPE *lval, ScsqlCtx *ctx);

#endif
