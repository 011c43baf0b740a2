// svmemhooks: allocation callbacks with a context argument for an outside caller: a plain pair
// and a pair that counts the bytes requested within a counting period.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// malloc of size bytes (null when it fails or size is negative); the context is ignored.
void* ZMHmalloc(void* context, int32_t size);
// free of the pointer (null is accepted).
void ZMHfree(void* context, void* pointer);
// As ZMHmalloc; adds size to the running total, which restarts from 0 while counting is off.
void* KVO_malloc(void* context, int32_t size);
// The same function as ZMHfree.
void KVO_free(void* context, void* pointer);
// Clears the total and switches counting on.
void KVO_mallocStart(void);
// Clears the total and switches counting off; returns 0.
int32_t KVO_mallocEnd(void);

#ifdef __cplusplus
}
#endif
