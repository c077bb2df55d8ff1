// msg_util.h - System V message queues with the drivers' buffer
// convention: every buffer starts with a 32-bit message type followed by
// the body, and sizes count the whole buffer (the kernel gets size - 4).
#pragma once

// Largest body a buffer may carry (the kernel's default message size).
#define MSG_MAX_BODY 8192

// Opens the queue of `key`, creating it (mode 0666) when it does not
// exist yet. The identifier, or a negative value.
int Msg_Init(int key);
// Sends size - 4 body bytes, blocking while the queue is full. 0 or -1.
int Msg_Send(int qid, const void* buf, int size);
// Waits for a message of exactly `type` and receives up to size - 4 body
// bytes after the type word. The number of body bytes, or -1.
int Msg_Rsv(int qid, int type, void* buf, int size);
// Msg_Send, then (when it succeeded) Msg_Rsv into the same buffer.
int Msg_Send_Rsv(int qid, int type, void* buf, int size);
// Removes the queue. 0.
int Msg_Kill(int qid);
