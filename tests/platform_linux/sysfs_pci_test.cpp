// The Linux platform: card discovery and BAR mapping run on a small fake sysfs tree.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "BoundedCall.h"
#include "CardState.h"
#include "SimulatedCardTree.h"
#include "board/CardDiscovery.h"
#include "platform/Platform.h"
#include "platform/linux/DebugOutput.h"
#include "platform/linux/SysfsPci.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kVendor = 0x11D4;
// 16384 is 0x4000, the length of the range in kWindowBar and the exact length a window file must
// have to be mapped.
constexpr uint32_t kWindow = 16384;

// One BAR line of a sysfs resource table.
struct BarLine {
    // The end address is inclusive, as in sysfs, so a BAR's length is end - start + 1: 0xFE003FFF
    // - 0xFE000000 + 1 = 0x4000 bytes.
    uint64_t start, end, flags;
};
// An absent BAR still takes a row of zeros. A BAR's number is the position of its row, so leaving
// the row out would renumber those after it.
constexpr BarLine kUnused{0, 0, 0};
// Linux marks an I/O port range with flag bit 0x100 and a memory range with 0x200. Here 0x40101
// has the first set, and 0x40200 in the next constant has the second.
constexpr BarLine kIoBar{0xE000, 0xE0FF, 0x40101};
constexpr BarLine kWindowBar{0xFE000000, 0xFE003FFF, 0x40200};  // 16 KB memory

// Reads a 32-bit field of a loader record at a byte offset; memcpy keeps this valid whatever the
// record's type or alignment. The tests use offset 8 for the PCI location and offset 24 for the
// number of the window's BAR.
uint32_t Word(const void* record, uint32_t byteOffset) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(record) + byteOffset, sizeof word);
    return word;
}

// Is the page at `address` mapped in this process?
bool Mapped(uintptr_t address) {
    // mincore fails when the page is not mapped, and that result is the answer; what it writes to
    // vec is not used. The address must start a page, hence the mask: base + 0x3FFF becomes base +
    // 0x3000, the last page of a window.
    unsigned char vec = 0;
    return mincore(reinterpret_cast<void*>(address & ~uintptr_t{4095}), 4096, &vec) == 0;
}

// Number of this process's descriptors open on `path`.
int OpenDescriptorsOn(const fs::path& path) {
    int n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        // The overload with an error code returns an empty path when a link cannot be read, which
        // matches nothing, where the other overload would throw in the middle of the count.
        std::error_code error;
        if (fs::read_symlink(fd.path(), error) == path) ++n;
    }
    return n;
}

class FakeSysfs : public ::testing::Test {
  protected:
    FakeSysfs() {
        char pattern[] = "/tmp/tarsa-sysfs-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "devices");
        platform::sysfs::SetRoot(root_.string());
    }
    ~FakeSysfs() override {
        tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
        tarsa::DefaultCard() = tarsa::CardState{};
        for (platform::PciMapping& mapping : held_) platform::UnloadPCISysDrv(&mapping);
        platform::sysfs::ClearRoot();
        fs::remove_all(root_);
    }

  public:
    // A PCI function with its vendor, device and resource files; BAR 2 is backed by a
    // file of `barFileSize` bytes (none when 0), as resource2 in sysfs is.
    fs::path AddFunction(const std::string& name, uint32_t vendor, uint32_t device,
                         BarLine bar2 = kWindowBar, uint32_t barFileSize = kWindow) {
        const fs::path dir = root_ / "devices" / name;
        fs::create_directories(dir);
        Write(dir / "vendor", Hex(vendor, 4));
        Write(dir / "device", Hex(device, 4));
        // The window goes in the third row, which makes it BAR 2 and pairs it with the file
        // resource2. An I/O range in row 0 means the loader has to look past the first BAR.
        WriteResourceTable(dir, {kIoBar, kUnused, bar2, kUnused, kUnused, kUnused});
        if (barFileSize != 0) {
            // resize_file needs an existing file, so an empty one is created first. The added
            // length reads as zero bytes.
            std::ofstream(dir / "resource2").close();
            fs::resize_file(dir / "resource2", barFileSize);
        }
        return dir;
    }

    // The function's resource file: one "start end flags" line per BAR.
    static void WriteResourceTable(const fs::path& function, std::initializer_list<BarLine> bars) {
        std::string table;
        for (const BarLine& bar : bars)
            table += Hex(bar.start, 16) + " " + Hex(bar.end, 16) + " " + Hex(bar.flags, 16) + "\n";
        fs::remove(function / "resource");
        std::ofstream(function / "resource") << table;
    }

  protected:
    // `digits` is the width after the 0x prefix, padded with zeros: Hex(0x11D4, 4) gives 0x11d4
    // and Hex(0xE000, 16) gives 0x000000000000e000, the forms sysfs uses for ids and for resource
    // rows.
    static std::string Hex(uint64_t value, int digits) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%0*llx", digits,
                      static_cast<unsigned long long>(value));
        return text;
    }
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
    }

    // The loader's record of the first 0x1535 card.
    static const void* FindCard() {
        platform::LoadPCISysDrv();
        return platform::SysPciGetCardInfo(kVendor, 0x1535, 0);
    }
    // The library's own discovery through the Linux loader: the mapped window base,
    // 0 when it found or mapped no card.
    static uintptr_t Discover() {
        tarsa::board::FindAndMapCard(tarsa::DefaultCard().windowBases,
                                     tarsa::DefaultCard().mapping);
        return tarsa::DefaultCard().windowBases.device;
    }
    // Marks a function's window file so a test sees which card was mapped.
    static void Tag(const fs::path& function, uint8_t tag) {
        std::fstream(function / "resource2", std::ios::in | std::ios::out | std::ios::binary)
            .put(static_cast<char>(tag));
    }

    // What one mapping attempt returned, together with the handle that releases it. The handle
    // points into held_, so it stays valid for the whole test.
    struct MapResult {
        int32_t rc;
        uint32_t translated;
        uintptr_t mapped;
        platform::PciMapping* mapping;  // released with the fixture unless a test does
    };
    MapResult Map(const void* info) {
        // The outputs start at values a correct call has to replace. `mapped` begins at 1, so a
        // failure that left it untouched would not pass for the null base the tests expect.
        MapResult r{0, 0xDEADBEEF, 1, &held_.emplace_back()};
        r.rc = platform::SysPciTranslateAndMapBusAddress(
            5, Word(info, 8), Word(info, 24), &r.translated, &r.mapped, kWindow, r.mapping);
        return r;
    }

    fs::path root_;
    // A deque, because emplace_back on it does not move the elements already there. The pointers
    // kept in earlier MapResults would dangle if a vector grew.
    std::deque<platform::PciMapping> held_;
};

