/* utrec: helpers for records that several modules share the shape of.
 *
 *   free_ptr_pair(2)       a record beginning with two owned pointers: both released and emptied
 *   free_ptr_array         a record {u32 unused, u32 count, pointer to an array of count owned pointers}:
 *                          every pointer and the array released, count 0, array emptied
 *   copy_counted_rec(2)    copies an XA transaction identifier {i32 format, i32 global id length,
 *                          i32 branch qualifier length, 128 bytes of data} and returns 1
 * The pointers are released with free. */
#ifndef BRV_UTIL_UTREC_H
#define BRV_UTIL_UTREC_H

#include <cstdint>

enum { XID_DATA_SIZE = 128 };

void free_ptr_pair(void *record);
void free_ptr_pair2(void *record);
void free_ptr_array(void *record);

/* Copies the three numbers, then the used part of the data: the two lengths together, each taken as 0 when
 * negative and the sum never more than the 128 bytes that the record holds. */
int copy_counted_rec(void *destination, const void *source);
int copy_counted_rec2(void *destination, const void *source);

#endif
