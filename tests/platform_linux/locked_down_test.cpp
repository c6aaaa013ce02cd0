// What the sysfs path says when the kernel or the card's function stands in the way:
// a kernel locked down (as Debian's is under Secure Boot) refuses every mapping of a
// resource file with EPERM, and the user is told to bind the function to vfio-pci; a
// function whose memory decoding is off, or that reads all ones in config space, is
// said so, on the open's debug line and in find_cards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FakeSystem.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"

namespace {

using tarsa::test::FakeSystem;
namespace fs = std::filesystem;

class SysfsRefusals : public ::testing::Test {
  protected:
    static constexpr const char* kAddress = "0000:03:00.0";

    SysfsRefusals() {
        setenv("TARSA300_DEBUG", "stderr", 1);
        system.AddFunction(kAddress, 0x11D4, 0x1535);
    }
    ~SysfsRefusals() override {
        if (sealed_ >= 0) close(sealed_);
    }

    // The window's resource file as one whose shared writable mapping the kernel
    // refuses with EPERM, as a locked-down kernel refuses every resource file: a memory
    // file sealed against writes, reached through this process's descriptor.
    void RefuseMappingWithEperm() {
        sealed_ = memfd_create("sealed-bar", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_EQ(ftruncate(sealed_, 16384), 0);
        ASSERT_EQ(fcntl(sealed_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
        const fs::path resource = system.Function(kAddress) / "resource2";
        fs::remove(resource);
        fs::create_symlink("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(sealed_),
                           resource);
    }
    std::string Resource() const { return (system.Function(kAddress) / "resource2").string(); }

    // The open's debug output: KQMT_Open_TS on the second-generation bus maps without a
    // bring-up, so that a card whose window stays zero costs no time-out.
    static std::string OpenSays(int16_t expected) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(KQMT_Open_TS(1, TARSA_BUS_TYPE_301, 0), expected);
        KQ_CloseExtMdl();
        return testing::internal::GetCapturedStderr();
    }

    FakeSystem system;

  private:
    int sealed_ = -1;
};

TEST_F(SysfsRefusals, ALockedDownKernelGetsTheWayToVfio) {
    RefuseMappingWithEperm();
    const std::string lockedDown = "cannot map " + Resource() +
                                   ": the kernel is locked down (Secure Boot); bind 0000:03:00.0 "
                                   "to vfio-pci, as root: tarsa bind 0000:03:00.0 --vfio";
    struct Case {
        const char* lockdown;  // the lockdown file, none when null
        const char* driver;    // the driver bound, none when null
        std::string said;
    };
    const Case cases[] = {
        {"none [integrity] confidentiality", nullptr, lockedDown},
        {"none integrity [confidentiality]", nullptr, lockedDown},
        // No lockdown file (securityfs not mounted): EPERM is taken for the lockdown.
        {nullptr, nullptr, lockedDown},
        {"[none] integrity confidentiality", nullptr,
         "cannot map " + Resource() + ": Operation not permitted"},
        // A function bound to another driver is named with it.
        {"none [integrity] confidentiality", "uio_pci_generic",
         "cannot map " + Resource() +
             ": the kernel is locked down (Secure Boot); bind 0000:03:00.0 to vfio-pci (it is "
             "bound to uio_pci_generic), as root: tarsa bind 0000:03:00.0 --vfio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove(system.root / "sys/kernel/security/lockdown");
        fs::remove(system.Function(kAddress) / "driver");
        if (c.lockdown != nullptr) system.SetLockdown(c.lockdown);
        if (c.driver != nullptr) system.BindTo(kAddress, c.driver);
        EXPECT_EQ(OpenSays(TARSA_ERR_NO_WINDOW), "tarsa300: " + c.said + "\n");
        const auto cards = tarsa300::find_cards();
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_FALSE(cards[0].usable);
        EXPECT_EQ(cards[0].reason, c.said);
        EXPECT_EQ(cards[0].access, "sysfs");
    }
}

// The mapping stands (the bring-up that follows decides the open's result); the debug
// line says beforehand why the card will not answer.
TEST_F(SysfsRefusals, ConfigSpaceSaysWhyTheCardWillNotAnswer) {
    struct Case {
        uint16_t vendor, command;
        std::string said;  // empty: nothing to say
    };
    const Case cases[] = {
        {0x11D4, 0x0002, ""},
        {0x11D4, 0x0406, ""},
        {0x11D4, 0x0000,
         "0000:03:00.0: memory decoding is off (bit 1 of the PCI command word); turn it on as "
         "root: setpci -s 0000:03:00.0 COMMAND=0x02:0x02"},
        {0x11D4, 0x0405,
         "0000:03:00.0: memory decoding is off (bit 1 of the PCI command word); turn it on as "
         "root: setpci -s 0000:03:00.0 COMMAND=0x02:0x02"},
        {0xFFFF, 0xFFFF,
         "0000:03:00.0: the card does not answer on the bus (its vendor id in config space "
         "reads 0xffff)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        system.SetConfig(kAddress, c.vendor, 0x1535, c.command);
        EXPECT_EQ(OpenSays(TARSA_OK), c.said.empty() ? "" : "tarsa300: " + c.said + "\n");
        const auto cards = tarsa300::find_cards();
        EXPECT_EQ(cards[0].usable, c.said.empty());
        EXPECT_EQ(cards[0].reason, c.said);
    }
}

}  // namespace
