/* db-errpost: stop-gap declarations of the OCI error posting of the error lists, until the driver's error
 * module is in the tree. */
#ifndef BRV_DRV_ORA8_DB_ERRPOST_H
#define BRV_DRV_ORA8_DB_ERRPOST_H

#include "drv_ora8/db-private.h"

int ORA_OCIFailed(int32_t status);
void ErrList_PostOCI(ErrorList *list, OciErrCtx *ctx);

#endif
