/* ntagent: the agent's entry (placeholder until the start-up lands). */
#include "util/shutdown.h"

int main(int argc, char **argv)
{
    server_shutdown(1);
}