TEST_F(FakeSysfs, FindsAndMapsA1535CardAmongOtherFunctions) {
    // Each of the first two functions matches half of the id pair: this one the device id, the
    // next one the vendor. A search that compared one id alone would stop too early.
    AddFunction("0000:00:02.0", 0x8086, 0x1535);  // another vendor, same device id
    AddFunction("0000:00:1f.3", kVendor, 0x1600);
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);

    const void* info = FindCard();
    ASSERT_NE(info, nullptr);
    // Bus 3, device 0, function 0 of domain 0; the window is BAR 2.
    EXPECT_EQ(Word(info, 8), 0x00000300u);
    EXPECT_EQ(Word(info, 24), 2u);

    const MapResult r = Map(info);
    EXPECT_EQ(r.rc, 0);
    ASSERT_NE(r.mapped, 0u);
    // The translated address is the start of the BAR's row in the resource table, whereas `mapped`
    // is a pointer in this process.
    EXPECT_EQ(r.translated, 0xFE000000u);
    // Both ends of the 16 KB window are mapped.
    volatile uint8_t* window = reinterpret_cast<volatile uint8_t*>(r.mapped);
    window[0] = 0x11;
    window[kWindow - 1] = 0x22;
}

TEST_F(FakeSysfs, LocationCarriesDomainBusDeviceAndFunction) {
    // Each part of the address is non-zero, so a lost field or a wrong shift shows: 0x10000 +
    // 0x0A00 + 0xE0 + 5 = 0x10AE5, where 0xE0 is 0x1C shifted left by 3.
    AddFunction("0001:0a:1c.5", kVendor, 0x1535);
    const void* info = FindCard();
    ASSERT_NE(info, nullptr);
    // domain 1 << 16 | bus 0x0a << 8 | device 0x1c << 3 | function 5
    EXPECT_EQ(Word(info, 8), 0x00010AE5u);
    EXPECT_NE(Map(info).mapped, 0u);
}

TEST_F(FakeSysfs, A1536CardIsFoundByTheSecondQuery) {
    AddFunction("0000:05:00.0", kVendor, 0x1536);
    platform::LoadPCISysDrv();
    // A query matches one device id exactly. Falling back from 0x1535 to 0x1536 is the caller's
    // work, which is why Discover is tested separately below.
    EXPECT_EQ(platform::SysPciGetCardInfo(kVendor, 0x1535, 0), nullptr);
    const void* info = platform::SysPciGetCardInfo(kVendor, 0x1536, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Word(info, 8), 0x00000500u);
    EXPECT_NE(Map(info).mapped, 0u);
}

TEST_F(FakeSysfs, A1535CardIsPreferredOverA1536Card) {
    // The 0x1536 card has the lower bus number, so a choice by address alone would take it. The
    // tag read through the mapping shows which card was really chosen.
    Tag(AddFunction("0000:02:00.0", kVendor, 0x1536), 0x36);
    Tag(AddFunction("0000:04:00.0", kVendor, 0x1535), 0x35);
    const uintptr_t window = Discover();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(window), 0x35);
}

TEST_F(FakeSysfs, TheLibraryFindsAnAlternativeCardAlone) {
    Tag(AddFunction("0000:05:00.0", kVendor, 0x1536), 0x36);
    const uintptr_t window = Discover();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(window), 0x36);
}

TEST_F(FakeSysfs, NoCard) {
    EXPECT_EQ(FindCard(), nullptr);  // an empty bus
    EXPECT_EQ(Discover(), 0u);
    AddFunction("0000:00:02.0", 0x8086, 0x1536);
    AddFunction("0000:03:00.0", kVendor, 0x1537);
    // The right ids, but the only memory BAR is smaller than the window.
    AddFunction("0000:04:00.0", kVendor, 0x1535, {0xFE000000, 0xFE000FFF, 0x40200});
    // The right ids, but BAR 2 is an I/O port range.
    AddFunction("0000:06:00.0", kVendor, 0x1535, {0xE000, 0xFFFF, 0x40101});
    // Not a function's name.
    AddFunction("garbage", kVendor, 0x1535);
    // The functions added above fail for different reasons: wrong ids, a BAR of 0xFFF + 1 = 4096
    // bytes, an I/O range, and a directory name that is no PCI address. None may yield a record.
    EXPECT_EQ(FindCard(), nullptr);
    EXPECT_EQ(Discover(), 0u);
    // With the directory itself gone the search must end in a null record and not in an exception.
    fs::remove_all(root_ / "devices");  // no tree at all
    EXPECT_EQ(FindCard(), nullptr);
}

