/*
 * Checks how version and model text become numeric codes, then compares the record of the running
 * machine with uname, so the last test expects a Linux host.
 */
#include "engine/os/local_machine_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>

namespace {

TEST(LocalMachineInfoTest, VersionArithmetic) {
    EXPECT_EQ(TE::MachineOSVersion(TE::OS_KIND_MACOS, "10.14.6"), 3 * 10000000 + 10 * 10000 + 14 * 100 + 6);
    EXPECT_EQ(TE::MachineOSVersion(TE::OS_KIND_LINUX, "6.1.0-18-amd64"), 50000000 + 60000 + 100);
    // The fourth part is ignored and patch 153 is expected as 99, the largest value that leaves
    // the minor number's digits alone: 50000 + 1500 + 99.
    EXPECT_EQ(TE::MachineOSVersion(TE::OS_KIND_LINUX, "5.15.153.1-microsoft"), 50000000 + 50000 + 1500 + 99);
    EXPECT_EQ(TE::MachineOSVersion(TE::OS_KIND_LINUX, ""), 50000000);
}

TEST(LocalMachineInfoTest, ModelAndProcessorCodes) {
    struct Case {
        const char* model;
        int value;
    } models[] = {{"iMac19,1", 1},      {"Macmini8,1", 2},     {"MacPro7,1", 3},   {"MacBook10,1", 4},
                  {"MacBookAir9,1", 5}, {"MacBookPro16,1", 6}, {"Standard PC", 0}, {nullptr, 0}};
    // MacBook, MacBookAir and MacBookPro share a prefix, so matching the shortest name first would
    // give 4 for all three.
    for (const Case& c : models) EXPECT_EQ(TE::MachineModelFromText(c.model), c.value);
    EXPECT_EQ(TE::MachineProcessorCode("x86_64"), 0x10002);
    EXPECT_EQ(TE::MachineProcessorCode("i686"), 1);
    EXPECT_EQ(TE::MachineProcessorCode("armv7l"), 3);
    EXPECT_EQ(TE::MachineProcessorCode("aarch64"), 0x10004);
    EXPECT_EQ(TE::MachineProcessorCode("riscv64"), 0);
}

TEST(LocalMachineInfoTest, DescribesThisMachine) {
    const TE::LocalMachineInfo_t* info = TE::GetLocalMachineInfo();
    ASSERT_EQ(info, &TE::g_local_machine_info);
    utsname uts{};
    ASSERT_EQ(::uname(&uts), 0);
    EXPECT_EQ(info->m_nOSKind, TE::OS_KIND_LINUX);
    // Expected values come from uname at run time, so no kernel release or processor is fixed
    // here.
    EXPECT_EQ(info->m_nOSVersion, TE::MachineOSVersion(TE::OS_KIND_LINUX, uts.release));
    EXPECT_EQ(info->m_nProcessor, TE::MachineProcessorCode(uts.machine));
    EXPECT_EQ(info->m_nMachineClass, info->m_nMachineModel != 0 ? 1 : 0);
    EXPECT_NE(std::strstr(info->m_szDesc, uts.release), nullptr);
    EXPECT_EQ(info->m_nReserved, 0);
    EXPECT_EQ(TE::GetLocalMachineInfo(), info);
}

}  // namespace
