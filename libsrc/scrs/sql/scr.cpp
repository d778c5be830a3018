/* scr: statement analysis: the parse of a client statement, the statement flags and the FROM tables.
 * The readers and rewrites of the select list and ORDER BY are in scr_rewrite.cpp. */
#include "scrs/sql/scr.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "scrs/sql/scsql.h"
#include "util/utalloc.h"

/* Serialises every parse of the analyser; never held while rendering. */
static std::mutex scr_parser_mutex;
/* The scanner and parser context of every parse, kept between parses (its scanner, buffers and token pool
 * storage are made once); guarded by scr_parser_mutex. */
static ScsqlCtx scr_parser_ctx;

void SCR_AnalysisInit(SCR_ANALYSIS *analysis)
{
    analysis->sql = nullptr;
    analysis->errpos = nullptr;
    analysis->errmsg = nullptr;
    analysis->root = nullptr;
    analysis->kind = -1;
    analysis->flags = 0;
}

void SCR_AnalysisReset(SCR_ANALYSIS *analysis)
{
    free(analysis->sql);
    free(analysis->errpos);
    free(analysis->errmsg);
    analysis->sql = analysis->errpos = analysis->errmsg = nullptr;
    pn_Free(&analysis->root, pn_StrFree);
    analysis->kind = -1;
    analysis->flags = 0;
}

static bool scr_p_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint32_t scr_p_Parse(const char *statement, char **sql, char **errpos, char **errmsg, ParseNode **root,
                     int32_t *kind)
{
    *kind = 0;
    if (statement == nullptr)
        return SCR_ERR_GENERAL;
    while (scr_p_IsSpace(*statement))
        statement++;
    *sql = s_strdup(statement);
    *kind = 0;
    int parsed;
    {
        std::lock_guard<std::mutex> guard(scr_parser_mutex);
        ScsqlCtx *ctx = &scr_parser_ctx;
        if (!scsql_begin(ctx, *sql, strlen(*sql)))
            return SCR_ERR_MEMORY;
        parsed = scsql_parse(ctx);
        scsql_take(ctx, root, errpos, errmsg);
        scsql_end(ctx);
    }
    if (parsed != 0 || *root == nullptr)
        return SCR_ERR_SYNTAX;
    /* A tree that cannot be rendered is not analysed: its texts would not be the statement. */
    if (!pn_Render(*root))
        return SCR_ERR_GENERAL;
    *kind = static_cast<int32_t>((*root)->kind);
    return SCR_OK;
}

/* The statement parts that the flag operations start from, each found as scr_p_StatementParts finds it
 * (null when missing), so that one analysis looks for them once. */
struct ScrParts {
    ParseNode *stmt;
    ParseNode *query;
    ParseNode *table_expr;
};

static void scr_p_PartsFind(SCR_ANALYSIS *analysis, ScrParts *parts);
static void scr_p_FlagOrderByIn(SCR_ANALYSIS *analysis, ParseNode *stmt, ParseNode **order_by_opt, uint32_t *rc);
static uint32_t scr_p_FlagClauseIn(SCR_ANALYSIS *analysis, ParseNode *table_expr, uint32_t kind, uint16_t flag);
static uint32_t scr_p_FlagJoinIn(SCR_ANALYSIS *analysis, ParseNode *table_expr);
static void scr_p_FlagAggregateIn(SCR_ANALYSIS *analysis, ParseNode *query);
static void scr_p_FlagOuterJoinIn(SCR_ANALYSIS *analysis);

/* Sets the flags of a SELECT in their order (ORDER BY, GROUP BY, UNION, join, aggregate, outer join), the
 * first failure ending the run. The statement's parts are looked up once for all of them. */
static uint32_t scr_p_FlagAll(SCR_ANALYSIS *analysis)
{
    ScrParts parts;
    scr_p_PartsFind(analysis, &parts);
    uint32_t rc = SCR_OK;
    if (parts.stmt == nullptr)
        return SCR_ERR_GENERAL;
    scr_p_FlagOrderByIn(analysis, parts.stmt, nullptr, &rc);
    if (rc != SCR_OK)
        return rc;
    if (parts.query == nullptr || parts.table_expr == nullptr)
        return SCR_ERR_GENERAL;
    if ((rc = scr_p_FlagClauseIn(analysis, parts.table_expr, NK_GROUP_BY, SCR_F_GROUP_BY)) != SCR_OK ||
        (rc = scr_p_FlagClauseIn(analysis, parts.table_expr, NK_UNION_OPT, SCR_F_UNION)) != SCR_OK ||
        (rc = scr_p_FlagJoinIn(analysis, parts.table_expr)) != SCR_OK)
        return rc;
    scr_p_FlagAggregateIn(analysis, parts.query);
    scr_p_FlagOuterJoinIn(analysis);
    return SCR_OK;
}