TEST_F(FakeSysfs, TheMappingIsSharedWithTheFile) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    {
        // The inner scope closes the stream, which flushes the byte to the file before the window
        // is mapped.
        std::fstream file(card / "resource2", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0x2000);
        file.put(1);  // the card ready register, as the card left it
    }
    const MapResult r = Map(FindCard());
    ASSERT_NE(r.mapped, 0u);
    volatile uint8_t* window = reinterpret_cast<volatile uint8_t*>(r.mapped);
    EXPECT_EQ(window[0x2000], 1);
    // These stores must reach the file itself. A private mapping would read back correctly here
    // but leave the file unchanged, so the check below goes through a separate descriptor.
    window[0x2002] = 0x55;
    window[kWindow - 1] = 0xAA;

    const int fd = open((card / "resource2").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    EXPECT_EQ(pread(fd, &byte, 1, 0x2002), 1);
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(pread(fd, &byte, 1, kWindow - 1), 1);
    EXPECT_EQ(byte, 0xAA);
    close(fd);
}

TEST_F(FakeSysfs, UnloadUnmapsAndCloses) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    const MapResult r = Map(FindCard());
    ASSERT_NE(r.mapped, 0u);
    EXPECT_TRUE(Mapped(r.mapped));
    // The mapping keeps its descriptor open for as long as it lasts, so one open descriptor is the
    // normal state of a mapped card, not a leak.
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 1);

    EXPECT_EQ(platform::UnloadPCISysDrv(r.mapping), 0);
    // Both ends are checked, as unmapping with too short a length would leave the last pages in
    // place.
    EXPECT_FALSE(Mapped(r.mapped));
    EXPECT_FALSE(Mapped(r.mapped + kWindow - 1));
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 0);
    // A zero address marks the handle as empty, which is what makes the second unload below
    // harmless.
    EXPECT_EQ(r.mapping->address, 0u);
    EXPECT_EQ(platform::UnloadPCISysDrv(r.mapping), 0);  // nothing left to release
}

// Each mapping is released by its own handle; loading the driver again releases none.
TEST_F(FakeSysfs, SeveralCardsAreMappedAtOnce) {
    const fs::path first = AddFunction("0000:03:00.0", kVendor, 0x1535);
    const fs::path second = AddFunction("0000:04:00.0", kVendor, 0x1535);
    Tag(first, 0x31);
    Tag(second, 0x32);
    platform::LoadPCISysDrv();
    // The third argument counts the matching functions from 0 in address order: 0 is the card on
    // bus 3 and 1 the card on bus 4, as the tags confirm.
    const MapResult a = Map(platform::SysPciGetCardInfo(kVendor, 0x1535, 0));
    const MapResult b = Map(platform::SysPciGetCardInfo(kVendor, 0x1535, 1));
    ASSERT_NE(a.mapped, 0u);
    ASSERT_NE(b.mapped, 0u);
    EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(a.mapped), 0x31);
    EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(b.mapped), 0x32);

    // Loading rescans the tree, yet the mappings made from the earlier scan must survive it: they
    // belong to their handles, not to the driver.
    platform::LoadPCISysDrv();
    EXPECT_TRUE(Mapped(a.mapped));
    EXPECT_EQ(OpenDescriptorsOn(first / "resource2"), 1);
    EXPECT_EQ(platform::UnloadPCISysDrv(a.mapping), 0);
    EXPECT_FALSE(Mapped(a.mapped));
    EXPECT_EQ(OpenDescriptorsOn(first / "resource2"), 0);
    EXPECT_TRUE(Mapped(b.mapped));
    EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(b.mapped), 0x32);
    EXPECT_EQ(OpenDescriptorsOn(second / "resource2"), 1);
}

// The library releases the mapping it holds before it looks for the card again, so a
// second and a third discovery hold exactly one mapping.
TEST_F(FakeSysfs, ARediscoveryReleasesTheMappingTheLibraryHeld) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    const uintptr_t first = Discover();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 1);
    ASSERT_NE(Discover(), 0u);
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 1);
    ASSERT_NE(Discover(), 0u);
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 1);
    tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 0);
}

// A BAR the system will not map leaves the base null (the open then reports -6).
struct Unmappable {
    const char* name;
    // Receives the path of resource2 after the card has been built whole. A lambda without
    // captures converts to this plain function pointer.
    void (*spoil)(const fs::path& barFile);
};

// Joins the fake tree with a test parameter, so that each case runs on a new tree of its own.
class UnmappableBar : public FakeSysfs, public ::testing::WithParamInterface<Unmappable> {};

TEST_P(UnmappableBar, LeavesTheBaseNull) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    GetParam().spoil(card / "resource2");
    const void* info = FindCard();
    ASSERT_NE(info, nullptr);  // discovery reads only the resource table
    const MapResult r = Map(info);
    // Three things must hold after a refusal: a non-zero result, a base overwritten with 0, and no
    // descriptor left open by the attempt.
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.mapped, 0u);
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 0);
}

