/* scsql_ctx: the per-analysis context of the SQL scanner and parser: input, rebuilt text, error record,
 * token pool, and the guarded token call that turns a fatal scanner error into a failed parse.
 *
 * The token pool interns token texts with case kept: 'abc' and 'ABC' are two entries, so every literal and
 * quoted identifier keeps its own written form in the rendered statement. */
#include "scrs/sql/scsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/utalloc.h"

/* In the generated scanner. */
int scsql_p_ScannerNew(ScsqlCtx *ctx);
void scsql_p_ScannerFree(ScsqlCtx *ctx);
int scsql_p_Lex(SCSQL_STYPE *lval, ScsqlCtx *ctx);
ScsqlCtx *scsqlyyget_extra(void *scanner);

int scsql_open(ScsqlCtx *ctx, const char *text, size_t len)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->in_start = ctx->in_pos = text;
    ctx->in_end = text + len;
    if (!scsql_tokpool_create(ctx) || !scsql_p_ScannerNew(ctx)) {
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
    free(ctx->errpos);
    free(ctx->errmsg);
    ctx->errpos = ctx->errmsg = nullptr;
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
void scsql_text_append(ScsqlCtx *ctx, const char *text)
{
    size_t room = SCSQL_TEXT_SIZE - 1 - ctx->text_len;
    size_t n = strlen(text);
    if (n > room)
        n = room;
    memcpy(ctx->text + ctx->text_len, text, n);
    ctx->text_len += n;
    ctx->text[ctx->text_len] = 0;
}

static size_t scsql_p_Hash(const char *text)
{
    size_t h = 1469598103934665603ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++)
        h = (h ^ *p) * 1099511628211ull;
    return h;
}

int scsql_tokpool_create(ScsqlCtx *ctx)
{
    ctx->pool.bucket_count = 64;
    ctx->pool.count = 0;
    ctx->pool.buckets = static_cast<ScsqlTok **>(s_alloc(ctx->pool.bucket_count, sizeof(ScsqlTok *)));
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

const char *scsql_tokpool_intern(ScsqlCtx *ctx, const char *text)
{
    ScsqlTokPool *pool = &ctx->pool;
    if (pool->buckets == nullptr)
        return nullptr;
    size_t h = scsql_p_Hash(text);
    for (ScsqlTok *t = pool->buckets[h % pool->bucket_count]; t != nullptr; t = t->next)
        if (t->hash == h && strcmp(t->text, text) == 0)
            return t->text;
    if (pool->count >= pool->bucket_count)
        scsql_p_PoolRehash(pool);
    size_t n = strlen(text);
    auto *t = static_cast<ScsqlTok *>(s_alloc(sizeof(ScsqlTok) + n, 1));
    memcpy(t->text, text, n + 1);
    t->hash = h;
    t->next = pool->buckets[h % pool->bucket_count];
    pool->buckets[h % pool->bucket_count] = t;
    pool->count++;
    return t->text;
}

void scsql_tokpool_destroy(ScsqlCtx *ctx)
{
    ScsqlTokPool *pool = &ctx->pool;
    if (pool->buckets == nullptr)
        return;
    for (size_t i = 0; i < pool->bucket_count; i++) {
        for (ScsqlTok *t = pool->buckets[i], *next; t != nullptr; t = next) {
            next = t->next;
            free(t);
        }
    }
    free(pool->buckets);
    pool->buckets = nullptr;
    pool->bucket_count = pool->count = 0;
}
