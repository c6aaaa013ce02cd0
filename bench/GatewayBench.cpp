// Gateway benchmark: tarsa-gateway on 16 configured stations of the simulated card, as a
// user runs it (the program itself, under `tarsa-sim run --profile full-bus`), with
// libmodbus clients and, for MQTT, a mosquitto broker at its default settings. Prints:
//   - the cycle period held (mean and worst start-to-start time, overruns) with 0, 1 and
//     16 stations' output words changing every cycle (a client writes them all twice a
//     period), and the gateway's share of a core;
//   - Modbus requests/s, median and 99th percentile latency for 1, 4 and 16 clients
//     polling four input registers each as fast as they are answered, against the
//     gateway and, side by side in the same run, a bare libmodbus server on the same map
//     (a thread per client, modbus_receive and modbus_reply on one mapping, no process
//     image, no card): the ratio is the figure;
//   - the cycle's card work (mean and longest) with 1 and with 16 clients polling;
//   - set -> window: from a client's write of an output word, over Modbus (write single
//     register) and over MQTT (P/station/0/outputs/set through the broker), to the
//     card's window showing it, at random moments of the cycle.
// Not a test: the figures depend on the machine and its load. scripts/bench-gateway
// runs it.
//
//   tarsa_gateway_bench GATEWAY [--seconds N] [--period-ms N] [--mosquitto PATH]
//                       [--only period|throughput|card-work|set-to-window]
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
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
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStations = 16;
constexpr int kWordsRead = 4;  // each poll reads input words 0..3 of its station
constexpr std::size_t kStationArea = 512;
constexpr std::size_t kOutputArea = 256;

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

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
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

// A TCP port on the loopback interface that nothing listens on just now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        Fail("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class GatewayProcess {
  public:
    GatewayProcess(const std::string& program, const fs::path& config, const fs::path& log)
        : log_(log) {
        pid_ = Spawn({program, config.string()}, log);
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
    std::string Log() const { return ReadFile(log_); }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

  private:
    fs::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

modbus_t* Connect(int port, int unit) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0)
        Fail("cannot connect to port " + std::to_string(port));
    modbus_set_response_timeout(ctx, 2, 0);
    modbus_set_slave(ctx, unit);
    return ctx;
}

// A number after `key` in the stop line; -1 when the line has no such key.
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

struct Spread {
    std::size_t count = 0;
    double mean = 0, p50 = 0, p99 = 0, worst = 0;
};
Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double v : values) sum += v;
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    s.count = values.size();
    s.mean = sum / static_cast<double>(values.size());
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.worst = values.back();
    return s;
}

// A bare libmodbus server: one thread per client, each with its own context on the
// accepted socket, receiving with modbus_receive and answering with modbus_reply from
// one mapping that no one locks: what libmodbus gives without a process image or a card.
class BareServer {
  public:
    BareServer() {
        mapping_ = modbus_mapping_new(64, 16, kWordsRead, kWordsRead);
        for (int k = 0; k < kWordsRead; ++k) mapping_->tab_input_registers[k] = 0x4B00 + k;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0)
            Fail("the bare server cannot listen");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~BareServer() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const int fd : sockets_) shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : clients_) t.join();
        close(listener_);
        modbus_mapping_free(mapping_);
    }
    int port() const { return port_; }

  private:
    void Accept() {
        while (!stopping_) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            sockets_.push_back(fd);
            clients_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", 502);
        modbus_set_socket(ctx, fd);
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int n = modbus_receive(ctx, query);
            if (n < 0) break;
            if (n > 0 && modbus_reply(ctx, query, n, mapping_) < 0) break;
        }
        modbus_close(ctx);
        modbus_free(ctx);
    }

    modbus_mapping_t* mapping_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> clients_;
};

struct Load {
    double requestsPerS = 0;
    Spread latencyUs;
};