// The cases stop the mapping at different points: the missing file, the directory and the dangling
// link cannot be opened for writing, while the short and the empty file differ in length from the
// BAR. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnmappableBar,
    ::testing::Values(Unmappable{"Missing", [](const fs::path& bar) { fs::remove(bar); }},
                      Unmappable{"SmallerThanTheWindow",
                                 [](const fs::path& bar) { fs::resize_file(bar, 4096); }},
                      Unmappable{"Empty", [](const fs::path& bar) { fs::resize_file(bar, 0); }},
                      Unmappable{"ADirectory",
                                 [](const fs::path& bar) {
                                     fs::remove(bar);
                                     fs::create_directory(bar);
                                 }},
                      Unmappable{"ADanglingLink",
                                 [](const fs::path& bar) {
                                     fs::remove(bar);
                                     fs::create_symlink(bar.parent_path() / "gone", bar);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The system refuses the file: read-only for this user. Root passes every permission
// check, so then the case runs in a child that gives up root first.
TEST_F(FakeSysfs, ABarThatIsNotWritableLeavesTheBaseNull) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    fs::permissions(card / "resource2",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // mkdtemp creates the directory for its owner alone. After giving up root the child could not
    // even enter the tree, and would fail before it reached the window file.
    fs::permissions(root_, fs::perms::all);
    // Runs in the child and reports by exit code: 0 for a refused mapping, 1 for any other
    // outcome, 2 when no card was found. _Exit runs no destructors, so the child does not delete
    // the tree its parent still uses.
    auto check = [&] {
        const void* info = FindCard();
        if (info == nullptr) std::_Exit(2);
        const MapResult r = Map(info);
        std::_Exit(r.mapped == 0 && r.rc != 0 ? 0 : 1);
    };
    // The group is given up before the user, because a process that is no longer root may not
    // change its group. Code 3 keeps a failure to drop root apart from the results of the check.
    if (geteuid() == 0) {
        EXPECT_EXIT(
            {
                if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(3);
                check();
            },
            ::testing::ExitedWithCode(0), "");
    } else {
        EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(FakeSysfs, AFailedMappingLeavesTheOneBeforeAlone) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    const void* info = FindCard();
    const MapResult good = Map(info);
    ASSERT_NE(good.mapped, 0u);
    // The file shrinks under a live mapping. From here on the window may be tested for being
    // mapped but not read: touching a page past the new end would raise SIGBUS.
    fs::resize_file(card / "resource2", 4096);
    const MapResult bad = Map(info);
    EXPECT_EQ(bad.mapped, 0u);
    EXPECT_EQ(bad.mapping->address, 0u);
    EXPECT_TRUE(Mapped(good.mapped));
    // One descriptor is left, that of the good mapping; the failed attempt has closed its own.
    EXPECT_EQ(OpenDescriptorsOn(card / "resource2"), 1);
}

// ---- The tree's root from the environment ----

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
  public:
    // A null value unsets the variable, which is not the same as setting it to an empty string.
    // The name is kept as a pointer, so it must outlive the object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied because a later setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    // Empty when the variable was not set before, in which case the destructor unsets it again.
    std::optional<std::string> old_;
};

TEST_F(FakeSysfs, TheEnvironmentNamesTheTreeUnlessARootWasGiven) {
    AddFunction("0000:03:00.0", kVendor, 0x1535);
    // The fixture has set a root in code, and that takes precedence over the environment. It has
    // to be cleared before the variable can have an effect.
    platform::sysfs::ClearRoot();
    {
        ScopedEnv env("TARSA300_SYSFS_ROOT", nullptr);
        EXPECT_EQ(platform::sysfs::Root(), "/sys/bus/pci");
    }
    {
        // An empty value counts as unset and gives the system's own tree, not an empty path.
        ScopedEnv env("TARSA300_SYSFS_ROOT", "");
        EXPECT_EQ(platform::sysfs::Root(), "/sys/bus/pci");
    }
    ScopedEnv env("TARSA300_SYSFS_ROOT", root_.c_str());
    EXPECT_EQ(platform::sysfs::Root(), root_.string());
    const void* info = FindCard();
    ASSERT_NE(info, nullptr);
    EXPECT_NE(Map(info).mapped, 0u);
    // The variable still names the fake tree at this point, so the new answer shows that a root
    // set in code wins.
    platform::sysfs::SetRoot("/nowhere");
    EXPECT_EQ(platform::sysfs::Root(), "/nowhere");
}

// ---- Why a discovery failed, on the debug output ----

std::string DebugOutputOf(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    // An assertion inside `run` still counts toward the test, so callers check the result of the
    // discovery and its output in one go.
    run();
    return ::testing::internal::GetCapturedStderr();
}

struct Miss {
    const char* name;
    // Builds the tree for one case. It gets the fixture to add functions and the root to delete
    // from, since a lambda without captures can reach neither by itself.
    void (*build)(FakeSysfs& tree, const fs::path& root);
    const char* line;  // with ROOT for the tree's root
};

class DiscoveryMiss : public FakeSysfs, public ::testing::WithParamInterface<Miss> {};

TEST_P(DiscoveryMiss, SaysWhyInOneLine) {
    GetParam().build(*this, root_);
    // Unset means standard error. Without this, a value such as off in the caller's environment
    // would silence the line the test waits for.
    ScopedEnv env("TARSA300_DEBUG", nullptr);
    const std::string out = DebugOutputOf([] { EXPECT_EQ(Discover(), 0u); });
    std::string expected = GetParam().line;
    // Each case's text must contain ROOT: if it were absent, replace would get npos as its
    // position and throw. The 4 is the length of the placeholder.
    expected.replace(expected.find("ROOT"), 4, root_.string());
    // The whole output is compared, so the search for two device ids must still end in a single
    // line.
    EXPECT_EQ(out, "tarsa300: no card: " + expected + "\n");
}

// Two kinds of answer are told apart. When no function has the ids, the line names both ids and
// the directory searched; when one has them but lacks a usable BAR, it names that function.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryMiss,
    ::testing::Values(
        Miss{"EmptyBus", [](FakeSysfs&, const fs::path&) {},
             "no PCI function 11d4:1535 or 11d4:1536 under ROOT/devices"},
        Miss{"OtherCards",
             [](FakeSysfs& t, const fs::path&) {
                 t.AddFunction("0000:00:02.0", 0x8086, 0x1535);
                 t.AddFunction("0000:03:00.0", kVendor, 0x1537);
             },
             "no PCI function 11d4:1535 or 11d4:1536 under ROOT/devices"},
        Miss{"NoTree", [](FakeSysfs&, const fs::path& root) { fs::remove_all(root / "devices"); },
             "cannot read ROOT/devices: No such file or directory"},
        Miss{"BarSmallerThanTheWindow",
             [](FakeSysfs& t, const fs::path&) {
                 t.AddFunction("0000:04:00.0", kVendor, 0x1535, {0xFE000000, 0xFE000FFF, 0x40200});
             },
             "ROOT/devices/0000:04:00.0 has no memory BAR of 16 KB or more"},
        Miss{"A1536CardWithAnIoBarOnly",
             [](FakeSysfs& t, const fs::path&) {
                 t.AddFunction("0000:06:00.0", kVendor, 0x1536, {0xE000, 0xFFFF, 0x40101});
             },
             "ROOT/devices/0000:06:00.0 has no memory BAR of 16 KB or more"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeSysfs, AFoundCardSaysNothing) {
    AddFunction("0000:05:00.0", kVendor, 0x1536);  // found by the second query
    ScopedEnv env("TARSA300_DEBUG", nullptr);
    // The first query, for 0x1535, finds nothing here. That must stay silent, as the search as a
    // whole succeeds.
    EXPECT_EQ(DebugOutputOf([] { EXPECT_NE(Discover(), 0u); }), "");
}

// Root passes every permission check, so the case runs in a child that gives up root.
TEST_F(FakeSysfs, PermissionDeniedOnTheResourceFileIsNamed) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    // Read permission alone is not enough, because the window is opened for reading and writing.
    // The table and id files stay readable, so discovery gets as far as this file.
    fs::permissions(card / "resource2",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root_, fs::perms::all);
    // The death test matches the child's standard error.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            unsetenv("TARSA300_DEBUG");
            std::_Exit(Discover() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "tarsa300: cannot open [^ ]*/devices/0000:03:00.0/resource2 for reading and writing: "
        "Permission denied\n");
}

// ---- Hostile trees: every read bounded, every refusal one line ----

using tarsa::test::Literal;
using tarsa::test::WithinBounds;

// A hostile tree: a card at 0000:03:00.0, then one of its files spoilt.
struct HostileTree {
    const char* name;
    // Applied to a complete card, so that the one spoilt file is what causes the refusal.
    void (*spoil)(FakeSysfs& tree, const fs::path& card);
    const char* line;  // the one debug line, with CARD for the function's directory
};

void Fifo(const fs::path& path) {
    // mkfifo fails if the path exists, hence the removal. Opening a pipe for reading normally
    // blocks until a writer appears, so a reader that did not check the file type first could hang
    // here.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
}
void LinkToDevZero(const fs::path& path) {
    // /dev/zero never reaches an end, so reading it to the end would never stop. The path is a
    // link, so the check has to judge what it points to.
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
}
// A regular file of 1 GB (sparse: it reads as zero bytes without taking the space).
void Huge(const fs::path& path) {
    fs::remove(path);
    std::ofstream(path).close();
    // 1ull << 30 is 1073741824 bytes. This is a regular file and passes a type check, so it takes
    // a limit on the length read to refuse it.
    fs::resize_file(path, 1ull << 30);
}
// The card's window moved to BAR 3, BAR 2 unused, and resource3 `size` bytes long.
void WindowInBar3(FakeSysfs& tree, const fs::path& card, uint32_t size) {
    // The table still gives BAR 3 a length of 16 KB; `size` sets the length of the file alone, so
    // the two can be made to disagree. With resource2 gone, code that assumed BAR 2 would find no
    // file.
    tree.WriteResourceTable(card, {kIoBar, kUnused, kUnused, kWindowBar, kUnused, kUnused});
    fs::remove(card / "resource2");
    std::ofstream(card / "resource3").close();
    fs::resize_file(card / "resource3", size);
}
// A simulated card's lock file that no server holds: its server has ended.
void ServerEnded(const fs::path& card) {
    // The file exists and has contents but nobody holds its lock. It is the lock, not the file or
    // the number in it, that shows whether the server runs.
    std::ofstream(card / platform::sysfs::kServerLockFile) << "12345\n";
}

// googletest finds this overload by argument-dependent lookup and prints the case's name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const HostileTree& tree, std::ostream* os) {
    *os << tree.name;
}

class HostileTreeTest : public FakeSysfs, public ::testing::WithParamInterface<HostileTree> {};

TEST_P(HostileTreeTest, DiscoveryReturnsInBoundsWithOneLine) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    GetParam().spoil(*this, card);
    std::string line = GetParam().line;
    line.replace(line.find("CARD"), 4, card.string());
    ScopedEnv env("TARSA300_DEBUG", nullptr);
    // The discovery runs in a child process, so a read that hung or ran away would not take the
    // test program with it. The anchors require the child's standard error to be this line and
    // nothing more.
    EXPECT_EXIT(WithinBounds([] { return Discover() == 0; }), ::testing::ExitedWithCode(0),
                "^" + Literal("tarsa300: " + line + "\n") + "$");
    // The tool's listing reads the same files, under the same bounds.
    EXPECT_EXIT(WithinBounds([this] {
                    // Discovery skips or refuses such a function, but the listing has to keep it,
                    // marked unusable and with a reason. It reports through its result alone, so
                    // the child's standard error must be empty.
                    const auto listing = platform::sysfs::ListFunctions(root_.string(), kVendor,
                                                                        {0x1535, 0x1536}, kWindow);
                    return listing.functions.size() == 1 && !listing.functions[0].usable &&
                           !listing.functions[0].reason.empty();
                }),
                ::testing::ExitedWithCode(0), "^$");
}

// Lines with "no card" come from the scan, which then has no candidate left. Those about resource2
// and resource3 lack it, as the card was found and the mapping refused. A window file must match
// its BAR exactly: 32768 bytes is refused just as 4096 is.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTreeTest,
    ::testing::Values(
        HostileTree{"VendorIsAFifo", [](FakeSysfs&, const fs::path& c) { Fifo(c / "vendor"); },
                    "no card: CARD/vendor is not a regular file"},
        HostileTree{"DeviceIsAFifo", [](FakeSysfs&, const fs::path& c) { Fifo(c / "device"); },
                    "no card: CARD/device is not a regular file"},
        HostileTree{"ResourceIsAFifo", [](FakeSysfs&, const fs::path& c) { Fifo(c / "resource"); },
                    "no card: CARD/resource is not a regular file"},
        HostileTree{"VendorLinksToDevZero",
                    [](FakeSysfs&, const fs::path& c) { LinkToDevZero(c / "vendor"); },
                    "no card: CARD/vendor is not a regular file"},
        HostileTree{"DeviceLinksToDevZero",
                    [](FakeSysfs&, const fs::path& c) { LinkToDevZero(c / "device"); },
                    "no card: CARD/device is not a regular file"},
        HostileTree{"ResourceLinksToDevZero",
                    [](FakeSysfs&, const fs::path& c) { LinkToDevZero(c / "resource"); },
                    "no card: CARD/resource is not a regular file"},
        HostileTree{"VendorIsAGigabyte", [](FakeSysfs&, const fs::path& c) { Huge(c / "vendor"); },
                    "no card: CARD/vendor is too long for a sysfs attribute"},
        HostileTree{"ResourceIsAGigabyte",
                    [](FakeSysfs&, const fs::path& c) { Huge(c / "resource"); },
                    "no card: CARD/resource is too long for a sysfs attribute"},
        HostileTree{"WindowFileIsAFifo",
                    [](FakeSysfs&, const fs::path& c) { Fifo(c / "resource2"); },
                    "CARD/resource2 is not a regular file"},
        HostileTree{"WindowFileLinksToDevZero",
                    [](FakeSysfs&, const fs::path& c) { LinkToDevZero(c / "resource2"); },
                    "CARD/resource2 is not a regular file"},
        HostileTree{"WindowFileSmallerThanTheBar",
                    [](FakeSysfs&, const fs::path& c) { fs::resize_file(c / "resource2", 4096); },
                    "CARD/resource2 is 4096 bytes, not the 16384 bytes of BAR 2"},
        HostileTree{"WindowFileLargerThanTheBar",
                    [](FakeSysfs&, const fs::path& c) { fs::resize_file(c / "resource2", 32768); },
                    "CARD/resource2 is 32768 bytes, not the 16384 bytes of BAR 2"},
        HostileTree{"WindowInBar3FileSmaller",
                    [](FakeSysfs& t, const fs::path& c) { WindowInBar3(t, c, 8192); },
                    "CARD/resource3 is 8192 bytes, not the 16384 bytes of BAR 3"},
        HostileTree{"WindowInBar3FileLarger",
                    [](FakeSysfs& t, const fs::path& c) { WindowInBar3(t, c, 1u << 20); },
                    "CARD/resource3 is 1048576 bytes, not the 16384 bytes of BAR 3"},
        HostileTree{"SimulatedCardWhoseServerEnded",
                    [](FakeSysfs&, const fs::path& c) { ServerEnded(c); },
                    "no card: CARD is a simulated card whose server is not running"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeSysfs, AWindowInBar3OfItsLengthIsMapped) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    WindowInBar3(*this, card, kWindow);
    const void* info = FindCard();
    ASSERT_NE(info, nullptr);
    // The record carries the BAR number the scan found, and Map hands it on, so resource3 is the
    // file opened.
    EXPECT_EQ(Word(info, 24), 3u);
    EXPECT_NE(Map(info).mapped, 0u);
}

// The server of a simulated card holds a write lock on its lock file while it runs
// (an open file description lock, which another open of the file sees even in the
// same process).
class HeldLock {
  public:
    explicit HeldLock(const fs::path& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // The zeroed fields matter: a start and length of 0 cover the whole file, and Linux
        // requires l_pid to be 0 for this kind of lock.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0);
    }
    // Closing the last descriptor of this open releases the lock, just as the end of a real server
    // process would.
    ~HeldLock() { close(fd_); }

  private:
    int fd_;
};

TEST_F(FakeSysfs, ASimulatedCardIsFoundWhileItsServerRunsAndPassedOverAfter) {
    Tag(AddFunction("0000:03:00.0", kVendor, 0x1535), 0x03);
    Tag(AddFunction("0000:04:00.0", kVendor, 0x1535), 0x04);
    const fs::path lock = root_ / "devices/0000:03:00.0" / platform::sysfs::kServerLockFile;
    {
        HeldLock server(lock);
        const uintptr_t window = Discover();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(window), 0x03);
        tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
    }
    // The lock went with its server: the next card is the first one.
    const uintptr_t window = Discover();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(*reinterpret_cast<volatile const uint8_t*>(window), 0x04);
}

