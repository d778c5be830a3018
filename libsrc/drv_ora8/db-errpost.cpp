/* db-errpost: stop-gap OCI error posting. */
#include "drv_ora8/db-errpost.h"

#include <cstdlib>
#include <cstring>

// Tests an OCI status for failure and copies an error handle's records into an error list.
int ORA_OCIFailed(int32_t status)
{
    return status == OCI_ERROR ? 1 : 0;
}

void ErrList_PostOCI(ErrorList *list, OciErrCtx *ctx)
{
    if (!list)
        return;
    if (!list->keep)
        ErrList_Free(list);
    for (ctx->next = 1;; ctx->next++) {
        ErrorRecord *r = static_cast<ErrorRecord *>(calloc(1, sizeof(ErrorRecord)));
        if (!r)
            return;
        sb4 code = 0;
        if (OCIErrorGet(ctx->errhp, ctx->next, nullptr, &code, (OraText *)r->message, ERRREC_MESSAGE_MAX,
                        OCI_HTYPE_ERROR) != OCI_SUCCESS) {
            // Past the last record OCIErrorGet no longer succeeds; that ends the loop, and the
            // unused record goes.
            free(r);
            return;
        }
        size_t n = strlen(r->message);
        // Drops the message's last character, the newline OCI ends it with.
        if (n)
            r->message[n - 1] = 0;
        r->native_error = code;
        r->sqlstate = "S1000";
        ErrList_Append(list, r);
    }
}
