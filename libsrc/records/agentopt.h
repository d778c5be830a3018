/* agentopt: the agent's command-line option values that the driver reads at every connect. The agent's
 * main program fills the record once, after parsing its command line and before the engine is set up;
 * from then on it is only read, so any thread may read it without a lock. A process without the main
 * program (the tests, a tool) sees the defaults: autocommit on, no row limit, no initial SQL file. */
#ifndef BRV_RECORDS_AGENTOPT_H
#define BRV_RECORDS_AGENTOPT_H

#include <cstdint>

struct AgentOptions {
    uint32_t no_autocommit;   /* noautocommit: new connections start with autocommit off */
    int32_t max_rows;         /* maxrows: maximum rows a cursor fetches; 0 = no limit */
    const char *init_sql;     /* initsql: the file whose SQL runs at every connect, or none */
    uint32_t jet_fix;         /* jetfix: Jet compatibility (NUMBER columns described as DOUBLE) */
    uint32_t no_rowset_limit; /* norowsetlimit: no limit on the rowset size */
    uint32_t debug;           /* debug: debug mode */
};

extern AgentOptions AgentOpts;

#endif
