/* xdr_support: wire bytes for the tests: big-endian words, record-marked call messages, and encoding records
 * into byte strings and decoding them back through memory streams. */
#ifndef BRV_TESTS_RPC_XDR_SUPPORT_H
#define BRV_TESTS_RPC_XDR_SUPPORT_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rpc/xdr_prim.h"

/* Big-endian words. */
inline std::string be(uint32_t v)
{
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char *>(&n), 4);
}

inline std::string words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws)
        s += be(w);
    return s;
}

/* The big-endian word at byte offset at; all ones when the bytes run short. */
inline uint32_t word_at(const std::string &s, size_t at)
{
    if (s.size() < at + 4)
        return 0xFFFFFFFFu;
    uint32_t n;
    memcpy(&n, s.data() + at, 4);
    return ntohl(n);
}

/* A call message with AUTH_NONE credential and verifier, then the argument bytes. */
inline std::string call_message(uint32_t xid, uint32_t proc, const std::string &args, uint32_t prog, uint32_t vers)
{
    return words({xid, 0, 2, prog, vers, proc, 0, 0, 0, 0}) + args;
}

/* One record-marked fragment (the last of its record) holding body. */
inline std::string record(const std::string &body) { return be(0x80000000u | static_cast<uint32_t>(body.size())) + body; }

/* A call message as one record. */
inline std::string call_record(uint32_t xid, uint32_t proc, const std::string &args, uint32_t prog, uint32_t vers)
{
    return record(call_message(xid, proc, args, prog, vers));
}

inline std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (i && i % 4 == 0)
            out += ' ';
        out += d[static_cast<unsigned char>(s[i]) >> 4];
        out += d[static_cast<unsigned char>(s[i]) & 15];
    }
    return out;
}

/* Encodes the record; ok reports the coder's answer. */
template <class T> std::string encode(bool_t (*coder)(XDR *, T *), T *rec, bool *ok = nullptr)
{
    std::vector<char> buf(1 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool r = coder(&x, rec);
    if (ok)
        *ok = r;
    std::string out(buf.data(), xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

/* Decodes bytes into a zero-filled record; *used gets the bytes consumed. */
template <class T> bool decode(bool_t (*coder)(XDR *, T *), const std::string &bytes, T *rec, size_t *used = nullptr)
{
    memset(static_cast<void *>(rec), 0, sizeof *rec);
    std::string copy = bytes;
    XDR x;
    xdrmem_create(&x, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
    bool r = coder(&x, rec);
    if (used)
        *used = xdr_getpos(&x);
    xdr_destroy(&x);
    return r;
}

template <class T> void release(bool_t (*coder)(XDR *, T *), T *rec)
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    coder(&x, rec);
}

#endif
