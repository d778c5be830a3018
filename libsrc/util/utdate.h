/* utdate: readers of the date, time and timestamp literal texts used by the escape translation.
 *
 * The text is cut in place into fields; a leading single quote is skipped, missing fields stay 0, and each
 * field is read as a decimal number with optional sign, stopping at the first other character (so a closing
 * quote is ignored). A number beyond the 32-bit range reads as the nearest 32-bit value before it is stored.
 *   str2date       year-month-day ('-' or '/' between the fields)
 *   str2time       hour:minute:second
 *   str2timestamp  year-month-day hour:minute:second.fraction (the fraction as written, not scaled)
 * The results are the date, time and timestamp cells of datasets (util/ctypes.h). */
#ifndef BRV_UTIL_UTDATE_H
#define BRV_UTIL_UTDATE_H

#include <cstdint>

#include "util/ctypes.h"

void str2date(CtDate *out, char *text);
void str2time(CtTime *out, char *text);
void str2timestamp(CtTimestamp *out, char *text);

/* The decimal number at the start of text as atoi reads it, saturated to the 32-bit range. */
int32_t str_to_i32(const char *text);

#endif
