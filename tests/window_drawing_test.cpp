/*
 * Checks is_software_renderer against a table of renderer strings, and a failure prints the string
 * that caused it.
 */
#include <gtest/gtest.h>

#include "window_drawing.h"

using reelcard::is_software_renderer;

TEST(WindowDrawing, SoftwareRasterizersAreTold) {
    struct Row {
        const char* renderer;
        bool software;
    };
    // LLVM in the name does not decide it: llvmpipe is software, yet the Radeon row also names
    // LLVM and is not. An empty name counts as not software.
    for (const Row& row : {Row{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Row{"softpipe", true},
                           Row{"Software Rasterizer", true}, Row{"GDI Generic", true},
                           Row{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                           Row{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
                           Row{"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false}, Row{"", false}})
        EXPECT_EQ(is_software_renderer(row.renderer), row.software) << row.renderer;
}
