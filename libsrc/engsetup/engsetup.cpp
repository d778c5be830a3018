/* engsetup: the engine set-up; see engsetup.h. */
#include "engsetup/engsetup.h"

#include "drv_ora8/o-ahead.h"
#include "drv_ora8/o-dae.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-taf.h"
#include "engine/tp.h"
#include "scrs/sc_s.h"

// Builds the engine bottom-up on one descriptor, so the order of the install calls fixes which
// layer sits over which.
uint32_t Engine_Setup(EngineDescriptor *desc)
{
    // Set before the layers go on: tp_install answers 43 and stacks nothing while the version is
    // 0.
    desc->version = ENGINE_VERSION;
    desc->table = &ORA_EngineTable;
    TAF_Install(desc);
    SCS_Install(desc);
    SCS_SetPosDAE = ORA_SetPosDAE;
    TAF_InstallEdge(desc);
    tp_install(desc);
    engine_fetch_ahead = ORA_FetchAhead;
    return 0;
}
