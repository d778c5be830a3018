/* scsql_ctx: the per-analysis context of the SQL scanner and parser: input, rebuilt text, error record,
 * token pool, and the guarded token call that turns a fatal scanner error into a failed parse.
 *
 * The token pool interns token texts with case kept: 'abc' and 'ABC' are two entries, so every literal and
 * quoted identifier keeps its own written form in the rendered statement. */
#include "scrs/sql/scsql.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/utalloc.h"

/* In the generated scanner. */
int scsql_p_ScannerNew(ScsqlCtx *ctx);
void scsql_p_ScannerFree(ScsqlCtx *ctx);
int scsql_p_Lex(SCSQL_STYPE *lval, ScsqlCtx *ctx);
ScsqlCtx *scsqlyyget_extra(void *scanner);

/* The per-parse state: input, depth, rebuilt text, error record, root. */
static void scsql_p_ResetParse(ScsqlCtx *ctx, const char *text, size_t len)
{
    ctx->in_start = ctx->in_pos = text;
    ctx->in_end = text + len;
    ctx->depth = 0;
    ctx->text_len = 0;
    ctx->text[0] = 0;
    ctx->errpos = ctx->errmsg = nullptr;
    ctx->scan_failed = 0;
    ctx->root = nullptr;
    ctx->fatal_jump = nullptr;
}

/* A node arena sized for the statement: about a node of 64 bytes for every 3 bytes of text. */
static int scsql_p_ArenaNew(ScsqlCtx *ctx, size_t len)
{
    ctx->arena = pn_ArenaNew(len * 24);
    return ctx->arena != nullptr;
}

/* The parse's nodes keep their arena; the context gives it up. */
static void scsql_p_ArenaRelease(ScsqlCtx *ctx)
{
    pn_ArenaRelease(ctx->arena);
    ctx->arena = nullptr;
}

int scsql_open(ScsqlCtx *ctx, const char *text, size_t len)
{
    ctx->scanner = nullptr;
    ctx->scan_blocks = nullptr;
    ctx->pool = ScsqlTokPool{};
    ctx->arena = nullptr;
    scsql_p_ResetParse(ctx, text, len);
    if (!scsql_tokpool_create(ctx) || !scsql_p_ArenaNew(ctx, len) || !scsql_p_ScannerNew(ctx)) {
        scsql_close(ctx);
        return 0;
    }
    return 1;
}

void scsql_close(ScsqlCtx *ctx)
{
    scsql_p_ScannerFree(ctx);
    scsql_tokpool_destroy(ctx);
    pn_Free(&ctx->root, pn_StrFree);
    scsql_p_ArenaRelease(ctx);
    free(ctx->errpos);
    free(ctx->errmsg);
    ctx->errpos = ctx->errmsg = nullptr;
}

int scsql_begin(ScsqlCtx *ctx, const char *text, size_t len)
{
    if (ctx->scanner == nullptr)
        return scsql_open(ctx, text, len);
    scsql_p_ResetParse(ctx, text, len);
    if (!scsql_p_ArenaNew(ctx, len)) {
        scsql_close(ctx);
        return 0;
    }
    scsql_restart(ctx);
    return 1;
}

void scsql_end(ScsqlCtx *ctx)
{
    if (ctx->scan_failed) {
        scsql_close(ctx);
        return;
    }
    pn_Free(&ctx->root, pn_StrFree);
    scsql_p_ArenaRelease(ctx);
    free(ctx->errpos);
    free(ctx->errmsg);
    ctx->errpos = ctx->errmsg = nullptr;
    scsql_tokpool_empty(ctx);
}

void scsql_take(ScsqlCtx *ctx, ParseNode **root, char **errpos, char **errmsg)
{
    *root = ctx->root;
    *errpos = ctx->errpos;
    *errmsg = ctx->errmsg;
    ctx->root = nullptr;
    ctx->errpos = ctx->errmsg = nullptr;
}

size_t scsql_input(ScsqlCtx *ctx, char *buffer, size_t size)
{
    size_t left = static_cast<size_t>(ctx->in_end - ctx->in_pos);
    size_t n = size < left ? size : left;
    memcpy(buffer, ctx->in_pos, n);
    ctx->in_pos += n;
    return n;
}

/* Records an error with the rebuilt text as its position. Once the scanner has failed, its own error
 * stands: nothing the parser reports afterwards replaces it. */
void scsql_error(ScsqlCtx *ctx, const char *message)
{
    if (ctx->scan_failed)
        return;
    free(ctx->errpos);
    free(ctx->errmsg);
    ctx->errpos = static_cast<char *>(s_alloc(ctx->text_len + 2, 1));
    memcpy(ctx->errpos, ctx->text, ctx->text_len);
    ctx->errpos[ctx->text_len] = '^';
    ctx->errmsg = s_strdup(message);
}

void scsql_fatal(void *scanner, const char *message)
{
    ScsqlCtx *ctx = scsqlyyget_extra(scanner);
    log_printf(LOGL_ERROR, "scsql", __LINE__, "SQL scanner failure: %s", message);
    scsql_error(ctx, message);
    ctx->scan_failed = 1;
    /* Every scanner call runs inside scsql_lex, which set the jump; without one there is no way back into
     * a consistent scanner, and the process cannot go on scanning. */
    if (ctx->fatal_jump == nullptr)
        abort();
    longjmp(*ctx->fatal_jump, 1);
}

int scsql_lex(SCSQL_STYPE *lval, ScsqlCtx *ctx)
{
    if (ctx->scan_failed)
        return TK_SCSQL_error;
    jmp_buf jump;
    ctx->fatal_jump = &jump;
    if (setjmp(jump) != 0) {
        ctx->fatal_jump = nullptr;
        return TK_SCSQL_error;
    }
    int token = scsql_p_Lex(lval, ctx);
    ctx->fatal_jump = nullptr;
    return token;
}

