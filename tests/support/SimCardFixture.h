// A library linked against the simulated card on the virtual clock. One line gives a
// test an opened, brought-up library:  SimCardTest::OpenAndBringUp().
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "CardModel.h"
#include "SimSession.h"

namespace tarsa::test {

// The direction of a logged access, as the tables of expected accesses write it.
inline constexpr bool R = false, W = true;

class SimCardTest : public ::testing::Test {
  protected:
    SimCardTest();
    ~SimCardTest() override;

    // KQ_OpenExtMdl on a card of device 0x1535 with every station present (unless the
    // test changed the knobs first); the log is cleared afterwards.
    void OpenAndBringUp();
    // Mode-0 open on the simulated window, no bring-up.
    void OpenCallerWindow();

    uint64_t Now() const;
    sim::AccessLog& log() { return card.log(); }
    const sim::AccessLog& log() const { return card.log(); }
    static uint32_t At(uint32_t station, uint32_t byte) { return station * 512 + byte; }

    sim::CardModel card;

  private:
    SimSession session_{card, /*restartClock=*/true};
};

}  // namespace tarsa::test