// What the loader can tell of a mapped card's end: the function still offers the file
// it mapped, and a simulated card's server still holds its lock.
TEST_F(FakeSysfs, AMappedCardIsPresentUntilItsFileOrItsServerGoes) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    const uint32_t location = platform::PackPciLocation(0, 3, 0, 0);
    const MapResult r = Map(FindCard());
    ASSERT_NE(r.mapped, 0u);
    // A real card's function (no lock file): present while its file is the one mapped.
    EXPECT_TRUE(platform::SysPciCardPresent(location, *r.mapping));
    EXPECT_FALSE(platform::SysPciCardPresent(platform::PackPciLocation(0, 4, 0, 0), *r.mapping));
    EXPECT_FALSE(platform::SysPciCardPresent(location, platform::PciMapping{}));
    {
        // A simulated card while its server runs, and once its lock went with it.
        HeldLock server(card / platform::sysfs::kServerLockFile);
        EXPECT_TRUE(platform::SysPciCardPresent(location, *r.mapping));
    }
    EXPECT_FALSE(platform::SysPciCardPresent(location, *r.mapping));
    fs::remove(card / platform::sysfs::kServerLockFile);

    // The function offers another file of the same name (a card served anew, or a card
    // taken out and another put in): the mapping no longer leads to the card.
    fs::rename(card / "resource2", root_ / "old-resource2");
    std::ofstream(card / "resource2").close();
    fs::resize_file(card / "resource2", kWindow);
    EXPECT_FALSE(platform::SysPciCardPresent(location, *r.mapping));
    // The function gone altogether.
    fs::remove_all(card);
    EXPECT_FALSE(platform::SysPciCardPresent(location, *r.mapping));
}