uint32_t SCR_AnalyseSQL(SCR_ANALYSIS *analysis, const char *statement, uint32_t skip_checks,
                        uint32_t with_qualifier)
{
    (void)with_qualifier;   /* the join flag counts table references; their qualifiers do not matter */
    SCR_AnalysisReset(analysis);
    uint32_t rc = scr_p_Parse(statement, &analysis->sql, &analysis->errpos, &analysis->errmsg, &analysis->root,
                              &analysis->kind);
    if (rc != SCR_OK)
        return rc;
    if (skip_checks != 0 || analysis->kind != NK_SELECT_STATEMENT)
        return SCR_OK;
    return scr_p_FlagAll(analysis);
}

uint32_t scr_p_CollectKind(uint32_t kind, ParseNode *node, ItemList *nodes)
{
    if (node == nullptr)
        return 0;
    pn_Walk(node->first_child, pn_p_CollectKind, kind, nodes);
    return 1;
}

ParseNode *scr_p_FindKind(uint32_t kind, ParseNode **node)
{
    ParseNode *found = nullptr;
    pn_Walk(*node, pn_p_FindKind, kind, &found);
    *node = found;
    return found;
}

/* The first node of the kind met walking from node (node itself included). */
static ParseNode *scr_p_Find(ParseNode *node, uint32_t kind)
{
    return scr_p_FindKind(kind, &node);
}

/* The statement node, its query block and its table expression, as far as asked. */
static uint32_t scr_p_StatementParts(SCR_ANALYSIS *analysis, ParseNode **stmt, ParseNode **query,
                                     ParseNode **table_expr)
{
    ParseNode *s = scr_p_Find(analysis->root, NK_SELECT_STATEMENT);
    if (s == nullptr)
        return SCR_ERR_GENERAL;
    *stmt = s;
    if (query == nullptr)
        return SCR_OK;
    ParseNode *q = scr_p_Find(s, NK_QUERY_SPEC);
    if (q == nullptr)
        return SCR_ERR_GENERAL;
    *query = q;
    if (table_expr == nullptr)
        return SCR_OK;
    ParseNode *t = scr_p_Find(q, NK_TABLE_EXPR);
    if (t == nullptr)
        return SCR_ERR_GENERAL;
    *table_expr = t;
    return SCR_OK;
}

static void scr_p_PartsFind(SCR_ANALYSIS *analysis, ScrParts *parts)
{
    parts->stmt = scr_p_Find(analysis->root, NK_SELECT_STATEMENT);
    parts->query = parts->stmt != nullptr ? scr_p_Find(parts->stmt, NK_QUERY_SPEC) : nullptr;
    parts->table_expr = parts->query != nullptr ? scr_p_Find(parts->query, NK_TABLE_EXPR) : nullptr;
}

static void scr_p_SetFlag(SCR_ANALYSIS *analysis, uint16_t flag, bool on)
{
    if (on)
        analysis->flags |= flag;
    else
        analysis->flags &= static_cast<uint16_t>(~flag);
}

static void scr_p_FlagOrderByIn(SCR_ANALYSIS *analysis, ParseNode *stmt, ParseNode **order_by_opt, uint32_t *rc)
{
    ParseNode *n = scr_p_Find(stmt, NK_ORDER_BY_OPT);
    if (n == nullptr) {
        *rc = SCR_ERR_GENERAL;
        return;
    }
    scr_p_SetFlag(analysis, SCR_F_ORDER_BY, n->tmpl != nullptr);
    if (order_by_opt != nullptr)
        *order_by_opt = n;
    *rc = SCR_OK;
}

uint32_t scr_p_FlagOrderBy(SCR_ANALYSIS *analysis, ParseNode **order_by_opt)
{
    ParseNode *stmt;
    if (scr_p_StatementParts(analysis, &stmt, nullptr, nullptr) != SCR_OK)
        return SCR_ERR_GENERAL;
    uint32_t rc;
    scr_p_FlagOrderByIn(analysis, stmt, order_by_opt, &rc);
    return rc;
}

/* Sets or clears flag by whether the first node of kind below the table expression has a template. */
static uint32_t scr_p_FlagClauseIn(SCR_ANALYSIS *analysis, ParseNode *table_expr, uint32_t kind, uint16_t flag)
{
    ParseNode *n = scr_p_Find(table_expr, kind);
    if (n == nullptr)
        return SCR_ERR_GENERAL;
    scr_p_SetFlag(analysis, flag, n->tmpl != nullptr);
    return SCR_OK;
}

/* Counts the table references that SCR_TablesGet would list before its first failure, and answers that
 * failure (15: a FROM list without a table reference, a reference without a table name), without writing
 * the records. */
static uint32_t scr_p_TablesCount(ParseNode *table_expr, uint32_t *count)
{
    *count = 0;
    ParseNode *from = scr_p_Find(table_expr, NK_TABLE_LIST);
    if (from == nullptr)
        return SCR_OK;
    ItemList *refs = list_New(sizeof(ParseNode *));
    if (refs == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_TABLE_REF, from, refs);
    uint32_t rc = refs->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    for (uint32_t i = 0; rc == SCR_OK && i < refs->count; i++) {
        ParseNode *name = scr_p_Find(*static_cast<ParseNode **>(list_Item(refs, i)), NK_TABLE_NAME);
        if (name == nullptr || name->text == nullptr)
            rc = SCR_ERR_GENERAL;
        else
            ++*count;
    }
    list_Free(&refs, nullptr);
    return rc;
}

