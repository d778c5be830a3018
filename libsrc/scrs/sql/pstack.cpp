/* pstack: the bounded stack of pointers. */
#include "scrs/sql/pstack.h"

#include <cstdlib>

PtrStack *pstack_New(uint32_t capacity)
{
    // top is a signed 32-bit index, so this bound keeps the cast in pstack_IsFull and the last
    // index, capacity - 1, in range.
    if (capacity == 0 || capacity > INT32_MAX)
        return nullptr;
    auto *stack = static_cast<PtrStack *>(malloc(sizeof(PtrStack)));
    if (stack == nullptr)
        return nullptr;
    stack->entries = static_cast<void **>(malloc(sizeof(void *) * capacity));
    if (stack->entries == nullptr) {
        free(stack);
        return nullptr;
    }
    stack->capacity = capacity;
    stack->top = -1;
    return stack;
}

// Frees the array of pointers but not the items they point to.
void pstack_Free(PtrStack *stack)
{
    if (stack == nullptr)
        return;
    free(stack->entries);
    free(stack);
}

uint32_t pstack_IsEmpty(const PtrStack *stack)
{
    return stack->top < 0;
}

uint32_t pstack_IsFull(const PtrStack *stack)
{
    // With capacity 3 the stack is full at top 2; an empty one has top -1.
    return stack->top == static_cast<int32_t>(stack->capacity) - 1;
}

void pstack_Push(void *item, PtrStack *stack)
{
    if (pstack_IsFull(stack))
        return;
    stack->entries[++stack->top] = item;
}

void *pstack_Top(const PtrStack *stack)
{
    // A pushed null reads like an empty stack; pstack_IsEmpty tells them apart.
    return pstack_IsEmpty(stack) ? nullptr : stack->entries[stack->top];
}

void *pstack_Pop(PtrStack *stack)
{
    return pstack_IsEmpty(stack) ? nullptr : stack->entries[stack->top--];
}
