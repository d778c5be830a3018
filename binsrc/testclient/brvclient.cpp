/* brvclient: calls one procedure of the agent and prints the reply, or runs one SQL statement and prints its rows.
 *
 *   brvclient [-e] [-k keyfile | -K] [-w ms] [-p prog.vers] [-u] host port proc [item ...]
 *   brvclient [-e] [-w ms] [-p prog.vers] -x socket proc [item ...]
 *   brvclient [transport options] host port sql -u USER [-p PASSWORD] [-d DATABASE] [-v VALUE ...] ["SQL"]
 *   brvclient [transport options] host port catalog -u USER [-p PASSWORD] [-d DATABASE] tables [PATTERN]
 *   brvclient [transport options] host port catalog ... columns TABLE | keys TABLE
 *   brvclient --help
 *
 *   -u          over UDP (one datagram each way) instead of TCP
 *   -x socket   over SPX to the IPX socket number (decimal or 0x hex) on this machine: no host and port
 *   -e          scramble what the client sends (TCP and SPX)
 *   -k keyfile  switch the connection to TLS first (key-file set-up, start request, handshake)
 *   -K          switch to TLS without the key-file set-up (a context was made earlier)
 *   -w ms       limit of the wait for a reply (default 30000)
 *   -p prog.vers  another program and version than the agent's 300272.2
 *
 * proc is a procedure number or a name of the procedure list in any case (EnvOpen, getinfo, ...). The
 * arguments are XDR items in order: u:N (u32), i:N (i32, also for 16-bit fields), d:X (double),
 * s:TEXT (plain string), n:TEXT (text with its NUL counted; "n:" the empty text), z (no text), x:HEX (bytes,
 * padded). The accept state of the reply is printed with its name (SUCCESS, PROG_UNAVAIL, PROG_MISMATCH,
 * PROC_UNAVAIL, GARBAGE_ARGS, SYSTEM_ERR). The reply's result words are printed in hex, the first one (the
 * result code of most procedures) also in decimal with its message from the error table; for a procedure of
 * the agent's program the results are then decoded with that procedure's result coder, which must take exactly
 * the words received ("decoded: <procedure>" or "decoded: no").
 *
 * sql runs the statement through a whole session (tc_sql.h) and prints its rows as a table, or the rows it
 * changed; -v gives the statement's "?" markers their values (as texts, in order). Without a statement the
 * statements are read from standard input, one per line or ended by ";", and run in one session. catalog
 * runs one catalog procedure (tables, columns, primary keys) in a session and prints its rows. Without -p the
 * password is taken from BRVCLIENT_PASSWORD, else from the first line of standard input (read without echo
 * from a terminal); a password given with -p is blanked in the process's arguments once read.
 *
 * Exit status: 0 when the call got a reply (sql: every statement ran), 1 on bad usage, 2 when a call failed,
 * 3 when a procedure of the session answered a failure. Options end at the first word that is not one. */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "rpc/xdr_msgproc.h"
#include "testclient/tc_sql.h"
#include "testclient/testclient.h"

