/* sc_s: the scrollable cursor layer's installation over the engine table. The first install copies the
 * table below into ScsEngineTable, keeps the descriptor below in ScsLowerHeader and writes the layer's 37
 * operations (slots 0, 5-8, 11-13, 18-20, 24-37, 41-49, 52, 54, 65); every install then points the
 * descriptor at ScsEngineTable. Until the cursor operations are in place, those slots pass each call to the
 * layer below unchanged. SCS_GetLowerInfo asks the layer below for an ODBC information item. */
#ifndef BRV_SCRS_SC_S_H
#define BRV_SCRS_SC_S_H

#include <cstdint>
#include <cstring>

#include "engine/engine.h"

extern EngineTable ScsEngineTable;      /* the layer's own table */
extern EngineDescriptor ScsLowerHeader; /* the layer below; its table is empty while not installed */

void SCS_Install(EngineDescriptor *desc);

/* True for the slots this layer implements. */
bool scs_implements(uint32_t slot);

/* Engine attribute groups through which SCS_GetLowerInfo asks the ODBC information items below. */
constexpr uint32_t SCS_LOWER_INFO_NUMBER = 0x22040000u;
constexpr uint32_t SCS_LOWER_INFO_TEXT = 0x21040000u;
constexpr uint16_t SCS_LOWER_TEXT_ROOM = 256;

/* SCS_GetLowerInfo: asks the layer below (slot 0 of lower's table, with handle, a connection) for an ODBC
 * information item and delivers it in the caller's form.
 *   ids 8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99 are numbers: a u32 goes into value (when given);
 *     a length from 0 to 3 gives 21, a negative length counts as large enough; *value_length (when asked)
 *     becomes 4; result 0.
 *   ids 11, 17, 29, 47 are texts (asked into 256 bytes): with n the text's length, when n is at least
 *     length, the first length bytes go out without a NUL and the result is 19; otherwise the text with its
 *     NUL and 0; *value_length becomes n either way. A negative length copies nothing (19).
 *   every other id: 27. No descriptor, no table below, or a failure below: the caller's buffer is not
 *     touched; a failure below is returned as it is (21 when there is nothing below to ask).
 * It lives here, in a header, because the driver's option negotiation calls it too, without linking the
 * layer above it. */
inline uint32_t SCS_GetLowerInfo(const EngineDescriptor *lower, uint32_t handle, uint16_t id, void *value,
                                 int16_t length, uint16_t *value_length)
{
    bool number = false;
    switch (id) {
    case 8: case 26: case 28: case 43: case 44: case 72: case 78: case 79: case 80: case 82: case 83:
    case 93: case 99:
        number = true;
        break;
    case 11: case 17: case 29: case 47:
        break;
    default:
        return RC_OPTION_TYPE_RANGE;
    }
    if (lower == nullptr || lower->table == nullptr || lower->table->DRV_GetInfo == nullptr)
        return RC_BAD_ARGUMENT;
    if (number) {
        uint32_t answer = 0;
        uint32_t rc = lower->table->DRV_GetInfo(handle, SCS_LOWER_INFO_NUMBER | id, &answer, 4, nullptr);
        if (rc != RC_OK)
            return rc;
        if (length >= 0 && length < 4)
            return RC_BAD_ARGUMENT;
        if (value != nullptr)
            memcpy(value, &answer, sizeof answer);
        if (value_length != nullptr)
            *value_length = 4;
        return RC_OK;
    }
    char text[SCS_LOWER_TEXT_ROOM] = {};
    uint32_t rc = lower->table->DRV_GetInfo(handle, SCS_LOWER_INFO_TEXT | id, text, sizeof text, nullptr);
    if (rc != RC_OK)
        return rc;
    text[sizeof text - 1] = '\0';
    size_t n = strlen(text);
    if (value_length != nullptr)
        *value_length = static_cast<uint16_t>(n);
    if (length < 0 || n >= static_cast<size_t>(length)) {
        if (value != nullptr && length > 0)
            memcpy(value, text, static_cast<size_t>(length));
        return RC_DATA_TRUNCATED;
    }
    if (value != nullptr)
        memcpy(value, text, n + 1);
    return RC_OK;
}

/* SCS_ColAttributes, the entry the layer fills for the driver's column attributes, is in engine/records.h. */

#endif