// Root passes every permission check, so the case runs in a child that gives up root.
TEST_F(FakeSysfs, AnUnreadableIdFileIsNamed) {
    for (const char* file : {"vendor", "device"}) {
        const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
        // Write permission alone leaves the file in place but unreadable, so the search cannot
        // learn whether this function is a card and has to say so.
        fs::permissions(card / file, fs::perms::owner_write);
        fs::permissions(root_, fs::perms::all);
        EXPECT_EXIT(
            {
                if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
                unsetenv("TARSA300_DEBUG");
                WithinBounds([] { return Discover() == 0; });
            },
            ::testing::ExitedWithCode(0),
            "^" + Literal("tarsa300: no card: permission denied on " + (card / file).string()) +
                "\n$")
            << file;
        // The next pass builds the function anew. Otherwise the vendor file would still be
        // unreadable, and the pass for the device file would report the wrong one.
        fs::remove_all(card);
    }
}

// ---- The listing: every function with the ids, and why it cannot be used ----

TEST_F(FakeSysfs, TheListingSaysOfEachFunctionWhetherItCanBeUsedAndWhyNot) {
    namespace sysfs = platform::sysfs;
    const fs::path ok = AddFunction("0000:03:00.0", kVendor, 0x1535);
    fs::create_directories(root_ / "drivers/uio_pci_generic");
    fs::create_directory_symlink(root_ / "drivers/uio_pci_generic", ok / "driver");
    AddFunction("0000:04:00.0", kVendor, 0x1535, {0xFE000000, 0xFE000FFF, 0x40200}, 4096);
    const fs::path shortFile = AddFunction("0000:05:00.0", kVendor, 0x1536);
    fs::resize_file(shortFile / "resource2", 4096);
    ServerEnded(AddFunction("0000:06:00.0", kVendor, 0x1535));
    const fs::path live = AddFunction("0000:07:00.0", kVendor, 0x1535);
    HeldLock server(live / sysfs::kServerLockFile);
    // A second window BAR (the eHMI window) whose file is not its BAR's length.
    const fs::path ehmi = AddFunction("0000:08:00.0", kVendor, 0x1536);
    WriteResourceTable(
        ehmi, {kIoBar, kUnused, kWindowBar, {0xFE004000, 0xFE007FFF, 0x40200}, kUnused, kUnused});
    std::ofstream(ehmi / "resource3").close();
    const fs::path noTable = AddFunction("0000:0a:00.0", kVendor, 0x1535);
    Fifo(noTable / "resource");
    const fs::path fifo = AddFunction("0000:09:00.0", kVendor, 0x1535);
    Fifo(fifo / "vendor");
    AddFunction("0000:00:02.0", 0x8086, 0x1535);  // another vendor
    AddFunction("0000:0b:00.0", kVendor, 0x1537);
    AddFunction("garbage", kVendor, 0x1535);

    const sysfs::FunctionListing listing =
        sysfs::ListFunctions(root_.string(), kVendor, {0x1535, 0x1536}, kWindow);
    EXPECT_EQ(listing.error, "");
    struct Expected {
        std::string address;
        uint32_t device;
        uint64_t windowSize;
        bool usable;
        std::string reason;
        std::string driver;
    };
    const std::string d = (root_ / "devices").string() + "/";
    const Expected expected[] = {
        {"0000:03:00.0", 0x1535, 16384, true, "", "uio_pci_generic"},
        {"0000:04:00.0", 0x1535, 4096, false, "no memory BAR of 16 KB or more", ""},
        {"0000:06:00.0", 0x1535, 16384, false, "a simulated card whose server is not running", ""},
        {"0000:07:00.0", 0x1535, 16384, true, "", ""},
        {"0000:0a:00.0", 0x1535, 0, false, d + "0000:0a:00.0/resource is not a regular file", ""},
        {"0000:05:00.0", 0x1536, 16384, false,
         d + "0000:05:00.0/resource2 is 4096 bytes, not the 16384 bytes of BAR 2", ""},
        {"0000:08:00.0", 0x1536, 16384, false,
         d + "0000:08:00.0/resource3 is 0 bytes, not the 16384 bytes of BAR 3", ""},
        {"0000:09:00.0", 0, 0, false, d + "0000:09:00.0/vendor is not a regular file", ""},
    };
    ASSERT_EQ(listing.functions.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const sysfs::ListedFunction& f = listing.functions[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f.pciAddress, e.address) << i;
        EXPECT_EQ(f.deviceId, e.device) << e.address;
        EXPECT_EQ(f.windowSize, e.windowSize) << e.address;
        EXPECT_EQ(f.usable, e.usable) << e.address;
        EXPECT_EQ(f.reason, e.reason) << e.address;
        EXPECT_EQ(f.driver, e.driver) << e.address;
    }
    // The listing maps nothing it keeps.
    EXPECT_EQ(OpenDescriptorsOn(ok / "resource2"), 0);

    // The card's own listing: its ids and window, in the tree of the root set.
    const sysfs::FunctionListing cards = sysfs::ListCards();
    ASSERT_EQ(cards.functions.size(), listing.functions.size());
    for (size_t i = 0; i < cards.functions.size(); ++i)
        EXPECT_EQ(cards.functions[i].reason, listing.functions[i].reason) << i;

    fs::remove_all(root_ / "devices");
    const sysfs::FunctionListing none =
        sysfs::ListFunctions(root_.string(), kVendor, {0x1535, 0x1536}, kWindow);
    EXPECT_TRUE(none.functions.empty());
    EXPECT_EQ(none.error, d.substr(0, d.size() - 1) + ": No such file or directory");
}

