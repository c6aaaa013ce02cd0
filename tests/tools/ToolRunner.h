// Runs the tarsa binary with arguments and environment, and a fake sysfs tree with one
// or more cards whose window is a regular file the test reads and writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
    nlohmann::json Json() const;
    // stdout as JSON Lines: one document a line (io watch --json), in order.
    std::vector<nlohmann::json> JsonLines() const;
};

// The tool's standard input is `input` (empty: nothing, at end of file at once).
ToolResult RunTool(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {},
                   const std::string& input = "");

// The same as another user (with that number as its group and no others), for what
// another user of the machine sees.
ToolResult RunToolAs(uid_t user, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});

// The tool running on its own while the test acts on the card: its stdout read a line
// at a time, each wait bounded.
class ToolProcess {
  public:
    ToolProcess(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    // The next line of stdout, without its newline; false at its end or after 10 s.
    bool ReadLine(std::string& line);
    void Interrupt();  // Ctrl-C
    // Waits (at most 10 s) for the tool to end; the rest of stdout, all of stderr.
    ToolResult Finish();

  private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
};

// A temporary directory, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& text) const;

  private:
    std::string path_;
};

class FakeCardTree {
  public:
    FakeCardTree();
    // Adds a function with the window BAR as a regular file of `barBytes`, and with
    // `secondWindow` a second 16 KB memory BAR (the eHMI window).
    void AddCard(const std::string& address, uint16_t device, uint32_t barBytes = 0x4000,
                 bool secondWindow = false);
    void SetFile(const std::string& address, const std::string& name, const std::string& text);
    const std::string& root() const { return dir_.path(); }
    std::map<std::string, std::string> Env() const { return {{"TARSA300_SYSFS_ROOT", root()}}; }

    // The first card's window (bar 0), or its second window (bar 1).
    std::vector<uint8_t> Window(int bar = 0) const;
    uint8_t Byte(uint32_t offset, int bar = 0) const { return Window(bar)[offset]; }
    void Poke(uint32_t offset, std::vector<uint8_t> bytes, int bar = 0);

  private:
    TempDir dir_;
    std::string first_;
};

// tarsa-sim serving a profile as a virtual PCI device, for as long as the object lives.
class SimServer {
  public:
    SimServer(const std::string& program, const std::string& profile);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;
    const std::string& root() const { return root_; }
    std::map<std::string, std::string> Env() const { return {{"TARSA300_SYSFS_ROOT", root_}}; }
    // The window as the card holds it (the BAR's resource file), and the eHMI window
    // (the BAR after it) of a profile that has one.
    std::vector<uint8_t> Window() const;
    std::vector<uint8_t> EhmiWindow() const;

  private:
    int pid_ = -1;
    int out_ = -1;
    std::string root_;
    std::string resource_;
};
