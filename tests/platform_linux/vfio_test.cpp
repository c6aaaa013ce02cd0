// The VFIO path of the Linux loader, on a small copy of a system's files and a stand-in
// for the kernel's VFIO driver: a function bound to vfio-pci is mapped as regions of its
// VFIO device file (the window and the eHMI window from one open of its group),
// released in reverse order; the group, which one program at a time may have open,
// makes every open of a held card fail naming the holder; each refusal says what is
// missing. And handing a function to vfio-pci (bind_vfio, unbind_vfio).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "FakeSystem.h"
#include "OtherProgram.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"

namespace {

using tarsa::test::FakeSystem;
using tarsa::test::FakeVfio;
using tarsa::test::OtherProgram;
using tarsa300::Card;
namespace fs = std::filesystem;

constexpr const char* kAddress = "0000:03:00.0";
constexpr uint32_t kGroup = 7;

// What `call` throws: its code, and in `what` its text without the code's meaning.
int Thrown(const std::function<void()>& call, std::string* what = nullptr) {
    try {
        call();
    } catch (const std::system_error& e) {
        EXPECT_EQ(&e.code().category(), &tarsa300::result_category());
        const std::string text = e.what();
        const std::string meaning = ": " + e.code().message();
        if (what != nullptr)
            *what = text.size() >= meaning.size() &&
                            text.compare(text.size() - meaning.size(), meaning.size(), meaning) == 0
                        ? text.substr(0, text.size() - meaning.size())
                        : text;
        return e.code().value();
    }
    ADD_FAILURE() << "nothing thrown";
    return 0;
}

std::string CommandName(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

bool CloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A card bound to vfio-pci in IOMMU group 7, with the window and the eHMI window.
class VfioCard : public ::testing::Test {
  protected:
    VfioCard() {
        setenv("TARSA300_DEBUG", "stderr", 1);
        system.AddFunction(kAddress, 0x11D4, 0x1535, /*ehmi=*/true);
        system.BindTo(kAddress, "vfio-pci");
        system.SetGroup(kAddress, kGroup);
        window = kernel.AddRegion(2, 16384);
        ehmi = kernel.AddRegion(3, 16384);
    }
    // Every descriptor the loader opened is closed again.
    void ExpectNothingHeld() const {
        EXPECT_TRUE(kernel.Held().empty()) << kernel.Held().size() << " descriptors left";
    }

    FakeSystem system;
    FakeVfio kernel{system, kAddress, kGroup};
    uint8_t* window = nullptr;
    uint8_t* ehmi = nullptr;
};

const std::vector<std::string> kOpened{
    "open container", "api version",   "check extension 1", "open group",
    "group status",   "set container", "set iommu 1",       "get device 0000:03:00.0"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(VfioCard, TheWindowAndTheEhmiWindowAreRegionsOfOneOpenDevice) {
    {
        Card card = Card::open({.bring_up = false});
        EXPECT_EQ(card.pci_address(), kAddress);
        const std::array<uint8_t, 2> bytes{0x12, 0x34};
        card.write(0x100, bytes);
        EXPECT_EQ(window[0x100], 0x12);
        EXPECT_EQ(window[0x101], 0x34);
        window[0x200] = 0x5A;
        std::array<uint8_t, 1> read{};
        card.read(0x200, read);
        EXPECT_EQ(read[0], 0x5A);

        card.map_ehmi();
        const std::array<uint8_t, 1> ehmiByte{0xAB};
        card.write_ehmi(0x10, ehmiByte);
        EXPECT_EQ(ehmi[0x10], 0xAB);
        EXPECT_EQ(window[0x10], 0);

        EXPECT_EQ(kernel.log,
                  Concat(kOpened, {"region info 2", "map 16384 of region 2 read-write",
                                   "region info 3", "map 16384 of region 3 read-write"}));
        for (const auto& opened : kernel.opened) {
            SCOPED_TRACE(opened.path);
            EXPECT_EQ(opened.flags, O_RDWR | O_CLOEXEC);
        }
        const auto held = kernel.Held();
        ASSERT_EQ(held.size(), 3u);
        for (const auto& [fd, kind] : held) EXPECT_TRUE(CloseOnExec(fd)) << kind;
        kernel.log.clear();
    }
    // The windows go first, then what they came from, in reverse order of opening.
    EXPECT_EQ(kernel.log,
              (std::vector<std::string>{"unmap 16384", "unmap 16384", "close device",
                                        "unset container", "close group", "close container"}));
    ExpectNothingHeld();
}

// The mapping is of the device file: the card is there while its function is, bound to
// vfio-pci; unbound (or removed), it is gone.
TEST_F(VfioCard, TheCardIsPresentWhileItsFunctionIsBoundToVfio) {
    Card card = Card::open({.bring_up = false});
    EXPECT_TRUE(card.health().present);
    system.BindTo(kAddress, "igb");
    EXPECT_FALSE(card.health().present);
}

TEST_F(VfioCard, AReadOnlyOpenMapsTheRegionReadOnly) {
    Card card = Card::open({.read_only = true});
    EXPECT_EQ(kernel.log.back(), "map 16384 of region 2 read-only");
    const std::array<uint8_t, 1> byte{1};
    EXPECT_EQ(Thrown([&] { card.write(0, byte); }), TARSA_ERR_READ_ONLY);
    card.map_ehmi();
    EXPECT_EQ(kernel.log.back(), "map 16384 of region 3 read-only");
}

// One program at a time has the group open: whether the holder writes or only reads,
// every other program's open fails, the C++ open with 40 naming the holder, the C open
// with -6 and the holder on the debug line; find_cards names it without opening
// anything.
TEST_F(VfioCard, AGroupAnotherProgramHoldsRefusesEveryOpenNamingTheHolder) {
    for (const bool holderReadsOnly : {false, true}) {
        SCOPED_TRACE(holderReadsOnly ? "the holder reads only" : "the holder writes");
        OtherProgram other({.bring_up = false, .read_only = holderReadsOnly});
        const std::string holder =
            "process " + std::to_string(other.pid()) + " (" + CommandName(other.pid()) + ")";
        for (const bool readOnly : {false, true}) {
            std::string what;
            EXPECT_EQ(
                Thrown([&] { Card::open({.bring_up = false, .read_only = readOnly}); }, &what),
                TARSA_ERR_CARD_HELD);
            EXPECT_NE(what.find("0000:03:00.0 is held by " + holder), std::string::npos) << what;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "tarsa300: 0000:03:00.0 is held by " + holder + ", which has " +
                            system.GroupFile(kGroup).string() +
                            " open (a VFIO group opens in one program at a time)\n");

        const auto cards = tarsa300::find_cards();
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].access, "vfio");
        EXPECT_EQ(cards[0].vfio_group, kGroup);
        EXPECT_EQ(cards[0].held_by, other.pid());
        EXPECT_FALSE(cards[0].usable);
        EXPECT_EQ(cards[0].reason, system.GroupFile(kGroup).string() + " is open in " + holder +
                                       ", and a VFIO group opens in one program at a time");
        ExpectNothingHeld();
        other.Stop();
        EXPECT_NO_THROW(Card::open({.bring_up = false}));
        const auto free = tarsa300::find_cards();
        EXPECT_TRUE(free[0].usable) << free[0].reason;
        EXPECT_FALSE(free[0].held_by.has_value());
    }
}

// Within one program the group is opened once: the claim is settled as between two
// opens of one resource file. A second writer is refused, a reader maps beside the
// writer, the C open maps without the claim; the group goes with the last window.
TEST_F(VfioCard, InOneProgramTheOpensShareTheGroupAndTheClaimStands) {
    Card writer = Card::open({.bring_up = false});
    std::string what;
    EXPECT_EQ(Thrown([] { Card::open({.bring_up = false}); }, &what), TARSA_ERR_CARD_HELD);
    EXPECT_NE(what.find("0000:03:00.0 is held by process " + std::to_string(getpid())),
              std::string::npos)
        << what;
    Card reader = Card::open({.read_only = true});
    // The C open beside this program's writer is refused as beside another program's;
    // forced, it shares the group unclaimed.
    const std::string self =
        "process " + std::to_string(getpid()) + " (" + CommandName(getpid()) + ")";
    testing::internal::CaptureStderr();
    EXPECT_EQ(KQMT_Open_TS(1, TARSA_BUS_TYPE_301, 0), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarsa300: 0000:03:00.0 is held by " + self +
                  ": not opened (TARSA300_FORCE=1 opens it all the same, and both programs "
                  "then write the card)\n");
    setenv("TARSA300_FORCE", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KQMT_Open_TS(1, TARSA_BUS_TYPE_301, 0), TARSA_OK);
    unsetenv("TARSA300_FORCE");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarsa300: 0000:03:00.0 opened with TARSA300_FORCE=1 although " + self +
                  " holds it: both programs write the card\n");
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "open group"), 1);
    writer.close();
    EXPECT_EQ(kernel.Held().size(), 3u);
    // The writer is gone: a new writer claims the card again.
    Card next = Card::open({.bring_up = false});
    next.close();
    reader.close();
    ExpectNothingHeld();
    EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "open group"), 1);
}