// `clients` clients, each on its own station (unit c % 16 + 1), polling four input
// registers as fast as they are answered for `seconds`.
Load Poll(int port, int clients, double seconds) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            modbus_t* ctx = Connect(port, c % kStations + 1);
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(1 << 20);
            std::uint16_t words[kWordsRead];
            ++ready;
            while (ready.load() < clients) std::this_thread::yield();
            while (!stop) {
                const auto start = Clock::now();
                if (modbus_read_input_registers(ctx, 0, kWordsRead, words) != kWordsRead)
                    Fail(std::string("a read failed: ") + modbus_strerror(errno));
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    const double took = Seconds(Clock::now() - t0);
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Load load;
    load.latencyUs = SpreadOf(std::move(all));
    load.requestsPerS = static_cast<double>(load.latencyUs.count) / took;
    return load;
}

// The card's window as tarsa-sim serves it, mapped read-only beside the gateway.
class Window {
  public:
    Window() {
        const char* root = std::getenv("TARSA300_SYSFS_ROOT");
        if (root == nullptr) Fail("no TARSA300_SYSFS_ROOT: run under tarsa-sim run");
        const std::string path = std::string(root) + "/devices/0000:03:00.0/resource2";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail("cannot open " + path);
        void* p = mmap(nullptr, 16384, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) Fail("cannot map " + path);
        bytes_ = static_cast<const volatile std::uint8_t*>(p);
    }
    ~Window() { munmap(const_cast<std::uint8_t*>(bytes_), 16384); }
    // The low byte of output word 0 of station 0, the first byte a write of it changes.
    std::uint8_t OutputLowByte() const { return bytes_[0 * kStationArea + kOutputArea]; }

  private:
    const volatile std::uint8_t* bytes_ = nullptr;
};

// Times `samples` writes of output word 0 of station 0, each at a random moment of the
// cycle, from the write's start to the window showing its low byte (the byte the card
// gets first). Each value differs from the last in its low byte.
template <typename Write>
Spread SetToWindow(const Window& window, int samples, int periodMs, Write&& write) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(periodMs * 1000, 3 * periodMs * 1000);
    std::vector<double> ms;
    std::uint8_t low = window.OutputLowByte();
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        low = static_cast<std::uint8_t>(low + 1);
        const auto start = Clock::now();
        write(static_cast<std::uint16_t>(0x5A00 | low));
        const auto deadline = start + std::chrono::seconds(2);
        while (window.OutputLowByte() != low) {
            if (Clock::now() > deadline) Fail("a write did not reach the window within 2 s");
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return SpreadOf(std::move(ms));
}

// A mosquitto broker at its default settings on a free loopback port.
class Broker {
  public:
    Broker(const std::string& program, const fs::path& folder) : port_(FreePort()) {
        const fs::path config = folder / "mosquitto.conf";
        std::ofstream(config) << "listener " << port_
                              << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        pid_ = Spawn({program, "-c", config.string()}, folder / "broker.log");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (up) return;
            if (Clock::now() > deadline) Fail("the broker did not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Broker() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

  private:
    int port_;
    pid_t pid_ = -1;
};

// A client as a SCADA system's: one connection, kept open, that publishes set messages.
class Publisher {
  public:
    explicit Publisher(int port) {
        mosquitto_lib_init();
        client_ = mosquitto_new("bench-publisher", true, nullptr);
        if (client_ == nullptr || mosquitto_connect(client_, "127.0.0.1", port, 30) != 0 ||
            mosquitto_loop_start(client_) != 0)
            Fail("the publisher cannot connect to the broker");
    }
    ~Publisher() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    void Set(const std::string& topic, std::uint16_t word) {
        const std::string payload = "{\"words\":[" + std::to_string(word) + "]}";
        if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false) != MOSQ_ERR_SUCCESS)
            Fail("a publish failed");
    }

  private:
    mosquitto* client_ = nullptr;
};