// Root passes every permission check, so the case runs in a child that gives up root.
TEST_F(FakeSysfs, TheListingNamesAResourceFileThisUserMayNotOpen) {
    const fs::path card = AddFunction("0000:03:00.0", kVendor, 0x1535);
    fs::permissions(card / "resource2",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root_, fs::perms::all);
    // The child's listing is lost to the parent when it exits, so the child prints the reason to
    // standard error, where the death test can match it. Exit code 1 stands for a wrong listing, 3
    // for a failure to drop root.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            const auto listing =
                platform::sysfs::ListFunctions(root_.string(), kVendor, {0x1535}, kWindow);
            if (listing.functions.size() != 1 || listing.functions[0].usable) std::_Exit(1);
            std::fprintf(stderr, "%s\n", listing.functions[0].reason.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^" + Literal("permission denied on " + (card / "resource2").string()) + "\n$");
}

TEST_F(FakeSysfs, TheDebugVariableChoosesWhereTheLinesGo) {
    // Null stands for an unset variable. An empty or unknown value such as "loud" falls back to
    // standard error, so a misspelt setting does not hide the lines.
    const struct {
        const char* value;
        platform::debug::Sink sink;
        bool onStderr;
    } cases[] = {
        {nullptr, platform::debug::Sink::Stderr, true},
        {"stderr", platform::debug::Sink::Stderr, true},
        {"", platform::debug::Sink::Stderr, true},
        {"loud", platform::debug::Sink::Stderr, true},
        {"syslog", platform::debug::Sink::Syslog, false},
        {"off", platform::debug::Sink::Off, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TARSA300_DEBUG", c.value);
        EXPECT_EQ(platform::debug::SinkFromEnvironment(), c.sink) << (c.value ? c.value : "unset");
        // The tree is empty, so each discovery has one line to report. Whether it shows up here
        // depends on the sink alone; for syslog and off, standard error must stay empty.
        const std::string out = DebugOutputOf([] { EXPECT_EQ(Discover(), 0u); });
        EXPECT_EQ(out.empty(), !c.onStderr) << (c.value ? c.value : "unset");
    }
}

// ---- Sleep ----

using Clock = std::chrono::steady_clock;

// steady_clock is not moved by changes to the system time, so the measured wait cannot come out
// short for that reason.
TEST(LinuxSleep, NeverReturnsEarly) {
    for (uint32_t ms : {1u, 3u, 7u}) {
        const auto start = Clock::now();
        platform::SleepMs(ms);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

// The calling thread's time asleep, by the scheduler's own account: the time that
// passed less what it ran and what it waited on a run queue (/proc/thread-self/schedstat),
// so that other programs on the machine do not count.
std::chrono::nanoseconds Asleep(Clock::time_point since, uint64_t ranBefore,
                                uint64_t waitedBefore) {
    uint64_t ran = 0, waited = 0;
    std::ifstream("/proc/thread-self/schedstat") >> ran >> waited;
    return (Clock::now() - since) - std::chrono::nanoseconds(ran - ranBefore) -
           std::chrono::nanoseconds(waited - waitedBefore);
}

TEST(LinuxSleep, ZeroOnlyYields) {
    // A yield may block for a few microseconds, never for a millisecond's sleep: 100 of
    // them sleep well under 100 ms, however busy the machine is.
    uint64_t ran = 0, waited = 0;
    std::ifstream("/proc/thread-self/schedstat") >> ran >> waited;
    ASSERT_GT(ran, 0u) << "no scheduler statistics in /proc";
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) platform::SleepMs(0);
    const auto asleep = Asleep(start, ran, waited);
    EXPECT_LT(asleep, std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::microseconds>(asleep).count() << " us asleep";
}

// A handler is needed although it does nothing: the default action of SIGALRM ends the process,
// and an ignored signal would not interrupt the sleep.
void IgnoreSignal(int) {}

TEST(LinuxSleep, ASignalDoesNotCutTheSleepShort) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: the sleep sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // Signals every 2 ms during a 12 ms sleep.
    itimerval timer{{0, 2000}, {0, 2000}};
    // The intervals are in microseconds, so 2000 is 2 ms and about six signals fall within the 12
    // ms. A sleep that did not resume would return after the first, at roughly 2 ms.
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    const auto start = Clock::now();
    platform::SleepMs(12);
    const auto slept = Clock::now() - start;
    // The timer is stopped before the old handler returns. In the other order a late SIGALRM could
    // meet the default action and end the test program.
    timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(12));
}

}  // namespace