// A child of fork() has no copy of the group's, the container's or the device's
// descriptor, nor of the window: the group, which one program at a time has open, is
// free once the parent closes, the child still alive; the child's Card gives -6.
TEST_F(VfioCard, AForkedChildLeavesTheGroupToTheParent) {
    Card card = Card::open({.bring_up = false});
    const size_t held = kernel.Held().size();
    ASSERT_EQ(held, 3u);
    tarsa::test::RunForkedChild(
        [&] {
            // The loader closed its copies through the kernel's calls, in this child.
            if (!kernel.Held().empty()) return 1;
            try {
                card.write(0, std::array<uint8_t, 1>{1});
                return 2;
            } catch (const std::system_error& e) {
                if (e.code().value() != TARSA_ERR_NO_WINDOW) return 3;
            }
            return 0;
        },
        [&] {
            EXPECT_EQ(kernel.Held().size(), held);  // the parent's own are untouched
            card.close();
        },
        [&] {
            // The parent closed: the group opens here, though this child lives.
            const int group = open(system.GroupFile(kGroup).c_str(), O_RDWR | O_CLOEXEC);
            if (group < 0 || flock(group, LOCK_EX | LOCK_NB) != 0) return 4;
            return 0;
        });
    ExpectNothingHeld();
}

// What a user sees when the VFIO path cannot be taken: the open fails with -6 and the
// debug line says what is missing (find_cards says it too where it can tell without
// opening anything); nothing stays open. Each case on a card of its own.
TEST(VfioRefusals, EachSaysWhatIsMissing) {
    setenv("TARSA300_DEBUG", "stderr", 1);
    const std::string noGroup =
        "0000:03:00.0 is bound to vfio-pci but has no IOMMU group: the IOMMU is off; turn on "
        "VT-d (Intel) or AMD-Vi (AMD) in the firmware setup, boot with intel_iommu=on on "
        "Intel, and check that /sys/kernel/iommu_groups is not empty";
    struct Case {
        const char* what;
        std::function<void(FakeSystem&, FakeVfio&)> make;
        std::function<std::string(const FakeSystem&)> said;
        // find_cards's reason; empty: usable as far as it can tell without an open
        std::function<std::string(const FakeSystem&)> listed;
    };
    const auto none = [](const FakeSystem&) { return std::string(); };
    const Case cases[] = {
        {"no IOMMU group",
         [](FakeSystem& s, FakeVfio&) { fs::remove(s.Function(kAddress) / "iommu_group"); },
         [&](const FakeSystem&) { return noGroup; }, [&](const FakeSystem&) { return noGroup; }},
        {"no group file", [](FakeSystem& s, FakeVfio&) { fs::remove(s.GroupFile(kGroup)); },
         [](const FakeSystem& s) { return s.GroupFile(kGroup).string() + " does not exist"; },
         [](const FakeSystem& s) { return s.GroupFile(kGroup).string() + " does not exist"; }},
        {"no container file", [](FakeSystem& s, FakeVfio&) { fs::remove(s.vfio / "vfio"); },
         [](const FakeSystem& s) {
             return (s.vfio / "vfio").string() +
                    " does not exist (the vfio-pci module is not loaded)";
         },
         [](const FakeSystem& s) { return (s.vfio / "vfio").string() + " does not exist"; }},
        // The tests run as root: only the kernel's refusal shows, not find_cards's.
        {"no access to the group file", [](FakeSystem&, FakeVfio& k) { k.groupDenied = true; },
         [](const FakeSystem& s) {
             return "permission denied on " + s.GroupFile(kGroup).string() +
                    " (the udev rule 70-tarsa300-vfio.rules gives it to the group tarsa)";
         },
         none},
        {"a group not viable", [](FakeSystem&, FakeVfio& k) { k.viable = false; },
         [](const FakeSystem&) {
             return std::string(
                 "IOMMU group 7 of 0000:03:00.0 is not usable: every function in it must be "
                 "bound to vfio-pci or to no driver (/sys/kernel/iommu_groups/7/devices)");
         },
         none},
        {"a region that cannot be mapped",
         [](FakeSystem&, FakeVfio& k) {
             k.AddRegion(2, 16384, VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE);
         },
         [](const FakeSystem&) {
             return std::string(
                 "BAR 2 of 0000:03:00.0 cannot be mapped through VFIO (its region is 16384 "
                 "bytes, not mappable)");
         },
         none},
        {"a region too small", [](FakeSystem&, FakeVfio& k) { k.AddRegion(2, 4096); },
         [](const FakeSystem&) {
             return std::string(
                 "BAR 2 of 0000:03:00.0 cannot be mapped through VFIO (its region is 4096 "
                 "bytes)");
         },
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        system.AddFunction(kAddress, 0x11D4, 0x1535);
        system.BindTo(kAddress, "vfio-pci");
        system.SetGroup(kAddress, kGroup);
        FakeVfio kernel(system, kAddress, kGroup);
        kernel.AddRegion(2, 16384);
        c.make(system, kernel);

        testing::internal::CaptureStderr();
        EXPECT_EQ(Thrown([] { Card::open({.bring_up = false}); }), TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarsa300: " + c.said(system) + "\n");
        EXPECT_TRUE(kernel.Held().empty());
        const auto cards = tarsa300::find_cards();
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].reason, c.listed(system));
        EXPECT_EQ(cards[0].usable, c.listed(system).empty());
    }
}

