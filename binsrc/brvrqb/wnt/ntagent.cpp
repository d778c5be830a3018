/* ntagent: the agent's main program: start-up in its fixed order, console events, the remote-signal entry.
 *
 * Console events arrive as signals. agent_main blocks SIGINT, SIGQUIT, SIGHUP, SIGPWR and SIGTERM before any
 * thread starts; one thread takes them with sigwaitinfo and calls console_handler (SIGINT 0, SIGQUIT 1,
 * SIGHUP 2, SIGPWR 6) or, for the broker's stop SIGTERM, agent_signal(15). Nothing runs in signal context.
 *
 * Exit statuses: 0 stop signal, 999 (seen as 231) stop after a system shutdown, 1 bad option, missing
 * "internal", unsupported platform, network start, broker link or a returning server loop, 2 engine set-up.
 *
 * Built with BRV_TEST_SEAMS (test executables only) a few environment variables stand in for what cannot be
 * reached from outside: BRV_SEAM_PLATFORM (platform identifier; 1 selects the inherited-descriptor form of the
 * broker link), BRV_SEAM_ENGINE (engine set-up result), BRV_SEAM_BROKER (broker link skipped with that result),
 * BRV_SEAM_BROKER_TIMEOUT_MS (limit of the broker link's waits, 10000 ms otherwise),
 * BRV_SEAM_READ_TIMEOUT_MS (a connection's limit for a stalled request, 35000 ms otherwise),
 * BRV_SEAM_SVC_RUN=return (the server loop returns) and BRV_SEAM_EXIT_HOOK=N (an exit hook that keeps the agent
 * running for its first N calls) and BRV_SEAM_FETCH_AHEAD_FIFO=PATH (each read-ahead of a fetch waits for one
 * byte from that named pipe). The agent built for use has none of them. */
#include "ntagent.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "brvlink.h"
#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_conn.h"
#include "brvnet/bsd/svc_spx.h"
#include "brvnet/bsd/svc_tcp.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/dbsv_owner.h"
#include "drv_ora8/o-ahead.h"
#include "records/agentopt.h"
#include "engsetup/engsetup.h"
#include "rpc/commcfg.h"
#include "rpc/svc.h"
#include "rpc/xdr_prim.h"
#include "rpc/xdr_rec.h"
#include "util/dataset.h"
#include "util/log.h"
#include "util/utpath.h"
#include "util/opt.h"
#include "util/shutdown.h"

uint32_t noautocommit;
int32_t maxrows;
char *initsql;
uint32_t jetfix;
uint32_t norowsetlimit;
int32_t loglevel = -1;
char *logfile;
uint32_t debug;
char *internal;

uint32_t platform_mode;

static std::atomic<uint32_t> system_shutdown{0};
static LogSink *file_sink;
static LogSink *debug_sink;

