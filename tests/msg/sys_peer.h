// sys_peer.h - a scripted system server on a private key for the driver
// tests: the driver is opened as client 6 on that key, and each request
// is answered by a function that edits the message in place.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>

#include "ipc_peer.h"
#include "msg/share_mem.h"
#include "msg/sys_msg_drv.h"

class SysDrvTest : public ::testing::Test {
protected:
    using Answer = std::function<bool(SysMessage& m)>; // false: no reply

    void SetUp() override
    {
        testing::internal::CaptureStderr();
        ASSERT_EQ(SysDrvInitKey(6, key), 0);
        testing::internal::GetCapturedStderr();
        qid = gSysMsgId;
        shm = ShareMemId();
    }
    void TearDown() override
    {
        peer.reset();
        SysDrvExit();
        RemoveQueueKey(key);
        RemoveSegmentKey(key);
    }
    // Starts the peer; the default answer accepts the request's length.
    void Serve(Answer answer = [](SysMessage&) { return true; }) { peer = ServeAs<SysMessage>(qid, answer); }
    SysMessage Request(size_t i) { return RequestAs<SysMessage>(*peer, i); }
    void Put(int offset, const void* data, int length) { ASSERT_EQ(ShareMemCopyIn(shm, offset, data, length), 0); }
    void Get(int offset, void* data, int length) { ASSERT_EQ(ShareMemCopyOut(shm, offset, data, length), 0); }

    int key = PrivateKey(4);
    int qid = -1;
    int shm = -1;
    std::unique_ptr<QueuePeer> peer;
};
