#include "SimCardFixture.h"

#include "CardState.h"
#include "Tarsa300.h"
#include "WindowLayout.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {

SimCardTest::SimCardTest() = default;
// Every test on the simulated card also checks that the library used each register at
// its width; a test that makes a wrong access on purpose clears the failures.
SimCardTest::~SimCardTest() {
    for (const auto& f : card.log().failures())
        ADD_FAILURE() << f.what << ": " << (f.access.write ? "write" : "read") << " of "
                      << int{f.access.width} << " bytes at " << f.access.offset;
}

void SimCardTest::OpenAndBringUp() {
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    log().Clear();
}

void SimCardTest::OpenCallerWindow() {
    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), TARSA_OK);
}

uint64_t SimCardTest::Now() const {
    return platform::test::NowMs();
}

}  // namespace tarsa::test