void WriteStationList(const fs::path& path) {
    std::ofstream list(path);
    list << "[TotalStations]\nTotalNumbers = " << kStations << "\n";
    for (int s = 0; s < kStations; ++s) {
        list << "[station" << s << "]\nstationNum = " << s
             << "\nstationType = generalIO\nbaudrate = 2M\ninputLength = 8\noutputLength = 8\n";
    }
}

fs::path WriteConfig(const fs::path& folder, const std::string& name, int periodMs,
                     const std::string& extra = "") {
    const fs::path path = folder / name;
    std::ofstream config(path);
    config << "[card]\nstation_list = \"stations.ini\"\n[cycle]\nperiod_ms = " << periodMs
           << "\n[modbus]\nlisten = \"127.0.0.1\"\nport = 0\nmax_clients = 32\n"
           << extra;
    return path;
}

void CyclePeriodRows(const std::string& gateway, const fs::path& folder, const fs::path& config,
                     int periodMs, double seconds) {
    std::printf("%-34s %7s %9s %12s %12s %7s\n", "stations whose outputs change", "cycles",
                "overruns", "period mean", "period worst", "cpu");
    for (const int changing : {0, 1, 16}) {
        GatewayProcess process(gateway, config, folder / "gateway.log");
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            if (changing == 0) return;
            modbus_t* ctx = Connect(process.port(), 1);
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
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = (ProcessCpuSeconds(process.pid()) - cpu0) / Seconds(Clock::now() - t0);
        stop = true;
        writer.join();
        const std::string line = process.Stop();
        std::printf("%-34d %7.0f %9.0f %9.3f ms %9.3f ms %6.1f%%\n", changing,
                    CountBefore(line, " cycles"), CountBefore(line, " overruns"),
                    Figure(line, "period mean "), Figure(line, "worst "), 100 * cpu);
    }
}

void ThroughputRows(const std::string& gateway, const fs::path& folder, const fs::path& config,
                    double seconds) {
    std::printf(
        "\nModbus, N clients polling 4 input registers each (a station each), %.1f s per "
        "figure, the bare libmodbus server and the gateway side by side:\n",
        seconds);
    std::printf("%7s | %10s %8s %8s | %10s %8s %8s %6s | %6s\n", "clients", "bare req/s", "p50",
                "p99", "gw req/s", "p50", "p99", "cpu", "ratio");
    BareServer bare;
    GatewayProcess process(gateway, config, folder / "gateway.log");
    for (const int clients : {1, 4, 16}) {
        const Load b = Poll(bare.port(), clients, seconds);
        const double cpu0 = ProcessCpuSeconds(process.pid());
        const auto t0 = Clock::now();
        const Load g = Poll(process.port(), clients, seconds);
        const double cpu = (ProcessCpuSeconds(process.pid()) - cpu0) / Seconds(Clock::now() - t0);
        std::printf("%7d | %10.0f %5.0f us %5.0f us | %10.0f %5.0f us %5.0f us %5.0f%% | %6.2f\n",
                    clients, b.requestsPerS, b.latencyUs.p50, b.latencyUs.p99, g.requestsPerS,
                    g.latencyUs.p50, g.latencyUs.p99, 100 * cpu, g.requestsPerS / b.requestsPerS);
    }
    const std::string line = process.Stop();
    std::printf("(gateway over the three rows: %.0f cycles, %.0f overruns)\n",
                CountBefore(line, " cycles"), CountBefore(line, " overruns"));
}

void CardWorkRows(const std::string& gateway, const fs::path& folder, const fs::path& config,
                  double seconds) {
    std::printf("\nThe cycle's card work while clients poll (%.1f s each):\n", seconds);
    std::printf("%7s %14s %14s %12s\n", "clients", "work mean", "work longest", "period worst");
    for (const int clients : {1, 16}) {
        GatewayProcess process(gateway, config, folder / "gateway.log");
        const Load load = Poll(process.port(), clients, seconds);
        const std::string line = process.Stop();
        const double mean = Figure(line, "card work mean ");
        char meanText[32] = "(not given)";
        if (mean >= 0) std::snprintf(meanText, sizeof meanText, "%.3f ms", mean);
        std::printf("%7d %14s %11.3f ms %9.3f ms   (%.0f req/s)\n", clients, meanText,
                    Figure(line, "longest "), Figure(line, "worst "), load.requestsPerS);
    }
}