static OptionDef agent_options[] = {
    {"noautocommit", 'C', OPT_FLAG, &noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', OPT_LONG, &maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_STRING, &initsql, "execute SQL from this file for every connection made"},
    {"jetfix", 'j', OPT_FLAG, &jetfix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', OPT_FLAG, &norowsetlimit, "turn off rowset size limit"},
    {"loglevel", 'l', OPT_INT, &loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &debug, "debug mode"},
    {"internal", 0, OPT_STRING, &internal, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

static ProgramInfo agent_program = {
    nullptr,
    "Brevanta Oracle 11g Database Agent (multi threaded)\n"
    "Version 0.9 as of Mon Jul 09 2012 (Release 6.3 cvsid 00096)\n"
    NTAGENT_COMPILED_FOR "\n",
    nullptr,
    OPTF_RESPONSE,
    agent_options,
};

#ifdef BRV_TEST_SEAMS
static bool seam_int(const char *name, int *value)
{
    const char *v = getenv(name);
    if (v == nullptr)
        return false;
    *value = atoi(v);
    return true;
}

static std::atomic<int> seam_hook_keep{0};

static int32_t seam_exit_hook(uint32_t signal)
{
    int32_t rc = seam_hook_keep.fetch_sub(1) > 0 ? 1 : 0;
    log_printf(LOGL_INFO, "ntagent", __LINE__, "exit hook %u -> %d", signal, rc);
    return rc;
}

/* Each read-ahead waits until the test opens the named pipe for writing and writes one byte: the test then
 * knows the read-ahead has started and decides when it goes on. */
static const char *seam_fetch_ahead_fifo;

static void seam_fetch_ahead_hold(uint32_t cursor)
{
    int fd = open(seam_fetch_ahead_fifo, O_RDONLY);
    if (fd < 0)
        return;
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
    log_printf(LOGL_INFO, "ntagent", __LINE__, "read-ahead of cursor %u goes on", cursor);
}
#endif

/* The platform family: 2 for the NT family, which is what this system reports. */
static uint32_t platform_query()
{
#ifdef BRV_TEST_SEAMS
    int id;
    if (seam_int("BRV_SEAM_PLATFORM", &id))
        return static_cast<uint32_t>(id);
#endif
    return 2;
}

/* The engine set-up; a test build may force its result. */
static uint32_t engine_setup()
{
#ifdef BRV_TEST_SEAMS
    int forced;
    if (seam_int("BRV_SEAM_ENGINE", &forced))
        return static_cast<uint32_t>(forced);
#endif
    uint32_t rc = Engine_Setup(&engine_descriptor);
    /* the read-ahead of forward-only fetches, unless the setting turns it off */
    int32_t fetch_ahead = 1;
    comm_config_get(COMM_FETCH_AHEAD, &fetch_ahead, COMM_DEST_INTEGER, 4);
    if (fetch_ahead == 0)
        engine_fetch_ahead = nullptr;
#ifdef BRV_TEST_SEAMS
    const char *hold = getenv("BRV_SEAM_FETCH_AHEAD_FIFO");
    if (hold != nullptr && hold[0] != '\0') {
        seam_fetch_ahead_fifo = hold;
        ORA_AheadHold = seam_fetch_ahead_hold;
    }
#endif
    return rc;
}

/* The broker link; a test build may skip it with a given result, or shorten its waits and the connections'
 * limit for a stalled request. */
static uint32_t broker_link()
{
#ifdef BRV_TEST_SEAMS
    int rc;
    if (seam_int("BRV_SEAM_BROKER_TIMEOUT_MS", &rc))
        broker_set_timeout(rc);
    if (seam_int("BRV_SEAM_READ_TIMEOUT_MS", &rc))
        brv::svctcp_set_read_timeout(rc);
    if (seam_int("BRV_SEAM_BROKER", &rc))
        return static_cast<uint32_t>(rc);
#endif
    return broker_connect();
}

static void server_loop()
{
#ifdef BRV_TEST_SEAMS
    const char *v = getenv("BRV_SEAM_SVC_RUN");
    if (v != nullptr && strcmp(v, "return") == 0)
        return;
#endif
    brv::svc_run();
}

/* Every client connection holds a descriptor: the soft limit (often 1,024) is raised to the hard one, so that
 * a thousand idle connections do not lock every new client out. A limit that cannot be raised stays. */
static void raise_descriptor_limit()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max)
        return;
    lim.rlim_cur = lim.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &lim);
}

/* ---- console events ---- */

void agent_signal(uint32_t signal)
{
    AgentExitHook hook = agent_exit_hook.load();
    if (hook != nullptr && hook(signal) == 1)
        return;
    server_shutdown(system_shutdown.load() ? 999 : 0);
}

int console_handler(uint32_t event)
{
    switch (event) {
    case CONSOLE_CTRL_C:
        log_printf(LOGL_DEBUG, "ntagent", __LINE__, "<ctrl-C>");
        break;
    case CONSOLE_CTRL_BREAK:
        log_printf(LOGL_DEBUG, "ntagent", __LINE__, "<ctrl-Break>");
        break;
    case CONSOLE_CLOSE:
        log_printf(LOGL_DEBUG, "ntagent", __LINE__, "foreground window closed");
        break;
    case CONSOLE_LOGOFF:
        log_printf(LOGL_DEBUG, "ntagent", __LINE__, "user logging off");
        return 1;
    case CONSOLE_SHUTDOWN:
        log_printf(LOGL_DEBUG, "ntagent", __LINE__, "received system shutdown request");
        system_shutdown.store(1);
        agent_signal(15);
        return 0;
    default:
        log_printf(LOGL_INFO, "ntagent", __LINE__, "got signal %d", static_cast<int>(event));
        break;
    }
    agent_signal(2);
    return 0; /* the exit hook kept the agent running */
}

static void console_signal_set(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGPWR);
    sigaddset(set, SIGTERM);
}

