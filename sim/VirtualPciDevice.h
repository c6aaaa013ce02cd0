// The simulated card as a PCI device that the Linux platform's loader finds: a
// directory shaped like the sysfs PCI tree with one function of the card's vendor and
// device id per card, each with its window BAR's resource file, 16 KB of memory mapped
// shared so that the card and any program that maps the same file see the same bytes.
// The cards sit on buses 3, 4, ... (0000:03:00.0, 0000:04:00.0, ...), one card a bus
// as in a machine with a card in each of several slots.
//
//   ROOT/devices/0000:03:00.0/vendor          0x11d4
//                             device          0x1535 (or 0x1536)
//                             resource        one "start end flags" line per BAR
//                             resource2       the window (BAR 2; BAR 0 is a small I/O range)
//                             resource3       the eHMI window, when asked for (BAR 3)
//                             tarsa-sim.lock  locked by the server for as long as it runs
//   ROOT/devices/0000:04:00.0/...             the second card, with its own files
//
// The loader maps the first memory BAR of 16 KB, BAR 2, as the window; the C open never
// maps the eHMI window (a program maps resource3 itself and hands it to KQMT_Open_EHMI),
// and tarsa300::Card::map_ehmi maps it as the card's next 16 KB memory BAR.
//
// A BAR is a memory file sealed against shrinking and growing (memfd, F_SEAL_SHRINK and
// F_SEAL_GROW), reached from the tree by a link to this process's /proc/<pid>/fd/<n>:
// no one can truncate it under a program that maps it (which would end that program
// and the card with SIGBUS), and it lives only as long as this process and the
// programs that still map it; once the process is gone the link leads nowhere and the
// card is gone, as a card pulled from its slot. Such a link opens only for the user
// who made it (and root). A tree served to a group keeps its BARs as regular files
// instead, of the group and writable by it: any member can then truncate one, which
// breaks the card for everyone.
//
// Each card's lock file (SimulatedCardTree.h) holds an open file description lock for
// the life of the object, so that the loader and RemoveDeadTrees can tell a tree whose
// process has ended, however it ended.
//
// ROOT is a fresh directory under a parent given by the caller, or exactly the directory
// the caller names (TreePlace::root), so that a server started again serves its tree
// where the programs that still run were told to look; mode 0700 (0750 and of the
// group when served to one). Everything the object created is removed again when it
// is destroyed, and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PciIds.h"

namespace tarsa::sim {

// One card of the tree: its device id, and whether it has the eHMI window.
struct VirtualCard {
    uint32_t deviceId = pci::kDeviceIds[0];
    bool withEhmiWindow = false;
};

// Where a tree goes: a fresh directory under `parent`, or, when `root` is given, that
// very directory. A root must not exist yet, or hold a tree whose server has ended
// (which is removed first).
struct TreePlace {
    std::string parent;
    std::string root;
};

class VirtualPciDevice {
  public:
    static constexpr const char* kFunction = "0000:03:00.0";  // the first card's
    static constexpr uint32_t kFirstBus = 3;
    // Buses 3..255: the most cards one tree holds.
    static constexpr size_t kMaxCards = 256 - kFirstBus;
    static constexpr uint32_t kWindowBar = 2;
    static constexpr uint32_t kEhmiBar = 3;

    // Creates the tree under `parent` with one card; with `group`, for that group too.
    // On failure `ok()` is false and `error()` says why; whatever was made by then is
    // removed.
    VirtualPciDevice(const std::string& parent, uint32_t deviceId, bool withEhmiWindow = false,
                     std::optional<gid_t> group = std::nullopt);
    // The same with one function per card of `cards` (1..kMaxCards), in bus order.
    VirtualPciDevice(const std::string& parent, const std::vector<VirtualCard>& cards,
                     std::optional<gid_t> group = std::nullopt);
    // The same at the place given.
    VirtualPciDevice(const TreePlace& place, const std::vector<VirtualCard>& cards,
                     std::optional<gid_t> group = std::nullopt);
    ~VirtualPciDevice();
    VirtualPciDevice(const VirtualPciDevice&) = delete;
    VirtualPciDevice& operator=(const VirtualPciDevice&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    const std::string& root() const { return root_; }  // TARSA300_SYSFS_ROOT
    size_t cardCount() const { return functions_.size(); }
    // The name of card `card`'s function, "0000:03:00.0" for the first.
    static std::string FunctionName(size_t card);
    // Card `card`'s files and windows; the first card's by default.
    std::string functionDir(size_t card = 0) const;
    std::string resourcePath(size_t card = 0) const;  // the window's resource file
    uint8_t* window(size_t card = 0) const;
    std::string ehmiResourcePath(size_t card = 0) const;
    uint8_t* ehmiWindow(size_t card = 0) const;  // null unless asked for
    std::string lockPath(size_t card = 0) const;
    // True when the BARs are sealed memory files (not served to a group).
    bool sealed() const { return !group_.has_value(); }

    // Whether each BAR file still has its 16 KB (a tree served to a group keeps regular
    // files, which a member may truncate): only then may the windows be touched.
    // Only fstat: what a signal handler may do.
    bool BarsWhole() const noexcept;

    // Removes the tree now (also done by the destructor). Idempotent.
    void Remove();
    // Removes the tree's files and directories with nothing but unlink and rmdir on
    // paths made when it was created: what a signal handler may do. The mappings and
    // the lock stay until the process ends (or Remove).
    void RemoveFilesNow() const noexcept;

    // Removes, under `parent`, the trees of servers that no longer run: directories of
    // this user named as this class names them whose lock files nobody holds (the
    // first card's is always there). Returns their roots.
    static std::vector<std::string> RemoveDeadTrees(const std::string& parent);

  private:
    // What one card's function holds open.
    struct Function {
        uint8_t* window = nullptr;
        int fd = -1;
        uint8_t* ehmiWindow = nullptr;
        int ehmiFd = -1;
        int lockFd = -1;
    };

    bool Create(const TreePlace& place, const std::vector<VirtualCard>& cards);
    bool MakeRoot(const TreePlace& place);
    // Removes the tree at `root` when its server has ended; false when it is no such tree.
    static bool RemoveIfDead(const std::string& root);
    bool CreateFunction(size_t card, const VirtualCard& spec);
    bool CreateLock(size_t card);
    uint8_t* MapNewBar(const std::string& path, int& fd);
    bool GiveToGroup(const std::string& path, mode_t mode);

    std::string root_;
    std::string error_;
    std::optional<gid_t> group_;
    std::vector<Function> functions_;
    bool ok_ = false;
    bool created_ = false;
    // What RemoveFilesNow removes, in order: the files, then the directories.
    std::vector<std::string> files_;
    std::vector<std::string> directories_;
};

}  // namespace tarsa::sim
