// The one fixture of the module builder tests: a descriptor, the block it builds into
// and the identity the builder names, on a library at its load-time state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "CardState.h"
#include "Tarsa300.h"
#include "modules/ParameterBlock.h"

namespace tarsa::test {

// Parameter values no range of a builder takes.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

class BuilderTest : public ::testing::Test {
  protected:
    // A fresh card record as the default instance: the builders' byte counts land in
    // its download session.
    void SetUp() override {
        record_ = CardState{};
        saved_ = InstallDefaultCard(&record_);
        d = {};
        original = {};
        block = {};
        built = {};
    }
    void TearDown() override { InstallDefaultCard(saved_); }

    // A fresh descriptor in `d` (and a copy of it returned).
    ModuleDescriptor& Descriptor(uint16_t typeCode, uint16_t slot = 0, uint16_t paramCount = 0) {
        d = {};
        d.typeCode = typeCode;
        d.slot = slot;
        d.paramCount = paramCount;
        return d;
    }
    // A block that is not zero, so a test sees what the build overwrote.
    static modules::ParameterBlock Dirty() {
        modules::ParameterBlock b;
        for (auto& byte : b.bytes) byte = 0xAA;
        return b;
    }
    bool BlockIsZero() const {
        for (uint8_t b : block.bytes)
            if (b != 0) return false;
        return true;
    }

    ModuleDescriptor d{};
    ModuleDescriptor original{};  // the descriptor as the test set it up, before a build
    modules::ParameterBlock block{};
    modules::ModuleIdentity built{};

  private:
    CardState record_{};
    CardState* saved_ = nullptr;
};

}  // namespace tarsa::test