static void *console_thread(void *)
{
    sigset_t set;
    console_signal_set(&set);
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&set, &info);
        if (sig < 0)
            continue; /* EINTR */
        switch (sig) {
        case SIGINT:
            console_handler(CONSOLE_CTRL_C);
            break;
        case SIGQUIT:
            console_handler(CONSOLE_CTRL_BREAK);
            break;
        case SIGHUP:
            console_handler(CONSOLE_CLOSE);
            break;
        case SIGPWR:
            console_handler(CONSOLE_SHUTDOWN);
            break;
        case SIGTERM:
            agent_signal(15);
            break;
        default:
            break;
        }
    }
    return nullptr;
}

/* Blocks the console signals (inherited by every later thread) and starts the thread that takes them. */
static void console_install()
{
    sigset_t set;
    console_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    if (pthread_create(&tid, &attr, console_thread, nullptr) != 0)
        log_printf(LOGL_WARNING, "ntagent", __LINE__, "unable to install console handler");
    pthread_attr_destroy(&attr);
}

/* The console window has no counterpart here: no window is found and nothing is done. */
void set_console_icon(const char *program_path)
{
    (void)program_path;
}

/* ---- network and log ---- */

/* What one client can make the agent hold: the time a reply may go untaken and a call may take to arrive,
 * and the agent-wide budgets of fetched rows and of calls still arriving (settings in seconds and MiB; a
 * negative text counts as 0, which switches the limit off). */
static void read_memory_limits()
{
    int32_t reply_timeout = 60, reply_budget = 1024, reply_wait = 30, record_budget = 512, record_timeout = 120;
    comm_config_get(COMM_REPLY_TIMEOUT, &reply_timeout, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_REPLY_BUDGET, &reply_budget, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_REPLY_BUDGET_WAIT, &reply_wait, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_RECORD_BUDGET, &record_budget, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_RECORD_TIMEOUT, &record_timeout, COMM_DEST_INTEGER, 4);
    auto ms = [](int32_t seconds) { return seconds > 0 && seconds < INT32_MAX / 1000 ? seconds * 1000 : 0; };
    auto mib = [](int32_t n) { return n > 0 ? static_cast<uint64_t>(n) << 20 : 0; };
    brv::svc_conn_set_write_timeout(ms(reply_timeout));
    brv::svc_conn_set_record_timeout(ms(record_timeout));
    Dataset_SetReplyBudget(mib(reply_budget), ms(reply_wait));
    xdrmsg_set_record_budget(mib(record_budget));
}

int net_startup()
{
    signal(SIGPIPE, SIG_IGN); /* a peer that goes away must not end the process; sends use MSG_NOSIGNAL */
    int32_t data_encryption = 0, port_low = 0, port_high = 0, send_size = 0, receive_size = 0;
    comm_config_get(COMM_DATA_ENCRYPTION, &data_encryption, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_PORT_LOW, &port_low, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_PORT_HIGH, &port_high, COMM_DEST_INTEGER, 4);
    brv::xdrrec_set_scramble(data_encryption != 0 ? 1 : 0);
    brv::net_set_port_range(port_low, port_high);
    /* The record-stream sizes of accepted connections; negative texts count as 0 (the stream's default). */
    comm_config_get(COMM_SEND_SIZE, &send_size, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_RECEIVE_SIZE, &receive_size, COMM_DEST_INTEGER, 4);
    brv::svc_set_buffer_sizes(send_size > 0 ? static_cast<uint32_t>(send_size) : 0,
                              receive_size > 0 ? static_cast<uint32_t>(receive_size) : 0);
    dbsv_owner_read_settings(); /* UDP clients: idle time, connection bound, Connect allowed */
    read_memory_limits();
    return 0;
}

