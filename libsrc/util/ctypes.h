/* ctypes: the agent's C type codes, the value types of dataset columns and of every value exchanged
 * with a client. Codes 15, 16 and 26 hold a length and a pointer to a buffer that the cell owns. */
#ifndef BRV_UTIL_CTYPES_H
#define BRV_UTIL_CTYPES_H

#include <cstdint>

enum : uint32_t {
    CT_NONE = 0,        /* no value is stored */
    CT_CHAR = 1,        /* fixed-length narrow text of L bytes, not terminated */
    CT_BIT = 2,         /* u8, 0 or 1 */
    CT_TINYINT = 3,     /* i8 */
    CT_SHORT = 4,       /* i16 */
    CT_LONG = 5,        /* i32 */
    CT_UTINYINT = 6,    /* u8 */
    CT_USHORT = 7,      /* u16 */
    CT_ULONG = 8,       /* u32 */
    CT_FLOAT = 9,       /* 4-byte IEEE float */
    CT_DOUBLE = 10,     /* 8-byte IEEE double */
    CT_DATE = 11,       /* CtDate */
    CT_TIME = 12,       /* CtTime */
    CT_TIMESTAMP = 13,  /* CtTimestamp */
    CT_BINARY = 14,     /* fixed-length bytes, L of them */
    CT_LONGCHAR = 15,   /* DatasetLongCell: length in bytes, owned narrow text */
    CT_LONGBINARY = 16, /* DatasetLongCell: length in bytes, owned bytes */
    CT_STRING = 17,     /* NUL-terminated narrow text, at most L bytes before the NUL */
    CT_VARCHAR8 = 18,   /* u8 length, then the text bytes */
    CT_VARCHAR16 = 19,  /* u16 length, then the text bytes */
    CT_VARCHAR32 = 20,  /* u32 length, then the text bytes */
    CT_VARBINARY8 = 21, /* u8 length, then the bytes */
    CT_VARBINARY16 = 22,/* u16 length, then the bytes */
    CT_VARBINARY32 = 23,/* u32 length, then the bytes */
    CT_WCHAR = 24,      /* fixed-length UTF-16 text of L characters, not terminated */
    CT_WSTRING = 25,    /* UTF-16 text ending in a 16-bit NUL, at most L characters */
    CT_LONGWCHAR = 26,  /* DatasetLongCell: length in characters, owned UTF-16 text */
    CT_WVARCHAR32 = 27, /* u32 length in characters, then the UTF-16 characters */
};

/* The date, time and timestamp cells (the layouts of the ODBC date and time records). */
struct CtDate {
    int16_t year;
    uint16_t month;
    uint16_t day;
};

struct CtTime {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};

struct CtTimestamp {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};

/* The cell of the three pointer forms: the length, then the buffer that the cell owns. */
struct DatasetLongCell {
    uint32_t length; /* bytes (15, 16) or characters (26) */
    void *buffer;    /* separately allocated with the runtime library; released with the column */
};

static_assert(sizeof(CtDate) == 6 && sizeof(CtTime) == 6 && sizeof(CtTimestamp) == 16);
static_assert(sizeof(DatasetLongCell) == 16);

/* True for the C types whose cells own a separately allocated buffer. */
inline bool ctype_HasBuffer(uint32_t ctype)
{
    return ctype == CT_LONGCHAR || ctype == CT_LONGBINARY || ctype == CT_LONGWCHAR;
}

#endif
