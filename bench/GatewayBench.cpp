// Gateway benchmark: tarsa-gateway on 16 configured stations of the simulated card, as a
// user runs it (the program itself, under `tarsa-sim run --profile full-bus`), with
// libmodbus clients. Prints:
//   - the cycle period held (mean and worst start-to-start time, overruns) with 0, 1 and
//     16 stations' output words changing every cycle (a client writes them all twice a
//     period), and the gateway's share of a core;
//   - the Modbus request latency (mean, median, 99th percentile, worst) with 10 clients
//     polling input registers as fast as they are answered, and the gateway's share of a
//     core meanwhile.
// Not a test: the figures depend on the machine and its load. scripts/bench-gateway
// runs it.
//
//   tarsa_gateway_bench GATEWAY [--seconds N] [--period-ms N]
#include <fcntl.h>
#include <modbus/modbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStations = 16;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "tarsa_gateway_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The gateway's processor time so far (user + system), in seconds.
double ProcessCpuSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class GatewayProcess {
  public:
    GatewayProcess(const std::string& program, const fs::path& config, const fs::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                                   const_cast<char*>(config.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            Fail("cannot start " + program);
        }
        posix_spawn_file_actions_destroy(&actions);
        log_ = log;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            const std::string text = ReadFile(log_);
            const std::size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos && text.find("running:") != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + std::strlen("listening on 127.0.0.1:"));
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) Fail("the gateway ended:\n" + text);
            if (Clock::now() > deadline) Fail("the gateway did not start:\n" + text);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGTERM; gives the stop line.
    std::string Stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the gateway did not exit 0");
        const std::string text = ReadFile(log_);
        const std::size_t at = text.find("card released;");
        if (at == std::string::npos) Fail("no stop line:\n" + text);
        return text.substr(at, text.find('\n', at) - at);
    }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    fs::path log_;
};

modbus_t* Connect(int port) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) Fail("cannot connect to the gateway");
    modbus_set_response_timeout(ctx, 2, 0);
    return ctx;
}

// A number after `key` in the stop line.
double Figure(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size());
}
double CountBefore(const std::string& line, const std::string& word) {
    const std::size_t at = line.find(word);
    if (at == std::string::npos) return -1;
    std::size_t start = line.rfind(' ', at - 2);
    return std::atof(line.c_str() + (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Fail("usage: tarsa_gateway_bench GATEWAY [--seconds N] [--period-ms N]");
    const std::string gateway = argv[1];
    double seconds = 3;
    int periodMs = 20;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--period-ms") == 0) periodMs = std::atoi(argv[i + 1]);
    }
    char folderTemplate[] = "/tmp/tarsa-gateway-bench-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) Fail("mkdtemp");
    const fs::path folder = folderTemplate;
    {
        std::ofstream list(folder / "stations.ini");
        list << "[TotalStations]\nTotalNumbers = " << kStations << "\n";
        for (int s = 0; s < kStations; ++s) {
            list << "[station" << s << "]\nstationNum = " << s
                 << "\nstationType = generalIO\nbaudrate = 2M\ninputLength = 8\noutputLength = 8\n";
        }
        std::ofstream config(folder / "gateway.toml");
        config << "[card]\nstation_list = \"stations.ini\"\n[cycle]\nperiod_ms = " << periodMs
               << "\n[modbus]\nlisten = \"127.0.0.1\"\nport = 0\nmax_clients = 16\n";
    }
    const auto window = std::chrono::duration<double>(seconds);

    std::printf(
        "tarsa-gateway, 16 stations of 4 input and 4 output words, cycle period %d ms, "
        "%.1f s per row\n\n",
        periodMs, seconds);
    std::printf("%-34s %7s %9s %12s %12s %7s\n", "stations whose outputs change", "cycles",
                "overruns", "period mean", "period worst", "cpu");
    for (const int changing : {0, 1, 16}) {
        GatewayProcess process(gateway, folder / "gateway.toml", folder / "gateway.log");
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            if (changing == 0) return;
            modbus_t* ctx = Connect(process.port());
            std::uint16_t value = 0;
            while (!stop) {
                for (int s = 0; s < changing && !stop; ++s) {
                    std::uint16_t words[4] = {value, value, value, value};
                    modbus_set_slave(ctx, s + 1);
                    modbus_write_registers(ctx, 0, 4, words);
                }
                ++value;  // every word differs from what the card holds at each cycle
                // Twice a period: each cycle finds new words, and the Modbus traffic
                // stays what a client that changes outputs makes.
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs) / 2);
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
        const double cpu0 = ProcessCpuSeconds(process.pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(window);
        const double cpu = (ProcessCpuSeconds(process.pid()) - cpu0) /
                           std::chrono::duration<double>(Clock::now() - t0).count();
        stop = true;
        writer.join();
        const std::string line = process.Stop();
        std::printf("%-34d %7.0f %9.0f %9.3f ms %9.3f ms %6.1f%%\n", changing,
                    CountBefore(line, " cycles"), CountBefore(line, " overruns"),
                    Figure(line, "period mean "), Figure(line, "worst "), 100 * cpu);
    }

    // Ten clients polling input registers, each of its own station.
    GatewayProcess process(gateway, folder / "gateway.toml", folder / "gateway.log");
    std::vector<std::vector<double>> latencies(10);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const double cpu0 = ProcessCpuSeconds(process.pid());
    const auto t0 = Clock::now();
    for (int c = 0; c < 10; ++c) {
        clients.emplace_back([&, c] {
            modbus_t* ctx = Connect(process.port());
            modbus_set_slave(ctx, c + 1);
            std::uint16_t words[4];
            while (!stop) {
                const auto start = Clock::now();
                if (modbus_read_input_registers(ctx, 0, 4, words) != 4) Fail("a read failed");
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    std::this_thread::sleep_for(window);
    const double cpu = (ProcessCpuSeconds(process.pid()) - cpu0) /
                       std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (auto& t : clients) t.join();
    process.Stop();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    double sum = 0;
    for (const double v : all) sum += v;
    const auto at = [&](double q) { return all[static_cast<std::size_t>(q * (all.size() - 1))]; };
    std::printf("\nModbus, 10 clients polling 4 input registers each: %zu requests in %.1f s\n",
                all.size(), seconds);
    std::printf(
        "latency mean %.0f us, median %.0f us, 99th percentile %.0f us, worst %.0f us; "
        "gateway cpu %.1f%%\n",
        sum / static_cast<double>(all.size()), at(0.5), at(0.99), all.back(), 100 * cpu);
    fs::remove_all(folder);
    return 0;
}
