/* records: the three process-wide handle maps, the layer entries and the lower information request; see
 * records.h. */
#include "records/records.h"

#include <cstring>

// Defines the process-wide handle maps and the hooks that start empty until a higher layer fills
// them, and forwards information requests to the layer below. A request is first sorted by id into
// number or text, then asked through the lower table, and its answer is fitted to the caller's
// buffer.
HandleTable EnvMap;
HandleTable ConnMap;
HandleTable CursorMap;

SCS_ColAttributesFn SCS_ColAttributes = nullptr;
TP_ShutdownFn TP_Shutdown = nullptr;
SCS_SetPosExecFn SCS_SetPosExec = nullptr;

uint32_t SCS_GetLowerInfo(const EngineDescriptor *lower, uint32_t handle, uint16_t id, void *value,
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
        // Checked only after the call, so a failure below takes precedence over a short buffer.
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
    // Guarantees that strlen stops inside the buffer, so n is at most 255 and fits the 16-bit
    // length.
    text[sizeof text - 1] = '\0';
    size_t n = strlen(text);
    if (value_length != nullptr)
        *value_length = static_cast<uint16_t>(n);
    // The NUL needs room too: a 5-character text with length 5 is truncated, with length 6 it
    // fits. Here length never exceeds n, so the copy stays inside text.
    if (length < 0 || n >= static_cast<size_t>(length)) {
        if (value != nullptr && length > 0)
            memcpy(value, text, static_cast<size_t>(length));
        return RC_DATA_TRUNCATED;
    }
    if (value != nullptr)
        memcpy(value, text, n + 1);
    return RC_OK;
}
