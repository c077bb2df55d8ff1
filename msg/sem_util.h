// sem_util.h - the process-local lock that the drivers and the controller
// call a semaphore: a heap-allocated default (non-recursive) mutex behind
// an opaque handle. A null handle stands for a missing lock.
#pragma once

#include <pthread.h>

typedef pthread_mutex_t* SemHandle;

// A new unlocked lock, or null (after a diagnostic) when it cannot be made.
SemHandle MakeSem(void);
// Lock / unlock; the pthread call's result, or -1 for a null handle.
int SemWait(SemHandle h);
int SemRelease(SemHandle h);
// Waits for a current holder, destroys and frees the lock. 0, or -1 for a
// null handle.
int DestroySem(SemHandle h);