void scsql_text_reset(ScsqlCtx *ctx)
{
    ctx->text_len = 0;
    ctx->text[0] = 0;
}

/* Appends what fits; the buffer always keeps its terminating NUL. */
void scsql_text_append_n(ScsqlCtx *ctx, const char *text, size_t n)
{
    size_t room = SCSQL_TEXT_SIZE - 1 - ctx->text_len;
    if (n > room)
        n = room;
    memcpy(ctx->text + ctx->text_len, text, n);
    ctx->text_len += n;
    ctx->text[ctx->text_len] = 0;
}

void scsql_text_append(ScsqlCtx *ctx, const char *text)
{
    scsql_text_append_n(ctx, text, strlen(text));
}

static size_t scsql_p_Hash(const char *text, size_t n)
{
    size_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return h;
}

enum { SCSQL_POOL_BUCKETS = 64, SCSQL_POOL_BLOCK = 4096 };

int scsql_tokpool_create(ScsqlCtx *ctx)
{
    ctx->pool.bucket_count = SCSQL_POOL_BUCKETS;
    ctx->pool.count = 0;
    ctx->pool.buckets = static_cast<ScsqlTok **>(s_alloc(ctx->pool.bucket_count, sizeof(ScsqlTok *)));
    ctx->pool.blocks = nullptr;
    return 1;
}

static void scsql_p_PoolRehash(ScsqlTokPool *pool)
{
    size_t count = pool->bucket_count * 2;
    auto **buckets = static_cast<ScsqlTok **>(s_alloc(count, sizeof(ScsqlTok *)));
    for (size_t i = 0; i < pool->bucket_count; i++) {
        for (ScsqlTok *t = pool->buckets[i], *next; t != nullptr; t = next) {
            next = t->next;
            t->next = buckets[t->hash % count];
            buckets[t->hash % count] = t;
        }
    }
    free(pool->buckets);
    pool->buckets = buckets;
    pool->bucket_count = count;
}

/* bytes (a multiple of 8) from the pool's blocks; a new block when the current one has no room. */
static void *scsql_p_PoolTake(ScsqlTokPool *pool, size_t bytes)
{
    ScsqlTokBlock *b = pool->blocks;
    if (b == nullptr || b->size - b->used < bytes) {
        size_t size = bytes > size_t{SCSQL_POOL_BLOCK} ? bytes : size_t{SCSQL_POOL_BLOCK};
        auto *nb = static_cast<ScsqlTokBlock *>(s_alloc(1, offsetof(ScsqlTokBlock, data) + size));
        nb->size = size;
        nb->used = 0;
        nb->next = b;
        pool->blocks = b = nb;
    }
    void *p = b->data + b->used;
    b->used += bytes;
    return p;
}

const char *scsql_tokpool_intern_n(ScsqlCtx *ctx, const char *text, size_t n)
{
    ScsqlTokPool *pool = &ctx->pool;
    if (pool->buckets == nullptr)
        return nullptr;
    size_t h = scsql_p_Hash(text, n);
    for (ScsqlTok *t = pool->buckets[h % pool->bucket_count]; t != nullptr; t = t->next)
        if (t->hash == h && memcmp(t->text, text, n) == 0 && t->text[n] == 0)
            return t->text;
    if (pool->count >= pool->bucket_count)
        scsql_p_PoolRehash(pool);
    size_t bytes = (offsetof(ScsqlTok, text) + n + 1 + 7) & ~size_t{7};
    auto *t = static_cast<ScsqlTok *>(scsql_p_PoolTake(pool, bytes));
    memcpy(t->text, text, n);
    t->text[n] = 0;
    t->hash = h;
    t->next = pool->buckets[h % pool->bucket_count];
    pool->buckets[h % pool->bucket_count] = t;
    pool->count++;
    return t->text;
}

const char *scsql_tokpool_intern(ScsqlCtx *ctx, const char *text)
{
    return scsql_tokpool_intern_n(ctx, text, strlen(text));
}

void scsql_tokpool_empty(ScsqlCtx *ctx)
{
    ScsqlTokPool *pool = &ctx->pool;
    if (pool->buckets == nullptr)
        return;
    /* the first block and a small bucket array stay; what a long statement added goes */
    ScsqlTokBlock *keep = pool->blocks;
    while (keep != nullptr && keep->next != nullptr) {
        ScsqlTokBlock *b = keep;
        keep = keep->next;
        free(b);
    }
    if (keep != nullptr && keep->size != SCSQL_POOL_BLOCK) {
        free(keep);
        keep = nullptr;
    }
    if (keep != nullptr)
        keep->used = 0;
    pool->blocks = keep;
    if (pool->bucket_count != SCSQL_POOL_BUCKETS) {
        free(pool->buckets);
        pool->bucket_count = SCSQL_POOL_BUCKETS;
        pool->buckets = static_cast<ScsqlTok **>(s_alloc(pool->bucket_count, sizeof(ScsqlTok *)));
    } else if (pool->count != 0) {
        memset(pool->buckets, 0, pool->bucket_count * sizeof(ScsqlTok *));
    }
    pool->count = 0;
}

void scsql_tokpool_destroy(ScsqlCtx *ctx)
{
    ScsqlTokPool *pool = &ctx->pool;
    for (ScsqlTokBlock *b = pool->blocks, *next; b != nullptr; b = next) {
        next = b->next;
        free(b);
    }
    free(pool->buckets);
    *pool = ScsqlTokPool{};
}
