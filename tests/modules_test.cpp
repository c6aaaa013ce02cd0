// Type-code dispatch and the fixed-layout module builders: byte images worked out by
// hand from the module documentation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "BuilderFixture.h"
#include "CardState.h"
#include "Tarsa300.h"
#include "download/DownloadSession.h"
#include "modules/BuildParameterBlock.h"

using namespace tarsa;
using tarsa::modules::BuildParameterBlock;
using tarsa::modules::ModuleIdentity;
using tarsa::modules::ParameterBlock;

namespace {

using ModulesTest = test::BuilderTest;

// The 24 bytes of a fixed-layout block, the rest of the 240 zero.
std::array<uint8_t, 240> FixedImage(uint8_t slot, uint8_t id0, uint8_t id1) {
    std::array<uint8_t, 240> image{};
    const uint8_t head[24] = {24, 1, slot, id0, id1,  0,    0,    0,    0,    0,    0,    0,
                              0,  0, 0,    4,   0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03};
    for (int i = 0; i < 24; ++i) image[i] = head[i];
    return image;
}

std::array<uint8_t, 240> BlockBytes(const ParameterBlock& b) {
    std::array<uint8_t, 240> out{};
    for (int i = 0; i < 240; ++i) out[i] = b.bytes[i];
    return out;
}

TEST_F(ModulesTest, In1Out1ModuleInSlotSeven) {
    ModuleDescriptor d = Descriptor(10012, 7);
    ParameterBlock b = Dirty();
    EXPECT_EQ(BuildParameterBlock(&d, &b, built), TARSA_OK);
    const uint8_t head[24] = {24, 1, 7, 0xC9, 0xBF, 0,    0,    0,    0,    0,    0,    0,
                              0,  0, 0, 4,    0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03};
    for (int i = 0; i < 24; ++i) EXPECT_EQ(b.bytes[i], head[i]) << i;
    for (int i = 24; i < 240; ++i) EXPECT_EQ(b.bytes[i], 0) << i;
    EXPECT_EQ(built.inputBytes, 1);
    EXPECT_EQ(built.outputBytes, 1);
}

TEST_F(ModulesTest, EveryFixedLayoutCode) {
    struct Case {
        uint16_t typeCode;
        uint8_t id0, id1;
        uint16_t in, out;
    };
    const Case cases[] = {
        {10002, 0xC3, 0x9F, 4, 0}, {10004, 0xC2, 0x9F, 2, 0}, {10006, 0xC2, 0x9F, 2, 0},
        {10017, 0xC2, 0x9F, 2, 0}, {10012, 0xC9, 0xBF, 1, 1}, {10011, 0xD2, 0xBF, 2, 2},
        {10009, 0xC8, 0xAF, 0, 1}, {10010, 0xC8, 0xAF, 0, 1}, {10007, 0xD0, 0xAF, 0, 2},
        {10014, 0xD0, 0xAF, 0, 2}, {10015, 0xD0, 0xAF, 0, 2}, {10018, 0xD0, 0xAF, 0, 2},
        {10008, 0xD8, 0xAF, 0, 4},
    };
    for (const auto& c : cases) {
        for (uint16_t slot : {0, 3, 31}) {
            built = {};
            ModuleDescriptor d = Descriptor(c.typeCode, slot);
            ParameterBlock b = Dirty();
            ASSERT_EQ(BuildParameterBlock(&d, &b, built), TARSA_OK) << c.typeCode;
            EXPECT_EQ(BlockBytes(b), FixedImage(static_cast<uint8_t>(slot), c.id0, c.id1))
                << c.typeCode << " slot " << slot;
            EXPECT_EQ(built.inputBytes, c.in) << c.typeCode;
            EXPECT_EQ(built.outputBytes, c.out) << c.typeCode;
        }
    }
}

TEST_F(ModulesTest, ParametersAndCountAreNotRead) {
    ModuleDescriptor plain = Descriptor(10015, 5);
    ModuleDescriptor odd = Descriptor(10007, 5);
    odd.paramCount = 128;
    odd.station = 9;
    odd.reserved0 = 0xFFFF;
    for (auto& r : odd.reserved1) r = 0xEE;
    for (auto& p : odd.P) p = std::numeric_limits<double>::quiet_NaN();
    odd.P[0] = 1e300;
    ParameterBlock a = Dirty(), b = Dirty();
    EXPECT_EQ(BuildParameterBlock(&plain, &a, built), TARSA_OK);
    EXPECT_EQ(BuildParameterBlock(&odd, &b, built), TARSA_OK);
    EXPECT_EQ(BlockBytes(a), BlockBytes(b));
    EXPECT_EQ(BlockBytes(a), FixedImage(5, 0xD0, 0xAF));
}

TEST_F(ModulesTest, OnlyTheLowByteOfTheSlotIsSent) {
    ModuleDescriptor d = Descriptor(10008, 0x0105);
    ParameterBlock b = Dirty();
    EXPECT_EQ(BuildParameterBlock(&d, &b, built), TARSA_OK);
    EXPECT_EQ(b.bytes[2], 0x05);
}

// The builders keep no count; the download adds each built module's bytes.
TEST_F(ModulesTest, CountsAddUpAcrossBuilds) {
    ModuleDescriptor in4 = Descriptor(10002, 0), io2 = Descriptor(10011, 1);
    ParameterBlock b;
    ModuleIdentity first{}, second{};
    EXPECT_EQ(BuildParameterBlock(&in4, &b, first), TARSA_OK);
    EXPECT_EQ(BuildParameterBlock(&io2, &b, second), TARSA_OK);
    EXPECT_EQ(first.inputBytes, 4);
    EXPECT_EQ(second.outputBytes, 2);
    download::AddModuleBytes(tarsa::DefaultCard().download, first.inputBytes, first.outputBytes);
    download::AddModuleBytes(tarsa::DefaultCard().download, second.inputBytes, second.outputBytes);
    EXPECT_EQ(tarsa::DefaultCard().download.inputBytes, 6);
    EXPECT_EQ(tarsa::DefaultCard().download.outputBytes, 2);
}

TEST_F(ModulesTest, CodesWithoutBuilderLeaveAZeroBlockAndNoCounts) {
    for (uint16_t code : {0, 9999, 10003, 10005, 10029, 65535}) {
        built = {};
        ModuleDescriptor d = Descriptor(code, 2);
        ParameterBlock b = Dirty();
        EXPECT_EQ(BuildParameterBlock(&d, &b, built), TARSA_ERR_NOT_FOUND) << code;
        EXPECT_EQ(BlockBytes(b), (std::array<uint8_t, 240>{})) << code;
        EXPECT_EQ(built.inputBytes, 0);
        EXPECT_EQ(built.outputBytes, 0);
    }
}

TEST_F(ModulesTest, NullDescriptorOrBlockWritesNothing) {
    ModuleDescriptor d = Descriptor(10008, 1);
    ParameterBlock b = Dirty();
    EXPECT_EQ(BuildParameterBlock(nullptr, &b, built), TARSA_ERR_NULL_BLOCK);
    EXPECT_EQ(b.bytes[0], 0xAA);
    EXPECT_EQ(BuildParameterBlock(&d, nullptr, built), TARSA_ERR_NULL_BLOCK);
    EXPECT_EQ(built.outputBytes, 0);
}

}  // namespace