void SetToWindowRows(const std::string& gateway, const fs::path& folder, int periodMs,
                     const std::string& mosquitto) {
    constexpr int kSamples = 60;
    const Window window;
    std::printf(
        "\nset -> window: a write of station 0's output word 0 until the window shows it, %d "
        "writes at random moments (bound: mean <= half the period + 1 ms = %.1f ms):\n",
        kSamples, periodMs / 2.0 + 1);
    std::printf("%-28s %9s %9s %9s %9s\n", "", "mean", "median", "p99", "worst");
    const auto row = [](const char* name, const Spread& s) {
        std::printf("%-28s %6.2f ms %6.2f ms %6.2f ms %6.2f ms\n", name, s.mean, s.p50, s.p99,
                    s.worst);
    };
    {
        GatewayProcess process(gateway, WriteConfig(folder, "modbus.toml", periodMs),
                               folder / "gateway.log");
        modbus_t* ctx = Connect(process.port(), 1);
        row("Modbus (write register)",
            SetToWindow(window, kSamples, periodMs, [&](std::uint16_t w) {
                if (modbus_write_register(ctx, 0, w) != 1) Fail("a write failed");
            }));
        modbus_close(ctx);
        modbus_free(ctx);
        process.Stop();
    }
    if (mosquitto.empty() || !fs::exists(mosquitto)) {
        std::printf("%-28s (no mosquitto broker found)\n", "MQTT (outputs/set)");
        return;
    }
    const Broker broker(mosquitto, folder);
    const fs::path config = WriteConfig(
        folder, "mqtt.toml", periodMs,
        "[mqtt]\nenabled = true\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.port()) +
            "\nclient_id = \"bench-gateway\"\ntopic_prefix = \"bench\"\n");
    GatewayProcess process(gateway, config, folder / "gateway.log");
    const auto connected = Clock::now() + std::chrono::seconds(10);
    while (process.Log().find("mqtt: connected") == std::string::npos) {
        if (Clock::now() > connected) Fail("the gateway did not connect to the broker");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Publisher publisher(broker.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    row("MQTT (outputs/set, QoS 1)", SetToWindow(window, kSamples, periodMs, [&](std::uint16_t w) {
            publisher.Set("bench/station/0/outputs/set", w);
        }));
    process.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        Fail("usage: tarsa_gateway_bench GATEWAY [--seconds N] [--period-ms N] [--mosquitto P]");
    const std::string gateway = argv[1];
    double seconds = 3;
    int periodMs = 20;
    std::string mosquitto = "/usr/sbin/mosquitto";
    std::string only;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--period-ms") == 0) periodMs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--mosquitto") == 0) mosquitto = argv[i + 1];
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    }
    const auto runs = [&](const char* section) { return only.empty() || only == section; };
    signal(SIGPIPE, SIG_IGN);
    char folderTemplate[] = "/tmp/tarsa-gateway-bench-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) Fail("mkdtemp");
    const fs::path folder = folderTemplate;
    WriteStationList(folder / "stations.ini");
    const fs::path config = WriteConfig(folder, "gateway.toml", periodMs);

    std::printf(
        "tarsa-gateway, 16 stations of 4 input and 4 output words, cycle period %d ms, "
        "%.1f s per row\n\n",
        periodMs, seconds);
    if (runs("period")) CyclePeriodRows(gateway, folder, config, periodMs, seconds);
    if (runs("throughput")) ThroughputRows(gateway, folder, config, seconds);
    if (runs("card-work")) CardWorkRows(gateway, folder, config, seconds);
    if (runs("set-to-window")) SetToWindowRows(gateway, folder, periodMs, mosquitto);
    fs::remove_all(folder);
    return 0;
}
