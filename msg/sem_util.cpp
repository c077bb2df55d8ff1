// sem_util.cpp - see sem_util.h.
#include "msg/sem_util.h"

#include <stdio.h>
#include <stdlib.h>

#include "msg/msg_diag.h"

SemHandle MakeSem(void)
{
    // The mutex lives on the heap so that the handle can be passed around and freed by DestroySem.
    SemHandle h = static_cast<SemHandle>(malloc(sizeof(pthread_mutex_t)));
    if (h == nullptr) {
        MSG_DIAG("Err: Not enough memory!!\n");
        return nullptr;
    }
    // On a failed init the memory is freed and null returned, so no half-made lock escapes.
    if (pthread_mutex_init(h, nullptr) != 0) {
        MSG_DIAG("Err: Sem_Creat init faill!!\n");
        free(h);
        return nullptr;
    }
    return h;
}

int SemWait(SemHandle h)
{
    if (h == nullptr) {
        MSG_DIAG("Err: Invalid Semaphore handler\n");
        return -1;
    }
    // Returns the pthread result: 0 on success, an error number otherwise.
    return pthread_mutex_lock(h);
}

int SemRelease(SemHandle h)
{
    if (h == nullptr) {
        MSG_DIAG("Err: Invalid Semaphore handler\n");
        return -1;
    }
    return pthread_mutex_unlock(h);
}

int DestroySem(SemHandle h)
{
    if (h == nullptr) {
        MSG_DIAG("Err: Invalid Semaphore handler\n");
        return -1;
    }
    // A thread still inside its critical section finishes first.
    pthread_mutex_lock(h);
    // Released again before destroy, because destroying a locked mutex is undefined.
    pthread_mutex_unlock(h);
    if (pthread_mutex_destroy(h) != 0)
        MSG_DIAG("Err: Sem_kill faill!!\n");
    // The handle dangles after this and must not be used again.
    free(h);
    return 0;
}
