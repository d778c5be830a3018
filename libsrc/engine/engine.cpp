/* engine: the process-wide engine descriptor. It starts empty (version 0, no table) until Engine_Setup. */
#include "engine/engine.h"

EngineDescriptor engine_descriptor = {};
