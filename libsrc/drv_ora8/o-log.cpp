/* o-log: masking of secrets in the statement texts the driver logs (o-log.h). */
#include "drv_ora8/o-log.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "drv_ora8/o-sql.h"

namespace {

struct Token {
    size_t from, to; /* bytes of the token in the text */
    bool word;       /* an unquoted word */
};

/* Splits text into words, quoted texts and single punctuation characters; comments and white space are
 * skipped. Quoted texts and comments end where the statement scanner ends them (a quote without its end
 * runs to the end of the text). */
std::vector<Token> tokenize(const char *s)
{
    std::vector<Token> out;
    size_t n = strlen(s), i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (isspace(c)) {
            i++;
            continue;
        }
        size_t after = (size_t)(SqlScan_SkipLiteral(s, s + i) - s);
        if (after != i) {
            if (c == '\'' || c == '"' || c == 'q' || c == 'Q')
                out.push_back({i, after, false}); /* a quoted text; a comment is left out */
            i = after;
        } else if (isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 128) {
            size_t j = i;
            while (j < n && (isalnum((unsigned char)s[j]) || s[j] == '_' || s[j] == '$' || s[j] == '#' ||
                             (unsigned char)s[j] >= 128))
                j++;
            out.push_back({i, j, true});
            i = j;
        } else {
            out.push_back({i, i + 1, false});
            i++;
        }
    }
    return out;
}

bool is_word(const char *s, const Token &t, const char *w)
{
    size_t n = strlen(w);
    return t.word && t.to - t.from == n && strncasecmp(s + t.from, w, n) == 0;
}

} // namespace

std::string ORA_MaskSecrets(const char *sql, size_t limit)
{
    if (!sql)
        return std::string();
    std::vector<Token> toks = tokenize(sql);
    std::vector<bool> secret(toks.size(), false);
    for (size_t k = 0; k < toks.size(); k++) {
        /* IDENTIFIED BY secret, and ALTER USER's REPLACE old secret */
        if (is_word(sql, toks[k], "IDENTIFIED") && k + 2 < toks.size() && is_word(sql, toks[k + 1], "BY"))
            secret[k + 2] = true;
        if (is_word(sql, toks[k], "REPLACE") && k + 1 < toks.size() && k >= 2 && secret[k - 1])
            secret[k + 1] = true;
        /* CONNECT [TO] user/secret */
        if (is_word(sql, toks[k], "CONNECT")) {
            size_t u = k + 1;
            if (u < toks.size() && is_word(sql, toks[u], "TO"))
                u++;
            if (u + 2 < toks.size() && sql[toks[u + 1].from] == '/' && toks[u + 1].to - toks[u + 1].from == 1)
                secret[u + 2] = true;
        }
    }
    std::string out;
    size_t at = 0;
    for (size_t k = 0; k < toks.size(); k++) {
        if (!secret[k])
            continue;
        out.append(sql + at, toks[k].from - at);
        out += "********";
        at = toks[k].to;
    }
    out.append(sql + at);
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

