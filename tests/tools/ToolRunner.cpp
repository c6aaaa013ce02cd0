#include "ToolRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

nlohmann::json ToolResult::Json() const {
    return nlohmann::json::parse(out);
}

std::vector<nlohmann::json> ToolResult::JsonLines() const {
    std::vector<nlohmann::json> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

namespace {

constexpr int kWaitMs = 10000;

// The user a test runs the tool as (RunToolAs), and the copy of the tool it runs then;
// the test's own user and the built tool when unset.
std::optional<uid_t> g_runAs;
std::string g_toolPath = TARSA_TOOL_PATH;

// Execs the tool in a child whose stdin is `in`, stdout `out`, stderr `err`.
void ExecTool(int in, int out, int err, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
    if (g_runAs && (setgroups(0, nullptr) != 0 || setgid(*g_runAs) != 0 || setuid(*g_runAs) != 0))
        _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", "/nonexistent", 1);
    unsetenv("TARSA300_SYSFS_ROOT");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{g_toolPath.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(g_toolPath.c_str(), argv.data());
    _exit(127);
}

// The tool and the shared library it loads, copied into a folder every user may enter:
// the build tree may lie where only its owner can reach it (a clone under `mktemp -d`,
// mode 0700), and another user could not start the built tool there. The copy finds
// its library through LD_LIBRARY_PATH, which comes before the build tree's RUNPATH.
class ToolCopy {
  public:
    ToolCopy() {
        const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_.path(), everyone);
        tool_ = dir_.path() + "/tarsa";
        fs::copy_file(TARSA_TOOL_PATH, tool_);
        fs::copy_file(TARSA_LIBRARY_FILE, dir_.path() + "/" TARSA_LIBRARY_SONAME);
        fs::permissions(tool_, everyone);
    }
    const std::string& tool() const { return tool_; }
    const std::string& libraryDir() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string tool_;
};

// Appends what `fd` has to `text`; false at its end.
bool Drain(int fd, std::string& text) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        close(out[0]);
        close(err[0]);
        ExecTool(devNull, out[1], err[1], args, env);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool ToolProcess::ReadLine(std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string ignored;
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        // stderr is kept drained too, so that the tool never blocks on it.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        if ((fds[1].revents & (POLLIN | POLLHUP)) && !Drain(err_, ignored)) {
            close(err_);
            err_ = -1;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) && !Drain(out_, pending_)) return false;
    }
}

void ToolProcess::Interrupt() {
    kill(pid_, SIGINT);
}

ToolResult ToolProcess::Finish() {
    ToolResult result;
    result.out = pending_;
    pending_.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) &&
                !Drain(fds[i].fd, i == 0 ? result.out : result.err))
                fds[i].fd = -1;
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        poll(nullptr, 0, 10);
    }
    return result;
}

ToolResult RunToolAs(uid_t user, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
    const ToolCopy copy;
    auto withLibrary = env;
    withLibrary["LD_LIBRARY_PATH"] = copy.libraryDir();
    g_runAs = user;
    g_toolPath = copy.tool();
    ToolResult result = RunTool(args, withLibrary);
    g_runAs.reset();
    g_toolPath = TARSA_TOOL_PATH;
    return result;
}

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        ExecTool(in[0], out[1], err[1], args, env);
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