// vfio-pci turns memory decoding on when it opens the device: a decoding bit that reads
// 0 in config space is no reason on this path; a vendor id of all ones still is.
TEST_F(VfioCard, ConfigSpaceOnTheVfioPath) {
    system.SetConfig(kAddress, 0x11D4, 0x1535, 0x0000);
    EXPECT_TRUE(tarsa300::find_cards()[0].usable) << tarsa300::find_cards()[0].reason;
    system.SetConfig(kAddress, 0xFFFF, 0xFFFF, 0xFFFF);
    EXPECT_EQ(tarsa300::find_cards()[0].reason,
              "0000:03:00.0: the card does not answer on the bus (its vendor id in config space "
              "reads 0xffff)");
}

// ---- Handing a function to vfio-pci ----

class Binding : public ::testing::Test {
  protected:
    Binding() {
        system.AddFunction(kAddress, 0x11D4, 0x1536);
        system.SetGroup(kAddress, kGroup);
        fs::create_directories(system.sysfs / "drivers/vfio-pci");
        FakeSystem::Write(system.Function(kAddress) / "driver_override", "(null)\n");
    }
    std::string Override() const {
        return FakeSystem::Read(system.Function(kAddress) / "driver_override");
    }
    std::string Probed() const { return FakeSystem::Read(system.sysfs / "drivers_probe"); }

