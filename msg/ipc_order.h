// ipc_order.h - a message queue orders the threads of one process (the
// sender's writes happen before the receiver's reads), but through the
// kernel, where ThreadSanitizer cannot see it. These marks tell it; they
// are empty in every other build.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline char g_ipcOrder;
inline void ipc_before_send() { __tsan_release(&g_ipcOrder); }
inline void ipc_after_receive() { __tsan_acquire(&g_ipcOrder); }
#else
inline void ipc_before_send() {}
inline void ipc_after_receive() {}
#endif
