/* drv_scan_fuzz: libFuzzer target for the driver's statement scan and escape translation. The first byte of
 * an input chooses the settings (bit 0 the empty-string switch, bit 1 the escape-quote mode), the rest is one
 * client statement. A scan answers success, a syntax error or a length error; a translated text stays within
 * the scanner's bound, and scanning it again with the same settings gives it back unchanged but for leading
 * white space (the translation leaves nothing to translate). The corpus replay test
 * (tests/drv_ora8/fuzz_replay_test.cpp) includes this file and calls the same entry, brv_fuzz_drv_scan. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_ora8/o-sql.h"
#include "util/rescode.h"

/* Scans text with the settings; the translated text (empty on failure) to *out. The scan's result. */
static uint32_t drv_scan_fuzz_Scan(const std::string &text, const SqlScanSettings &settings, std::string *out)
{
    Request req{};
    uint32_t rc = RequestScanWith(&req, text.c_str(), &settings);
    if (rc != RC_OK && rc != RC_SYNTAX_ERROR && rc != RC_BAD_LENGTH)
        abort();
    out->clear();
    if (rc == RC_OK) {
        if (req.translated == nullptr || strlen(req.translated) > SQLSCAN_TEXT_MAX)
            abort();
        out->assign(req.translated);
    }
    Request_FreeTexts(&req);
    return rc;
}

int brv_fuzz_drv_scan(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    SqlScanSettings settings = {data[0] & 1u, (data[0] >> 1) & 1u};
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(strlen(text.c_str())); /* a statement ends at its first NUL, as it does on the wire */
    std::string first, second;
    if (drv_scan_fuzz_Scan(text, settings, &first) != RC_OK)
        return 0;
    /* a scan drops the text's leading white space, which a translated escape may bring */
    size_t lead = first.find_first_not_of(" \t\n\r\f\v");
    first.erase(0, lead == std::string::npos ? first.size() : lead);
    if (drv_scan_fuzz_Scan(first, settings, &second) != RC_OK || second != first)
        abort();
    return 0;
}

#ifndef BRV_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return brv_fuzz_drv_scan(data, size); }
#endif
