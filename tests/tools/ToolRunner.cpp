#include "ToolRunner.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

nlohmann::json ToolResult::Json() const {
    return nlohmann::json::parse(out);
}

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        setenv("HOME", "/nonexistent", 1);
        unsetenv("TARSA300_SYSFS_ROOT");
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(TARSA_TOOL_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARSA_TOOL_PATH, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs only: the pipe takes them whole before the tool reads.
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in[1]);
    ToolResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    char name[] = "/tmp/tarsa-tool-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    return file;
}

FakeCardTree::FakeCardTree() = default;

void FakeCardTree::AddCard(const std::string& address, uint16_t device, uint32_t barBytes,
                           bool secondWindow) {
    const fs::path function = fs::path(root()) / "devices" / address;
    fs::create_directories(function);
    std::ofstream(function / "vendor") << "0x11d4\n";
    char id[16];
    std::snprintf(id, sizeof id, "0x%04x\n", device);
    std::ofstream(function / "device") << id;
    std::ofstream(function / "resource")
        << "0x00000000fe000000 0x00000000fe003fff 0x0000000000040200\n"
        << (secondWindow ? "0x00000000fe004000 0x00000000fe007fff 0x0000000000040200\n"
                         : "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
    std::ofstream(function / "resource0", std::ios::binary) << std::string(barBytes, '\0');
    if (secondWindow)
        std::ofstream(function / "resource1", std::ios::binary) << std::string(0x4000, '\0');
    if (first_.empty()) first_ = address;
}

void FakeCardTree::SetFile(const std::string& address, const std::string& name,
                           const std::string& text) {
    std::ofstream(fs::path(root()) / "devices" / address / name) << text;
}

std::vector<uint8_t> FakeCardTree::Window(int bar) const {
    std::ifstream in(fs::path(root()) / "devices" / first_ / ("resource" + std::to_string(bar)),
                     std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void FakeCardTree::Poke(uint32_t offset, std::vector<uint8_t> bytes, int bar) {
    std::fstream f(fs::path(root()) / "devices" / first_ / ("resource" + std::to_string(bar)),
                   std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

SimServer::SimServer(const std::string& program, const std::string& profile) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(program.c_str(), program.c_str(), "serve", "--profile", profile.c_str(), "--json",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // One JSON object on one line once the device is there.
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    const auto ready = nlohmann::json::parse(line, nullptr, false);
    if (ready.is_discarded() || !ready.value("ready", false))
        throw std::runtime_error("tarsa-sim did not get ready: " + line);
    root_ = ready["sysfs_root"];
    resource_ = ready["resource"];
}

SimServer::~SimServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

std::vector<uint8_t> SimServer::Window() const {
    std::ifstream in(resource_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> SimServer::EhmiWindow() const {
    // resourceN of the window, resourceN+1 of the eHMI window.
    std::string path = resource_;
    path.back() = static_cast<char>(path.back() + 1);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
