// lock_free.h - whether an atomic that threads and signal handlers share
// is lock-free on the architecture being built for.
//
// The recorder's ARMv5TE has no exclusive loads and stores. GCC turns the
// atomic read-modify-writes there into calls to libgcc (4 bytes) and
// libatomic (8 bytes), which use the Linux kernel's user helpers: a
// compare-and-swap, its 64-bit form (Linux 3.1 and later) and a barrier,
// each a few instructions at the top of every process's address space,
// restarted by the kernel when interrupted. They take no lock and are safe
// in a signal handler, but the compiler cannot know that, so
// std::atomic<T>::is_always_lock_free is false on that target.
#pragma once

#include <atomic>

template <class T>
constexpr bool dvr_atomic_lock_free() {
#if defined(__arm__) && defined(__linux__)
    return sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8;
#else
    return std::atomic<T>::is_always_lock_free;
#endif
}
