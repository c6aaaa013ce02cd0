// Runs the tarsa binary with arguments and environment, and a fake sysfs tree with one
// or more cards whose window is a regular file the test reads and writes.
#pragma once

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
};

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {});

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
    // Adds a function with the window BAR as a regular file of `barBytes`.
    void AddCard(const std::string& address, uint16_t device, uint32_t barBytes = 0x4000);
    void SetFile(const std::string& address, const std::string& name, const std::string& text);
    const std::string& root() const { return dir_.path(); }
    std::map<std::string, std::string> Env() const { return {{"TARSA300_SYSFS_ROOT", root()}}; }

    // The first card's window.
    std::vector<uint8_t> Window() const;
    uint8_t Byte(uint32_t offset) const { return Window()[offset]; }
    void Poke(uint32_t offset, std::vector<uint8_t> bytes);

  private:
    TempDir dir_;
    std::string first_;
};
