/* drv_catname_fuzz: libFuzzer target for the quoting of a client's name in the driver's catalog texts. The
 * first byte of an input chooses the empty-string switch (bit 0), the rest is one name (a names record's
 * text). The name is stored as a catalog call stores it, pasted into a template between quotes, and the
 * expanded text scanned as a catalog call scans it: the scan answers success or a length error, and in its
 * translated text the name is one literal, after which the template's own text follows unchanged. The corpus
 * replay test (tests/drv_ora8/fuzz_replay_test.cpp) includes this file and calls the same entry,
 * brv_fuzz_drv_catname. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_ora8/o-cat.h"
#include "drv_ora8/o-cattext.h"
#include "drv_ora8/o-sql.h"
#include "scrs/sql/qtemplate.h"
#include "util/rescode.h"

int brv_fuzz_drv_catname(const uint8_t *data, size_t size)
{
    static const char kHead[] = "SELECT A FROM T WHERE N LIKE ";
    static const char kTail[] = " AND M = 1";
    static const char kTemplate[] = "SELECT A FROM T WHERE N LIKE '" QT_ARG "\x01' AND M = 1";
    if (size == 0)
        return 0;
    std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
    name.resize(strlen(name.c_str()));
    CatParams p;
    ORA_CatParamsInit(&p, 1);
    ORA_CatParamsSet(&p, 0, name.c_str(), CPK_NAME);
    Request req{};
    uint32_t rc = ORA_CatalogScan(&req, kTemplate, p.argv, p.count, data[0] & 1u);
    if (rc != RC_OK && rc != RC_BAD_LENGTH)
        abort();
    if (rc == RC_OK) {
        const char *t = req.translated;
        size_t head = sizeof kHead - 1;
        if (t == nullptr || strncmp(t, kHead, head) != 0 || t[head] != '\'')
            abort();
        const char *end = SqlScan_SkipLiteral(t, t + head);
        if (strcmp(end, kTail) != 0)
            abort(); /* the name did not stay one literal */
    }
    Request_FreeTexts(&req);
    return 0;
}

#ifndef BRV_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return brv_fuzz_drv_catname(data, size); }
#endif