static uint32_t scr_p_FlagJoinIn(SCR_ANALYSIS *analysis, ParseNode *table_expr)
{
    uint32_t count;
    uint32_t rc = scr_p_TablesCount(table_expr, &count);
    scr_p_SetFlag(analysis, SCR_F_JOIN, count >= 2);
    return rc;
}

static void scr_p_FlagAggregateIn(SCR_ANALYSIS *analysis, ParseNode *query)
{
    scr_p_SetFlag(analysis, SCR_F_AGGREGATE, scr_p_Find(query, NK_SET_FUNCTION) != nullptr);
}

static void scr_p_FlagOuterJoinIn(SCR_ANALYSIS *analysis)
{
    scr_p_SetFlag(analysis, SCR_F_OUTER_JOIN, scr_p_Find(analysis->root, NK_OUTER_JOIN_MARK) != nullptr);
}

uint32_t SCR_TablesGet(SCR_ANALYSIS *analysis, ItemList *tables, uint32_t with_qualifier)
{
    ParseNode *stmt, *query, *table_expr;
    if (scr_p_StatementParts(analysis, &stmt, &query, &table_expr) != SCR_OK)
        return SCR_ERR_GENERAL;
    ParseNode *from = scr_p_Find(table_expr, NK_TABLE_LIST);
    if (from == nullptr)
        return SCR_OK;
    ItemList *refs = list_New(sizeof(ParseNode *));
    if (refs == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_TABLE_REF, from, refs);
    uint32_t rc = refs->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    for (uint32_t i = 0; rc == SCR_OK && i < refs->count; i++)
        rc = scr_p_TableRefAdd(refs, i, tables, with_qualifier);
    list_Free(&refs, nullptr);
    return rc;
}

void scr_p_TableRefFree(void *reference)
{
    auto *ref = static_cast<SCR_TABLEREF *>(reference);
    free(ref->qualifier);
    free(ref->owner);
    free(ref->name);
    free(ref->alias);
    ref->qualifier = ref->owner = ref->name = ref->alias = nullptr;
}

static char *scr_p_Copy(const char *text, size_t n)
{
    auto *copy = static_cast<char *>(s_alloc(n + 1, 1));
    memcpy(copy, text, n);
    return copy;
}

uint32_t scr_p_TableRefAdd(ItemList *nodes, uint32_t index, ItemList *tables, uint32_t with_qualifier)
{
    if (nodes == nullptr || index >= nodes->count || tables == nullptr)
        return SCR_ERR_GENERAL;
    ParseNode *ref = *static_cast<ParseNode **>(list_Item(nodes, index));
    ParseNode *alias = scr_p_Find(ref, NK_TABLE_ALIAS);
    ParseNode *name = scr_p_Find(ref, NK_TABLE_NAME);
    if (name == nullptr || name->text == nullptr)
        return SCR_ERR_GENERAL;
    const char *text = pn_Text(name);
    size_t len = strlen(text);
    SCR_TABLEREF out{};
    const char *at = strchr(text, '@');
    const char *last_dot = strrchr(text, '.');
    if (at != nullptr) {
        /* name or owner.name, then the link, which is dropped */
        size_t cut = static_cast<size_t>(at - text);
        const char *dot = static_cast<const char *>(memchr(text, '.', cut));
        if (dot != nullptr) {
            out.owner = scr_p_Copy(text, static_cast<size_t>(dot - text));
            out.name = scr_p_Copy(dot + 1, static_cast<size_t>(at - dot - 1));
        } else {
            out.name = scr_p_Copy(text, cut);
        }
    } else if (last_dot != nullptr) {
        out.name = s_strdup(last_dot + 1);
        size_t before = static_cast<size_t>(last_dot - text);
        const char *dot = static_cast<const char *>(memchr(text, '.', before));
        const char *colon = static_cast<const char *>(memchr(text, ':', before));
        const char *split = dot != nullptr ? dot : colon;
        if (split != nullptr) {
            out.qualifier = scr_p_Copy(text, static_cast<size_t>(split - text));
            out.owner = scr_p_Copy(split + 1, static_cast<size_t>(last_dot - split - 1));
        } else {
            out.owner = scr_p_Copy(text, before);
        }
    } else if (const char *colon = strchr(text, ':'); colon != nullptr) {
        out.qualifier = scr_p_Copy(text, static_cast<size_t>(colon - text));
        out.name = scr_p_Copy(colon + 1, len - static_cast<size_t>(colon - text) - 1);
    } else {
        out.name = s_strdup(text);
    }
    if (with_qualifier == 0) {
        free(out.qualifier);
        out.qualifier = nullptr;
    }
    if (out.qualifier == nullptr)
        out.qualifier = s_strdup("");
    if (out.owner == nullptr)
        out.owner = s_strdup("");
    out.alias = s_strdup(pn_Text(alias));
    if (!list_Append(tables, &out)) {
        scr_p_TableRefFree(&out);
        return SCR_ERR_MEMORY;
    }
    return SCR_OK;
}
