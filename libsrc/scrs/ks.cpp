/* ks: the keyset record of a cursor state. Key-column discovery answers 84 (No key columns found) until it
 * is built, so that a cursor that needs keys is served static and read-only (and told so); the key
 * statements, the keyset of a keyset-driven cursor and the key windows are placeholders that answer 43
 * (Driver not capable) until they are built. */
#include "scrs/ks.h"

#include <cstdlib>

#include "util/rescode.h"

uint32_t KS_Alloc(KS_KEYSET **keyset)
{
    if (keyset == nullptr)
        return RC_GENERAL_ERROR;
    auto *ks = static_cast<KS_KEYSET *>(calloc(1, sizeof(KS_KEYSET)));
    if (ks == nullptr)
        return RC_NO_MEMORY;
    DSC_Init(&ks->cache);
    ks->keys = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (ks->keys == nullptr) {
        free(ks);
        *keyset = nullptr;
        return RC_NO_MEMORY;
    }
    *keyset = ks;
    return RC_OK;
}

void ks_p_Clear(KS_KEYSET *keyset)
{
    if (keyset == nullptr)
        return;
    if (keyset->keys != nullptr)
        Dataset_Free(keyset->keys);
    free(keyset->status);
    keyset->status = nullptr;
    DSC_Close(&keyset->cache);
}

void KS_Reset(KS_KEYSET *keyset)
{
    if (keyset == nullptr)
        return;
    ks_p_Clear(keyset);
    list_Free(&keyset->key_columns, nullptr);
}

void KS_Free(KS_KEYSET **keyset)
{
    if (keyset == nullptr || *keyset == nullptr)
        return;
    KS_Reset(*keyset);
    free((*keyset)->keys);
    free(*keyset);
    *keyset = nullptr;
}

/* ---- placeholders until key columns and keysets are built ---- */

uint32_t KS_GetKeyColDescs(SCS_CURSOR *, ItemList *)
{
    return RC_NO_KEY_COLUMNS;
}

uint32_t KS_GetKeyColDescs_SpCols(SCS_CURSOR *, SCR_TABLEREF *, uint32_t, uint32_t *)
{
    return RC_NO_KEY_COLUMNS;
}

uint32_t KS_GetKeyColDescs_Stats(SCS_CURSOR *, SCR_TABLEREF *, uint32_t, uint32_t *)
{
    return RC_NO_KEY_COLUMNS;
}

uint32_t KS_GetKeyColDescs_PKeys(SCS_CURSOR *, SCR_TABLEREF *, uint32_t, uint32_t *)
{
    return RC_NO_KEY_COLUMNS;
}

uint32_t ks_p_KeySelectBuild(SCR_ANALYSIS *, KS_KEYSET *)
{
    return RC_NOT_CAPABLE;
}

uint32_t KS_KeyWhereBuild(SCR_ANALYSIS *, KS_KEYSET *, uint32_t)
{
    return RC_NOT_CAPABLE;
}

uint32_t KS_OrderByKeysAdd(SCR_ANALYSIS *, SCS_CURSOR *)
{
    return RC_NOT_CAPABLE;
}

uint32_t KS_GetKeySet_KSD(SCS_CURSOR *)
{
    return RC_NOT_CAPABLE;
}

uint32_t KS_KeyParamsFromRows(Dataset *, uint32_t, uint32_t, uint32_t, Dataset **, int32_t, int32_t, int32_t,
                              uint16_t *, uint32_t *)
{
    return RC_NOT_CAPABLE;
}

uint32_t KS_RefetchByKeys(SCS_CURSOR *, Dataset *, uint32_t, Dataset **)
{
    return RC_NOT_CAPABLE;
}

uint32_t KS_GetKeySetWindow(SCS_CURSOR *, uint16_t, int32_t)
{
    return RC_NOT_CAPABLE;
}

uint32_t scs_p_GetKeysetBounds(SCS_CURSOR *, Dataset **)
{
    return RC_NOT_CAPABLE;
}
