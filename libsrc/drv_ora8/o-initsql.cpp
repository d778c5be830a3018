/* o-initsql: the initial SQL file and the masking of secrets in logged statement texts. */
#include "drv_ora8/o-initsql.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/o-sql.h"
#include "util/log.h"
#include "util/utpath.h"

namespace {

struct Token {
    size_t from, to; /* bytes of the token in the text */
    bool word;       /* an unquoted word */
};

/* Splits text into words, quoted texts and single punctuation characters; comments and white space are
 * skipped. A quote without its end runs to the end of the text. */
std::vector<Token> tokenize(const char *s)
{
    std::vector<Token> out;
    size_t n = strlen(s), i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (isspace(c)) {
            i++;
        } else if (c == '-' && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                i++;
        } else if (c == '/' && s[i + 1] == '*') {
            const char *e = strstr(s + i + 2, "*/");
            i = e ? (size_t)(e - s) + 2 : n;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n) {
                if (s[j] == (char)c) {
                    if (c == '\'' && s[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                j++;
            }
            size_t end = j < n ? j + 1 : n;
            out.push_back({i, end, false});
            i = end;
        } else if (isalnum(c) || c == '_' || c == '$' || c == '#') {
            size_t j = i;
            while (j < n && (isalnum((unsigned char)s[j]) || s[j] == '_' || s[j] == '$' || s[j] == '#'))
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

int32_t ORA_RunInitSql(DB_Conn *conn, const char *file)
{
    char path[PATH_EXT_ROOM * 4];
    if (!file || path_set_ext(path, sizeof path, file, "sql", PATH_EXT_DEFAULT) != 0) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "unable to read from initial SQL file %s (%m)",
                   file ? file : "");
        return -1;
    }
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "unable to read from initial SQL file %s (%m)", path);
        return -1;
    }
    int32_t result = -1;
    char *buf = nullptr;
    Request req{};
    struct stat sb;
    if (fstat(fileno(fp), &sb) != 0 || sb.st_size < 0 || (uint64_t)sb.st_size >= SQLSCAN_TEXT_MAX) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "stat failed on %s (%m)", path);
    } else if (!(buf = static_cast<char *>(calloc((size_t)sb.st_size + 1, 1))) ||
               fread(buf, 1, (size_t)sb.st_size, fp) != (size_t)sb.st_size) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "read error on %s (%m)", path);
    } else if (RequestScan(&req, buf, conn->conn) != RC_OK || !req.translated) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "preparation of %s failed", path);
    } else if (DB_Conn_ExecSQL(conn, req.translated) != RC_OK) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "execution of %s failed", path);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "failing SQL: %s",
                   ORA_MaskSecrets(req.translated).c_str());
    } else {
        result = 0;
    }
    Request_FreeTexts(&req);
    free(buf);
    fclose(fp);
    return result;
}
