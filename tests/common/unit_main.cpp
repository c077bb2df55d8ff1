// The main of every unit test program: GoogleTest, with the machine guard
// installed so that no test runs a command on the machine it runs on.
#include <gtest/gtest.h>

#include "tests/common/command_recorder.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    InstallMachineGuard();
    return RUN_ALL_TESTS();
}
