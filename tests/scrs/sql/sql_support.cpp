/* Helpers shared by the SQL analyser tests. */
#include "sql_support.h"

#include <cstdlib>
#include <memory>

#include "scrs/sql/scsql.h"
#include "util/utalloc.h"

// Turns scanner output and parameter analysis records into plain strings that tests can compare.
// ScanAll drives the scanner over a text, names each token through TokenName, appends the value
// where HasValue allows it, and copies the final state out before the context is released. Probes
// separately flattens the probe list of an analysis record.
const char *TokenName(int token)
{
    // Indexed by token code minus TK_IDENT, so the order must follow the token codes without gaps
    // up to TK_CALL_OPEN.
    static const char *const names[] = {
        "IDENT", "STRING", "INT", "DECIMAL", "FLOAT", "COMPARISON", "SET_FUNCTION", "ESCAPE_CLAUSE",
        "DATE_LIT", "TIME_LIT", "TIMESTAMP_LIT", "HEX_LIT", "OUTER_COMPARISON", "CONCAT", "OR", "AND", "NOT",
        "UNUSED", "ALL", "ANY", "AS", "ASC", "BETWEEN", "BY", "CURRENT", "DELETE", "DESC", "DISTINCT", "EXISTS",
        "FN", "FROM", "FULL", "GROUP", "HAVING", "IN", "INNER", "IS", "INSERT", "INTO", "JOIN", "LEFT", "LIKE",
        "NULL", "OF", "OJ", "ON", "OUTER", "ORDER", "OTHER_STATEMENT", "PARAM", "PERCENT", "RIGHT", "SELECT",
        "SET", "UNION", "UPDATE", "USER", "VALUES", "WHERE", "WITH", "TIES", "TOP", "CASE", "ELSE", "END",
        "THEN", "WHEN", "VENDOR_OPEN", "VENDOR_CLOSE", "LBRACE", "RBRACE", "CALL_OPEN",
    };
    if (token >= TK_IDENT && token <= TK_CALL_OPEN)
        return names[token - TK_IDENT];
    if (token == TK_SCSQL_error)
        return "ERROR";
    return "?";
}

static bool HasValue(int token)
{
    // Relies on the value-carrying tokens being numbered contiguously; these are the first 13
    // entries of the name table.
    return token >= TK_IDENT && token <= TK_OUTER_COMPARISON;
}

ScanResult ScanAll(const std::string &text)
{
    ScanResult r;
    auto *ctx = static_cast<ScsqlCtx *>(s_alloc(1, sizeof(ScsqlCtx)));
    if (!scsql_open(ctx, text.data(), text.size())) {
        free(ctx);
        r.errmsg = "(open failed)";
        return r;
    }
    // The bound ends the loop even if the scanner never returns 0 or an error.
    for (int guard = 0; guard < 100000; guard++) {
        SCSQL_STYPE value{};
        int token = scsql_lex(&value, ctx);
        if (token == 0)
            break;
        if (!r.tokens.empty())
            r.tokens += ' ';
        // Codes below 256 are the character itself: 44 appends ",".
        if (token < 256) {
            r.tokens += static_cast<char>(token);
        } else {
            r.tokens += TokenName(token);
            if (HasValue(token))
                r.tokens += std::string(":") + (value.text != nullptr ? value.text : "(null)");
        }
        // Recorded for the error token too, but not for the end; a condition above 9 would not
        // give a digit.
        r.conditions += static_cast<char>('0' + scsql_start_condition(ctx));
        if (token == TK_SCSQL_error)
            break;
    }
    // Copied while the context is still open, so the result does not depend on its memory.
    r.rebuilt.assign(ctx->text, ctx->text_len);
    if (ctx->errmsg != nullptr)
        r.errmsg = ctx->errmsg;
    if (ctx->errpos != nullptr)
        r.errpos = ctx->errpos;
    scsql_close(ctx);
    free(ctx);
    return r;
}

std::string ParamAnalysis::Probes() const
{
    std::string out;
    // No probes give an empty string; "x" and "y" give "x | y".
    for (int32_t i = 0; i < a.probe_count; i++) {
        if (i > 0)
            out += " | ";
        out += a.probes[i];
    }
    return out;
}
