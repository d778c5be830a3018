/* The option values the main program hands to the driver: what the parse set is what every connect reads. */
#include <gtest/gtest.h>

#include "records/agentopt.h"
#include "ntagent.h"

TEST(AgentOptions, MainHandsTheParsedValuesToTheDriver)
{
    char file[] = "init";
    noautocommit = 1;
    maxrows = 50;
    initsql = file;
    jetfix = 1;
    norowsetlimit = 1;
    debug = 1;
    publish_options();
    EXPECT_EQ(1u, AgentOpts.no_autocommit);
    EXPECT_EQ(50, AgentOpts.max_rows);
    EXPECT_STREQ("init", AgentOpts.init_sql);
    EXPECT_EQ(1u, AgentOpts.jet_fix);
    EXPECT_EQ(1u, AgentOpts.no_rowset_limit);
    EXPECT_EQ(1u, AgentOpts.debug);
    noautocommit = jetfix = norowsetlimit = debug = 0;
    maxrows = 0;
    initsql = nullptr;
    publish_options();
    EXPECT_EQ(nullptr, AgentOpts.init_sql);
    EXPECT_EQ(0u, AgentOpts.no_autocommit);
}