int net_cleanup()
{
    return 0;
}

void open_log()
{
    if (loglevel >= 0) {
        char tmp[128];
        char name[256];
        const char *path = logfile;
        if (path == nullptr && path_temp_dir(tmp, sizeof tmp) > 0) {
            int len = snprintf(name, sizeof name, "%s%s.%u.log", tmp, program_name(),
                               static_cast<unsigned>(getpid()));
            if (len > 0 && static_cast<size_t>(len) < sizeof name)
                path = name; /* a cut name would be some other file: no file sink then */
        }
        FILE *fp = path != nullptr ? log_fopen_append(path) : nullptr;
        if (fp != nullptr) {
            setvbuf(fp, nullptr, _IONBF, 0);
            file_sink = log_open_fp(fp, loglevel > 7 ? 7 : loglevel, 0xFFFFFFFFu, LOGSTYLE_DAY | LOGSTYLE_TIME);
            if (file_sink == nullptr)
                fclose(fp);
        }
    }
    if (debug)
        debug_sink = log_open_fp(stderr, 7, 0xFFFFFFFFu, LOGSTYLE_PROGRAM);
    shutdown_set_log_sinks(file_sink, debug_sink);
}

/* ---- start-up ---- */

void publish_options()
{
    AgentOpts.no_autocommit = noautocommit;
    AgentOpts.max_rows = maxrows;
    AgentOpts.init_sql = initsql;
    AgentOpts.jet_fix = jetfix;
    AgentOpts.no_rowset_limit = norowsetlimit;
    AgentOpts.debug = debug;
}

/* A fetch of a long value allocates and frees blocks of its size each time. The allocator takes blocks up to
 * 32 MB from its arenas and keeps up to 64 MB freed at an arena's top, so that the next fetch reuses the
 * pages the last one touched instead of mapping and zeroing them again; the memory held stays that of the
 * largest values in use. */
static void memory_tune()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int agent_main(int argc, char **argv)
{
    uint32_t platform_id = platform_query();
    memory_tune();
    raise_descriptor_limit();
    shutdown_set_cleanup(brv::svcspx_remove_files); /* no SPX socket file outlives the agent, whatever ends it */
    console_install();

    program_info = &agent_program;
    opt_parse(&argc, &argv);

    if (platform_id == 2) {
        platform_mode = 0;
    } else if (platform_id == 1) {
        platform_mode = 1;
    } else {
        log_printf(LOGL_ERROR, "ntagent", __LINE__, "this version of windows is not supported");
        fflush(nullptr);
        _exit(1);
    }
    if (internal == nullptr)
        usage_exit();

    publish_options();

    const char *config = getenv("BRVCONFIG");
    if (config != nullptr)
        comm_config_load(config); /* a file that cannot be opened leaves every default */

    if (net_startup() != 0) {
        fflush(nullptr);
        _exit(1);
    }

    open_log();
#ifdef BRV_TEST_SEAMS
    int keep;
    if (seam_int("BRV_SEAM_EXIT_HOOK", &keep)) {
        seam_hook_keep.store(keep);
        agent_exit_hook.store(seam_exit_hook);
    }
#endif

    log_printf(LOGL_INFO, "ntagent", __LINE__, "server starting");

    if (engine_setup() != 0) {
        log_printf(LOGL_ERROR, "ntagent", __LINE__, "unable to initialize database engine");
        server_shutdown(2);
    }
    if (broker_link() == 0)
        server_shutdown(1);

    set_console_icon(argv[0]);
    server_loop();
    log_printf(LOGL_ERROR, "ntagent", __LINE__, "svc_run() returned");
    server_shutdown(1);
}

#ifndef BRV_NO_MAIN
int main(int argc, char **argv)
{
    agent_main(argc, argv);
}
#endif