namespace {

struct Item {
    char type;
    uint32_t u;
    double d;
    std::string text;
};

struct Items {
    std::vector<Item> list;
};

struct Words {
    std::vector<uint32_t> list;
};

bool_t put_items(XDR *x, void *p)
{
    for (Item &it : static_cast<Items *>(p)->list) {
        bool_t ok = TRUE;
        switch (it.type) {
        case 'u':
        case 'i':
            ok = xdr_uint32_t(x, &it.u);
            break;
        case 'd':
            ok = xdr_double(x, &it.d);
            break;
        case 's': {
            uint32_t len = static_cast<uint32_t>(it.text.size());
            ok = xdr_uint32_t(x, &len) && (len == 0 || xdr_opaque(x, it.text.data(), len));
            break;
        }
        case 'n': {
            int32_t len = static_cast<int32_t>(it.text.size()) + 1;
            ok = xdr_int32_t(x, &len) && (len <= 1 || xdr_opaque(x, it.text.data(), static_cast<u_int>(len - 1)));
            break;
        }
        case 'z': {
            int32_t none = 0;
            ok = xdr_int32_t(x, &none);
            break;
        }
        case 'x':
            ok = it.text.empty() || xdr_opaque(x, it.text.data(), static_cast<u_int>(it.text.size()));
            break;
        }
        if (!ok)
            return FALSE;
    }
    return TRUE;
}

/* Takes every word left in the reply record. */
bool_t get_words(XDR *x, void *p)
{
    Words *w = static_cast<Words *>(p);
    uint32_t v;
    while (w->list.size() < (1u << 22) && xdr_uint32_t(x, &v))
        w->list.push_back(v);
    return TRUE;
}

bool parse_number(const char *s, long long lo, long long hi, long long *out)
{
    char *end;
    errno = 0;
    long long v = strtoll(s, &end, 0);
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool parse_item(const char *arg, Item *it)
{
    it->type = arg[0];
    if (it->type == 'z' && arg[1] == '\0')
        return true;
    if (arg[0] == '\0' || arg[1] != ':')
        return false;
    const char *v = arg + 2;
    long long n;
    switch (it->type) {
    case 'u':
        if (!parse_number(v, 0, UINT32_MAX, &n))
            return false;
        it->u = static_cast<uint32_t>(n);
        return true;
    case 'i':
        if (!parse_number(v, INT32_MIN, INT32_MAX, &n))
            return false;
        it->u = static_cast<uint32_t>(static_cast<int32_t>(n));
        return true;
    case 'd': {
        char *end;
        it->d = strtod(v, &end);
        return end != v && *end == '\0';
    }
    case 's':
    case 'n':
        it->text = v;
        return true;
    case 'x': {
        size_t len = strlen(v);
        if (len % 2)
            return false;
        for (size_t i = 0; i < len; i += 2) {
            char pair[3] = {v[i], v[i + 1], 0};
            char *end;
            long b = strtol(pair, &end, 16);
            if (*end)
                return false;
            it->text.push_back(static_cast<char>(b));
        }
        return true;
    }
    default:
        return false;
    }
}

/* The result message of every procedure of the agent's program. */
struct ResultCoder {
    uint32_t proc;
    const char *name;
    xdrproc_t coder;
    size_t size; /* of the in-memory result record */
};

#define TC_RESULT_CODER(proc, name, argt, argc, rest, resc)                                                  \
    {proc, #name, reinterpret_cast<xdrproc_t>(resc), sizeof(rest)},
const ResultCoder kResultCoders[] = {XDRMSG_PROCEDURES(TC_RESULT_CODER)};
#undef TC_RESULT_CODER

/* Decodes the result words with the procedure's coder: its name when they decode and are used up, else empty. */
const char *decode_results(uint32_t proc, const std::vector<uint32_t> &words)
{
    const ResultCoder *rc = nullptr;
    for (const ResultCoder &k : kResultCoders)
        if (k.proc == proc)
            rc = &k;
    if (!rc)
        return nullptr;
    std::vector<uint32_t> wire(words.size());
    for (size_t i = 0; i < words.size(); i++)
        wire[i] = htonl(words[i]);
    std::vector<max_align_t> area(rc->size / sizeof(max_align_t) + 1);
    memset(area.data(), 0, area.size() * sizeof(max_align_t));
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(wire.data()), static_cast<u_int>(wire.size() * 4), XDR_DECODE);
    bool ok = rc->coder(&x, area.data()) && xdr_getpos(&x) == wire.size() * 4;
    xdr_destroy(&x);
    xdr_free(rc->coder, reinterpret_cast<char *>(area.data()));
    return ok ? rc->name : "";
}

const char kUsage[] =
    "usage: brvclient [-e] [-k keyfile | -K] [-w ms] [-p prog.vers] [-u] host port proc [item ...]\n"
    "       brvclient [-e] [-w ms] [-p prog.vers] -x socket proc [item ...]\n"
    "       brvclient [transport options] host port sql -u USER [-p PASSWORD] [-d DATABASE] [-v VALUE ...] [SQL]\n"
    "       brvclient [transport options] host port catalog -u USER [...] tables [PATTERN] | columns T | keys T\n"
    "       brvclient --help\n"
    "  -u over UDP, -x over SPX, -e scramble, -k keyfile / -K switch to TLS, -w wait in ms (default 30000)\n"
    "proc: a number or a procedure name (EnvOpen, GetInfo, Connect, ...)\n"
    "items: u:N i:N d:X s:TEXT n:TEXT z x:HEX\n"
    "sql: without SQL the statements are read from standard input, one per line or ended by ';', in one\n"
    "     session; -v gives the '?' markers their values in order\n"
    "sql, catalog: the password comes from -p, else BRVCLIENT_PASSWORD, else the first line of standard input\n"
    "exit status: 0 success, 1 bad usage, 2 a call failed, 3 a procedure answered a failure\n";

int usage()
{
    fputs(kUsage, stderr);
    return TC_EXIT_USAGE;
}

/* The name of an RPC accept state. */
const char *accept_name(int32_t stat)
{
    static const char *const names[] = {"SUCCESS",      "PROG_UNAVAIL", "PROG_MISMATCH",
                                        "PROC_UNAVAIL", "GARBAGE_ARGS", "SYSTEM_ERR"};
    return stat >= 0 && stat < 6 ? names[stat] : "unknown accept state";
}

/* The first line of standard input; from a terminal after a prompt and without echo. */
bool read_password(TcSqlArgs *a)
{
    if (!isatty(0))
        return tc_sql_password(a, nullptr, stdin);
    struct termios was, quiet;
    bool restore = tcgetattr(0, &was) == 0;
    if (restore) {
        quiet = was;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSAFLUSH, &quiet);
    }
    fprintf(stderr, "password: ");
    bool ok = tc_sql_password(a, nullptr, stdin);
    if (restore)
        tcsetattr(0, TCSAFLUSH, &was);
    fprintf(stderr, "\n");
    return ok;
}

/* The arguments of the sql command from the words after "sql", with the password; the -p value is blanked in
 * argv at once, so that it stays in the process's arguments no longer than needed. TC_EXIT_OK or a status. */
int sql_arguments(int argc, char **argv, TcSqlArgs *a, bool catalog)
{
    std::string why;
    if (!tc_sql_parse(argc, argv, a, &why, catalog)) {
        fprintf(stderr, "brvclient: %s: %s\n", catalog ? "catalog" : "sql", why.c_str());
        return usage();
    }
    if (a->password_word)
        memset(a->password_word, 'x', strlen(a->password_word));
    if (!a->has_password && !tc_sql_password(a, getenv("BRVCLIENT_PASSWORD"), nullptr) && !read_password(a)) {
        fprintf(stderr, "brvclient: sql: no password (-p, BRVCLIENT_PASSWORD or standard input)\n");
        return TC_EXIT_USAGE;
    }
    return TC_EXIT_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return TC_EXIT_OK;
    }
    uint32_t scramble = 0, tls = 0, kind = TC_KIND_TCP;
    const char *keyfile = nullptr;
    long long wait_ms = 30000, prog = TC_PROG, vers = TC_VERS, port = 0;
    int opt;
    while ((opt = getopt(argc, argv, "+ek:Kw:p:ux:")) != -1) {
        switch (opt) {
        case 'u':
            kind = TC_KIND_UDP;
            break;
        case 'x':
            if (!parse_number(optarg, 0, 65535, &port))
                return usage();
            kind = TC_KIND_SPX;
            break;
        case 'e':
            scramble = 1;
            break;
        case 'k':
            keyfile = optarg;
            tls = 1;
            break;
        case 'K':
            tls = 1;
            break;
        case 'w':
            if (!parse_number(optarg, 1, INT32_MAX, &wait_ms))
                return usage();
            break;
        case 'p': {
            std::string pv = optarg;
            size_t dot = pv.find('.');
            if (dot == std::string::npos || !parse_number(pv.substr(0, dot).c_str(), 0, UINT32_MAX, &prog) ||
                !parse_number(pv.substr(dot + 1).c_str(), 0, UINT32_MAX, &vers))
                return usage();
            break;
        }
        default:
            return usage();
        }
    }
    /* Over SPX the socket number stands for host and port. */
    int first = kind == TC_KIND_SPX ? optind : optind + 2;
    const char *host = kind == TC_KIND_SPX ? nullptr : argv[optind];
    if (argc - first < 1 || (tls && kind != TC_KIND_TCP))
        return usage();
    if (kind != TC_KIND_SPX && !parse_number(argv[optind + 1], 1, 65535, &port))
        return usage();
    bool catalog = strcasecmp(argv[first], "catalog") == 0;
    bool sql = catalog || strcasecmp(argv[first], "sql") == 0;
    uint32_t proc = 0;
    if (!sql && !tc_proc_lookup(argv[first], &proc)) {
        fprintf(stderr, "brvclient: no procedure '%s'\n", argv[first]);
        return usage();
    }
    TcSqlArgs sql_args;
    if (sql) {
        int status = sql_arguments(argc - first - 1, argv + first + 1, &sql_args, catalog);
        if (status != TC_EXIT_OK)
            return status;
    }
    Items items;
    for (int i = first + 1; i < argc && !sql; i++) {
        Item it{};
        if (!parse_item(argv[i], &it)) {
            fprintf(stderr, "brvclient: bad item '%s'\n", argv[i]);
            return usage();
        }
        items.list.push_back(it);
    }
    char err[256];
    TcConn *c = tc_open_kind(kind, host, static_cast<uint16_t>(port), scramble, err, sizeof err);
    if (!c) {
        fprintf(stderr, "brvclient: %s\n", err);
        return 2;
    }
    tc_set_wait(c, static_cast<int32_t>(wait_ms));
    c->prog = static_cast<uint32_t>(prog);
    c->vers = static_cast<uint32_t>(vers);
    if (tls) {
        uint32_t rc = 0;
        if (tc_start_tls(c, keyfile, nullptr, &rc) != TC_OK) {
            fprintf(stderr, "brvclient: %s\n", c->err);
            tc_close(c);
            return 2;
        }
        printf("tls: %s\n", SSL_get_version(c->ssl));
    }
    if (sql) {
        int status = tc_sql_run(c, &sql_args, stdout, stderr, stdin);
        std::fill(sql_args.password.begin(), sql_args.password.end(), '\0');
        tc_close(c);
        return status;
    }
    Words words;
    TcStatus st = tc_call(c, proc, reinterpret_cast<xdrproc_t>(put_items), &items,
                          reinterpret_cast<xdrproc_t>(get_words), &words);
    if (st != TC_OK && st != TC_EACCEPT) {
        fprintf(stderr, "brvclient: %s\n", c->err);
        tc_close(c);
        return 2;
    }
    printf("accept: %d (%s)\n", c->accept_stat, accept_name(c->accept_stat));
    if (st == TC_OK) {
        printf("result:");
        for (uint32_t w : words.list)
            printf(" %08x", w);
        printf("\n");
        bool ours = prog == TC_PROG && vers == TC_VERS;
        if (!words.list.empty()) {
            /* every procedure of the program but the XA ones (an XA return code) begins with a result code */
            bool coded = ours && tc_proc_name(proc) && (proc < 56 || proc > 65);
            const char *msg = coded ? tc_rc_message(words.list[0]) : "";
            printf(msg[0] ? "code: %u (%s)\n" : "code: %u\n", words.list[0], msg);
        }
        if (ours) {
            const char *name = decode_results(proc, words.list);
            if (name)
                printf("decoded: %s\n", name[0] ? name : "no");
        }
    }
    tc_close(c);
    return 0;
}