    FakeSystem system;
};

// The kernel's side (the probe binding the function) is the virtual machine bench's:
// here the writes, in their files, and that the bind is checked afterwards.
TEST_F(Binding, BindWritesTheOverrideUnbindsAndProbes) {
    system.BindTo(kAddress, "uio_pci_generic");
    std::string what;
    EXPECT_EQ(Thrown([] { tarsa300::bind_vfio(kAddress); }, &what), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(what,
              "bind_vfio: vfio-pci did not take 0000:03:00.0 (the kernel log says why: dmesg)");
    EXPECT_EQ(Override(), "vfio-pci");
    EXPECT_EQ(FakeSystem::Read(system.sysfs / "drivers/uio_pci_generic/unbind"), kAddress);
    EXPECT_EQ(Probed(), kAddress);

    // Bound already: nothing to write.
    system.BindTo(kAddress, "vfio-pci");
    FakeSystem::Write(system.sysfs / "drivers_probe", "");
    const tarsa300::VfioBinding bound = tarsa300::bind_vfio(kAddress);
    EXPECT_EQ(bound.previous_driver, "vfio-pci");
    EXPECT_EQ(bound.vfio_group, kGroup);
    EXPECT_EQ(Probed(), "");
}

TEST_F(Binding, UnbindGivesTheFunctionBack) {
    system.BindTo(kAddress, "vfio-pci");
    FakeSystem::Write(system.Function(kAddress) / "driver_override", "vfio-pci\n");
    tarsa300::unbind_vfio(kAddress);
    EXPECT_EQ(FakeSystem::Read(system.sysfs / "drivers/vfio-pci/unbind"), kAddress);
    EXPECT_EQ(Override(), "\n");
    EXPECT_EQ(Probed(), kAddress);

    // A function of another driver is left alone.
    system.BindTo(kAddress, "e1000e");
    FakeSystem::Write(system.Function(kAddress) / "driver_override", "(null)\n");
    FakeSystem::Write(system.sysfs / "drivers_probe", "");
    std::string what;
    EXPECT_EQ(Thrown([] { tarsa300::unbind_vfio(kAddress); }, &what), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(what, "unbind_vfio: 0000:03:00.0 is bound to e1000e, not to vfio-pci");
    EXPECT_EQ(FakeSystem::Read(system.sysfs / "drivers/e1000e/unbind"), "");
    EXPECT_EQ(Override(), "(null)\n");
    EXPECT_EQ(Probed(), "");
}

// Each refusal changes nothing: no override, no unbind, no probe.
TEST_F(Binding, RefusalsWriteNothing) {
    system.AddFunction("0000:00:1f.2", 0x8086, 0x2922);
    system.SetGroup("0000:00:1f.2", 3);
    struct Case {
        const char* address;
        std::function<void()> make;
        int code;
        std::string what;
    };
    const Case cases[] = {
        {"0000:00:1f.2", [] {}, TARSA_ERR_NO_WINDOW,
         "bind_vfio: 0000:00:1f.2 is not a Tarsa300 card (11d4:1535 or 11d4:1536)"},
        {"0000:09:00.0", [] {}, TARSA_ERR_NO_WINDOW,
         "bind_vfio: no PCI function 0000:09:00.0 under " + (system.sysfs / "devices").string()},
        {"../../../etc", [] {}, TARSA_ERR_ARGUMENT,
         "bind_vfio: \"../../../etc\" is not a PCI address such as 0000:03:00.0"},
        {"-1:03:00.0", [] {}, TARSA_ERR_ARGUMENT,
         "bind_vfio: \"-1:03:00.0\" is not a PCI address such as 0000:03:00.0"},
        {kAddress, [&] { fs::remove(system.sysfs / "drivers/vfio-pci"); }, TARSA_ERR_NO_WINDOW,
         "bind_vfio: the vfio-pci driver is not loaded (modprobe vfio-pci)"},
        {kAddress, [&] { fs::remove(system.Function(kAddress) / "iommu_group"); },
         TARSA_ERR_NO_WINDOW,
         "bind_vfio: 0000:03:00.0 has no IOMMU group, so vfio-pci cannot take it: the IOMMU is "
         "off; turn "
         "on VT-d (Intel) or AMD-Vi (AMD) in the firmware setup, boot with intel_iommu=on on "
         "Intel, and check that /sys/kernel/iommu_groups is not empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        std::string what;
        EXPECT_EQ(Thrown([&] { tarsa300::bind_vfio(c.address); }, &what), c.code);
        EXPECT_EQ(what, c.what);
        EXPECT_EQ(Override(), "(null)\n");
        EXPECT_EQ(Probed(), "");
    }
}

}  // namespace
