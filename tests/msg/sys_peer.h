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
    void Serve(Answer answer = [](SysMessage&) { return true; })
    {
        peer = std::make_unique<QueuePeer>(qid, 20, [answer](const std::vector<uint8_t>& req, long* type) {
            SysMessage m;
            m.target = 1;
            memcpy(&m.command, req.data(), 20);
            *type = m.sender;
            if (!answer(m))
                return std::vector<uint8_t>();
            std::vector<uint8_t> out(20);
            memcpy(out.data(), &m.command, 20);
            return out;
        });
    }
    SysMessage Request(size_t i)
    {
        SysMessage m;
        m.target = 1;
        memcpy(&m.command, peer->requests().at(i).data(), 20);
        return m;
    }
    void Put(int offset, const void* data, int length) { ASSERT_EQ(ShareMemCopyIn(shm, offset, data, length), 0); }
    void Get(int offset, void* data, int length) { ASSERT_EQ(ShareMemCopyOut(shm, offset, data, length), 0); }

    int key = PrivateKey(4);
    int qid = -1;
    int shm = -1;
    std::unique_ptr<QueuePeer> peer;
};
