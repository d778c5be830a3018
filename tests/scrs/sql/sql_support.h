/* Helpers shared by the SQL analyser tests: scanning a text into a readable token stream, and owning
 * analysis records. */
#ifndef BRV_TESTS_SCRS_SQL_SUPPORT_H
#define BRV_TESTS_SCRS_SQL_SUPPORT_H

#include <string>

#include "scrs/sql/scr.h"
#include "scrs/sql/scr_param.h"

struct ScanResult {
    std::string tokens;       /* "SELECT IDENT:a FROM IDENT:t", character tokens as themselves */
    std::string conditions;   /* the start condition after each token, one digit each */
    std::string rebuilt;      /* the rebuilt text at the end */
    std::string errmsg;
    std::string errpos;
};

/* Scans text to its end (token 0) or to the scanner's error token. */
ScanResult ScanAll(const std::string &text);
const char *TokenName(int token);

/* An analysis record that resets itself. */
struct Analysis {
    SCR_ANALYSIS a;
    Analysis() { SCR_AnalysisInit(&a); }
    ~Analysis() { SCR_AnalysisReset(&a); }
    Analysis(const Analysis &) = delete;
    Analysis &operator=(const Analysis &) = delete;
    uint32_t Run(const char *sql, uint32_t skip_checks = 0, uint32_t with_qualifier = 1)
    {
        return SCR_AnalyseSQL(&a, sql, skip_checks, with_qualifier);
    }
    std::string Text() const { return a.root != nullptr && a.root->text != nullptr ? a.root->text : ""; }
};

struct ParamAnalysis {
    SCR_PARAMDESC_ANALYSIS a;
    explicit ParamAnalysis(const char *default_expr = "to_char(NULL)") { SCR_ParamDescInit(&a, default_expr); }
    ~ParamAnalysis() { SCR_ParamDescFree(&a); }
    ParamAnalysis(const ParamAnalysis &) = delete;
    ParamAnalysis &operator=(const ParamAnalysis &) = delete;
    /* The probes joined by " | ". */
    std::string Probes() const;
};

/* The substitution marker as text, for expectations. */
#define MARK "\x01\x01\x01"

#endif
