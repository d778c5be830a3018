/* records: the three process-wide handle maps; see records.h. */
#include "engine/records.h"

HandleTable EnvMap;
HandleTable ConnMap;
HandleTable CursorMap;

SCS_ColAttributesFn SCS_ColAttributes = nullptr;
SCS_SetPosExecFn SCS_SetPosExec = nullptr;
