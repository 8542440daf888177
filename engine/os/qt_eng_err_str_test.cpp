/*
 * Checks code and text pairs from one table, including values just past the end of a range, which
 * must give the unknown text.
 */
#include "engine/os/qt_eng_err_str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QTEngErrStrTest, Table) {
    struct Case {
        // Unsigned, so that patterns such as 0x80000000 fit a braced initialiser; with an int
        // member they would be a narrowing error.
        unsigned code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {1, "False"},
        {2, "More Item(s)"},
        {3, "No More Item"},
        {4, "Need Input Data"},
        {static_cast<unsigned>(-1), "Generic Error"},
        {static_cast<unsigned>(-2), "Generic Error -2"},
        {static_cast<unsigned>(-9), "Generic Error -9"},
        {0x80000000, "Out of Memory"},
        {0x80000001, "Null Pointer"},
        {0x80000002, "Invalid Argument"},
        {0x80000003, "Error Building Topo"},
        {0x80000004, "Error Starting Engine"},
        {0x80000005, "Error Stopping Engine"},
        {0x80000006, "Item Not Found"},
        {0x80010000, "Error Creating Audio Capture"},
        {0x80010001, "Error Initializing Audio Capture"},
        {0x80010002, "Error Starting Audio Capture"},
        {0x80010003, "Error Creating Audio Renderer"},
        {0x80010004, "Error Initializing Audio Renderer"},
        {0x80010005, "Error Starting Audio Renderer"},
        {0x80020000, "Error QT xxx"},
        {0x20000, "Warning QT ooo"},
        {5, "Unknown Error"},
        {static_cast<unsigned>(-10), "Unknown Error"},
        {0x80000007, "Unknown Error"},
    };
    for (const Case& c : cases) {
        // The cast turns the pattern back into the int that the function takes, and hex output
        // makes a failing high-bit code match its spelling in the table.
        EXPECT_STREQ(TE::QTEngErrStr(static_cast<int>(c.code)), c.text) << std::hex << c.code;
    }
}

}  // namespace
