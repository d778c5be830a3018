/* xdr_support: encoding records into byte strings and decoding them back through memory streams, for the
 * coder tests. */
#ifndef BRV_TESTS_RPC_XDR_SUPPORT_H
#define BRV_TESTS_RPC_XDR_SUPPORT_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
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
