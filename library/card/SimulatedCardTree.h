// How the tree of a simulated card (sim/VirtualPciDevice, served by tarsa-sim) tells the
// loader whether the program that serves it still runs. A real sysfs tree has no such
// file; the loader then goes by the resource files alone.
#pragma once

namespace platform::sysfs {

// In the function's directory: a file on which the serving program holds a write lock
// (an open file description lock, F_OFD_SETLK) for as long as it runs, so that the lock
// goes with the program however it ends. It holds the program's process id as text,
// for people; only the lock counts.
constexpr const char* kServerLockFile = "tarsa-sim.lock";

}  // namespace platform::sysfs
