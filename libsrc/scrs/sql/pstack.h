/* pstack: the bounded stack of pointers (PtrStack), fixed in size at creation. (Parse-tree rendering keeps
 * a growable stack of its own, see ptree.cpp.)
 * A push on a full stack does nothing; top and pop answer null on an empty one. */
#ifndef BRV_SCRS_SQL_PSTACK_H
#define BRV_SCRS_SQL_PSTACK_H

#include <cstdint>

struct PtrStack {
    uint32_t capacity;   /* entries, fixed at creation */
    int32_t top;         /* index of the top entry; -1 when empty */
    void **entries;      /* capacity pointers, owned */
};

/* Null for a capacity of 0 (or above INT32_MAX) or when memory runs out. */
PtrStack *pstack_New(uint32_t capacity);
void pstack_Free(PtrStack *stack);
uint32_t pstack_IsEmpty(const PtrStack *stack);
uint32_t pstack_IsFull(const PtrStack *stack);
void pstack_Push(void *item, PtrStack *stack);
void *pstack_Top(const PtrStack *stack);
void *pstack_Pop(PtrStack *stack);

#endif
