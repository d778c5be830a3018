/* agentopt: the record of the agent's option values (see agentopt.h). */
#include "engine/agentopt.h"

AgentOptions AgentOpts = {};
