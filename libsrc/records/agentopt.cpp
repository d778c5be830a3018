/* agentopt: the record of the agent's option values (see agentopt.h). */
#include "records/agentopt.h"

AgentOptions AgentOpts = {};
