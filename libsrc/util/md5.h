/* md5: the MD5 message digest (RFC 1321). MD5Init, then MD5Update over the message in as many pieces as
 * wanted, then MD5Final writes the 16-byte digest in the standard byte order. */
#ifndef BRV_UTIL_MD5_H
#define BRV_UTIL_MD5_H

#include <cstdint>

struct Md5Context {
    uint32_t state[4];         /* A, B, C, D */
    uint32_t count[2];         /* bits hashed, low word first */
    unsigned char buffer[64];  /* input not yet consumed */
};

void MD5Init(Md5Context *context);
void MD5Update(Md5Context *context, const void *data, uint32_t length);
void MD5Final(unsigned char digest[16], Md5Context *context);

#endif
