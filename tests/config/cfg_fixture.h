// A scratch unit for the configuration tests: the storage root and the
// GPIO line files in a temporary folder, an environment with its records.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "platform/platform.h"

class CfgTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/test_config.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Parents come before their children so each mkdir finds its parent; mkdir's result is
        // ignored.
        for (const char* d : {"/mnt", "/mnt/mmc", "/mnt/mmc/setting", "/mnt/nand", "/mnt/nand/system",
                              "/mnt/nand/system/qm7", "/tmp", "/gio", "/board", "/dev"})
            mkdir((root_ + d).c_str(), 0755);
        // Storage and GPIO paths point into the scratch root; TearDown sets both back to nullptr
        // before the folder is removed.
        Storage_setRoot(root_.c_str());
        plat_gio_set_dir((root_ + "/gio").c_str());
        // The zero-filled block means any field SystemCfgDefaults does not set reads as zero.
        env_.cfg = static_cast<SystemConfig*>(calloc(1, sizeof(SystemConfig)));
        env_.battery.store(SupplyRecord{12, 6, 0});
        SystemCfgDefaults(env_.cfg);
        env_.securityLed = 1;
        env_.timeOffIdx = 8;
        env_.bootPartition = 1;
        // device_type is a global: it is saved here and restored in TearDown, and each test starts
        // with 30.
        savedDeviceType_ = device_type;
        device_type = 30;
        // These global flags are reset so that one test's settings do not carry into the next.
        g_QualityCheck = g_FactoryCheck = g_GpsDebug = g_AXIS_Log = g_GpsReset = 0;
        g_have_sdcard = 1;
    }
    void TearDown() override {
        DeinitSystemConf(&env_);
        Storage_setRoot(nullptr);
        plat_gio_set_dir(nullptr);
        device_type = savedDeviceType_;
        std::filesystem::remove_all(root_);
    }

    std::string path(const std::string& p) const { return root_ + p; }
    void put(const std::string& p, const std::string& bytes) const {
        std::ofstream(path(p), std::ios::binary) << bytes;
    }
    bool has(const std::string& p) const { return access(path(p).c_str(), F_OK) == 0; }
    std::string get(const std::string& p) const {
        std::ifstream f(path(p), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Writes the level text as the line's file, e.g. gio(11, "1") writes "1" to /gio/gio11.
    void gio(int line, const char* level) const { put("/gio/gio" + std::to_string(line), level); }
    // Gives 0 for a missing file, so a test can compare inodes before and after to see whether a
    // file was replaced.
    ino_t inode(const std::string& p) const {
        struct stat st;
        return stat(path(p).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string root_;
    EnvData env_{};
    uint16_t savedDeviceType_ = 30;
};

// Little-endian word `i` of a byte string.
inline int32_t word_at(const std::string& bytes, size_t offset) {
    // Builds from byte offset+3 down to offset, so "\x01\x00\x00\x00" gives 1; at() throws
    // std::out_of_range when fewer than four bytes remain.
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--)
        v = v << 8 | (uint8_t)bytes.at(offset + k);
    return (int32_t)v;
}
