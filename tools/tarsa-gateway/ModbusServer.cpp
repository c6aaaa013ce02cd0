// The Modbus TCP server: the listener, one thread per client, the framing of requests
// from their MBAP header, and the translation of a request into the process image
// through libmodbus's own mapping tables, filled from a copy of the unit's state just
// before libmodbus answers.
//
// libmodbus's own receive is not used: on a bad byte count, or a count outside the
// function's limits, it sleeps its response time-out (500 ms) and flushes the line before
// it answers. The gateway reads the 7 header bytes and the length they declare itself,
// checks the frame against what its function can be, and answers a bad one at once with
// its exception; libmodbus only ever gets complete, valid frames to answer.
#include "ModbusServer.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "Log.h"

namespace gateway {
namespace {

// MBAP header: transaction id (2), protocol id (2, 0 for Modbus), length (2: the unit
// byte and the PDU that follow), unit id (1).
constexpr int kHeaderBytes = 7;
constexpr int kMaxPduBytes = 253;
constexpr int kMaxFrameBytes = kHeaderBytes - 1 + 1 + kMaxPduBytes;  // 260
// A request must be whole this long after its first byte.
constexpr auto kRequestDeadline = std::chrono::seconds(1);

std::string PeerName(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return std::string(host) + ":" + service;
}

int ReadWord(const std::uint8_t* p) {
    return (p[0] << 8) | p[1];
}

// 0 when a complete frame's PDU is one libmodbus may answer as it stands, else the
// exception it gets: 1 for a function the gateway does not serve, 3 for a PDU whose
// length, count or byte count its function cannot have.
int FrameException(const std::uint8_t* pdu, int length) {
    const auto count = [&](int at) { return ReadWord(pdu + at); };
    const auto within = [](int n, int low, int high) { return n >= low && n <= high; };
    bool valid = false;
    switch (pdu[0]) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_DISCRETE_INPUTS:
            valid = length == 5 && within(count(3), 1, MODBUS_MAX_READ_BITS);
            break;
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_READ_INPUT_REGISTERS:
            valid = length == 5 && within(count(3), 1, MODBUS_MAX_READ_REGISTERS);
            break;
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            valid = length == 5;
            break;
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            valid = length >= 6 && length == 6 + pdu[5] &&
                    within(count(3), 1, MODBUS_MAX_WRITE_BITS) && pdu[5] == (count(3) + 7) / 8;
            break;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            valid = length >= 6 && length == 6 + pdu[5] &&
                    within(count(3), 1, MODBUS_MAX_WRITE_REGISTERS) && pdu[5] == 2 * count(3);
            break;
        case MODBUS_FC_MASK_WRITE_REGISTER:
            valid = length == 7;
            break;
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            valid = length >= 10 && length == 10 + pdu[9] &&
                    within(count(3), 1, MODBUS_MAX_WR_READ_REGISTERS) &&
                    within(count(7), 1, MODBUS_MAX_WR_WRITE_REGISTERS) && pdu[9] == 2 * count(7);
            break;
        default:
            // libmodbus would answer some of these with nothing at all (read exception
            // status) or with its own identity (report server id).
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
    return valid ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
}

bool IsWrite(int function) {
    switch (function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        case MODBUS_FC_MASK_WRITE_REGISTER:
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            return true;
        default:
            return false;
    }
}

// The exception a valid request on a station's unit gets for its addresses or its value
// (0: none), as libmodbus would answer it; for a write, `words` become the output words it
// leaves. Told here, so that the answer is counted and a write reaches the image only when
// it is answered normally.
int StationRequest(const std::uint8_t* pdu, const StationShape& shape, StationWords& words) {
    const int address = ReadWord(pdu + 1);
    const int count = ReadWord(pdu + 3);
    const int registers = shape.outputWords;
    const int coils = 16 * shape.outputWords;
    const auto beyond = [](int first, int n, int size) { return first + n > size; };
    const auto setCoil = [&](int coil, bool on) {
        std::uint16_t& word = words[static_cast<std::size_t>(coil / 16)];
        const auto bit = static_cast<std::uint16_t>(1u << (coil % 16));
        word = static_cast<std::uint16_t>(on ? word | bit : word & ~bit);
    };
    constexpr int kAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    switch (pdu[0]) {
        case MODBUS_FC_READ_COILS:
            return beyond(address, count, coils) ? kAddress : 0;
        case MODBUS_FC_READ_DISCRETE_INPUTS:
            return beyond(address, count, kStatusBits + 16 * shape.inputWords) ? kAddress : 0;
        case MODBUS_FC_READ_HOLDING_REGISTERS:
            return beyond(address, count, registers) ? kAddress : 0;
        case MODBUS_FC_READ_INPUT_REGISTERS:
            return beyond(address, count, shape.inputWords) ? kAddress : 0;
        case MODBUS_FC_WRITE_SINGLE_COIL: {
            const int value = count;  // the PDU's second word is the coil's value
            if (address >= coils) return kAddress;
            if (value != 0xFF00 && value != 0) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            setCoil(address, value == 0xFF00);
            return 0;
        }
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            if (address >= registers) return kAddress;
            words[static_cast<std::size_t>(address)] = static_cast<std::uint16_t>(count);
            return 0;
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            if (beyond(address, count, coils)) return kAddress;
            for (int i = 0; i < count; ++i) setCoil(address + i, (pdu[6 + i / 8] >> (i % 8)) & 1);
            return 0;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            if (beyond(address, count, registers)) return kAddress;
            for (int i = 0; i < count; ++i)
                words[static_cast<std::size_t>(address + i)] =
                    static_cast<std::uint16_t>(ReadWord(pdu + 6 + 2 * i));
            return 0;
        case MODBUS_FC_MASK_WRITE_REGISTER: {
            if (address >= registers) return kAddress;
            std::uint16_t& word = words[static_cast<std::size_t>(address)];
            const int andMask = ReadWord(pdu + 3);
            const int orMask = ReadWord(pdu + 5);
            word = static_cast<std::uint16_t>((word & andMask) | (orMask & ~andMask));
            return 0;
        }
        case MODBUS_FC_WRITE_AND_READ_REGISTERS: {
            // The write happens only when the read's range is in the map too.
            const int writeAddress = ReadWord(pdu + 5);
            const int writeCount = ReadWord(pdu + 7);
            if (beyond(address, count, registers) || beyond(writeAddress, writeCount, registers))
                return kAddress;
            for (int i = 0; i < writeCount; ++i)
                words[static_cast<std::size_t>(writeAddress + i)] =
                    static_cast<std::uint16_t>(ReadWord(pdu + 10 + 2 * i));
            return 0;
        }
        default:
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

// The diagnostics unit's tables: its input registers and discrete inputs.
constexpr int kDiagnosticsRegisters = 11;
constexpr int kDiagnosticsBits = kStations;

int DiagnosticsException(const std::uint8_t* pdu) {
    const int address = ReadWord(pdu + 1);
    const int count = ReadWord(pdu + 3);
    switch (pdu[0]) {
        case MODBUS_FC_READ_INPUT_REGISTERS:
            return address + count > kDiagnosticsRegisters ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS
                                                           : 0;
        case MODBUS_FC_READ_DISCRETE_INPUTS:
            return address + count > kDiagnosticsBits ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
        default:
            // No coils and no holding registers: nothing to write.
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
}

std::int64_t Now() {
    return Clock::now().time_since_epoch().count();
}

}  // namespace

struct ModbusServer::Client {
    int fd = -1;
    modbus_t* context = nullptr;
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> givenWay{false};         // shut down to make room for a newer client
    std::atomic<bool> midRequest{false};       // the first bytes of a request are in
    std::atomic<Clock::rep> idleSince{Now()};  // since its last request was answered
};

// One client's bytes as they come in, cut into frames at the lengths their headers
// declare. A client may send several requests at once; they are answered in turn.
class ModbusServer::FrameReader {
  public:
    enum class Got {
        frame,    // frame() holds a whole request
        closed,   // the client closed, or the socket failed
        idle,     // no request for the idle time
        slow,     // a request not whole within its deadline
        framing,  // a header no Modbus TCP request has
    };

    FrameReader(int fd, const std::atomic<int>& idleTimeoutS, std::atomic<bool>& midRequest)
        : fd_(fd), idleTimeoutS_(idleTimeoutS), midRequest_(midRequest) {}

    Got Next() {
        Consume();
        for (;;) {
            if (have_ >= kHeaderBytes) {
                const int protocol = ReadWord(buffer_.data() + 2);
                const int declared = ReadWord(buffer_.data() + 4);
                // The unit byte and at least a function code; at most a whole PDU.
                if (protocol != 0 || declared < 2 || declared > 1 + kMaxPduBytes) {
                    why_ = protocol != 0 ? "protocol id " + std::to_string(protocol) + ", not 0"
                                         : "declared length " + std::to_string(declared);
                    return Got::framing;
                }
                if (have_ >= static_cast<std::size_t>(kHeaderBytes - 1 + declared)) {
                    frameLength_ = kHeaderBytes - 1 + declared;
                    return Got::frame;
                }
            }
            if (have_ == 0) {
                midRequest_ = false;
            } else if (!midRequest_) {
                midRequest_ = true;
                firstByte_ = Clock::now();
            }
            int timeoutMs = -1;
            if (have_ > 0) {
                const auto left = firstByte_ + kRequestDeadline - Clock::now();
                timeoutMs = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            } else if (const int idleS = idleTimeoutS_; idleS > 0) {
                const auto left = idleFrom_ + std::chrono::seconds(idleS) - Clock::now();
                timeoutMs = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Got::closed;
            if (ready == 0) return have_ > 0 ? Got::slow : Got::idle;
            const ssize_t n = recv(fd_, buffer_.data() + have_, buffer_.size() - have_, 0);
            if (n == 0) return Got::closed;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return Got::closed;
            }
            have_ += static_cast<std::size_t>(n);
        }
    }

    const std::uint8_t* frame() const { return buffer_.data(); }
    int frameLength() const { return frameLength_; }
    const std::string& why() const { return why_; }
    // The frame handed out was answered: the idle time starts again.
    void Answered() { idleFrom_ = Clock::now(); }

  private:
    // Drops the frame handed out last; a request that followed it moves to the front.
    void Consume() {
        if (frameLength_ == 0) return;
        const auto used = static_cast<std::size_t>(frameLength_);
        std::memmove(buffer_.data(), buffer_.data() + used, have_ - used);
        have_ -= used;
        frameLength_ = 0;
        // A request already begun keeps its deadline from now.
        if (have_ > 0) firstByte_ = Clock::now();
    }

    int fd_;
    const std::atomic<int>& idleTimeoutS_;
    std::atomic<bool>& midRequest_;
    std::array<std::uint8_t, 2 * kMaxFrameBytes> buffer_{};
    std::size_t have_ = 0;
    int frameLength_ = 0;
    Clock::time_point firstByte_{};
    Clock::time_point idleFrom_ = Clock::now();
    std::string why_;
};

ModbusServer::ModbusServer(ProcessImage& image, const ModbusConfig& config,
                           ModbusCounters& counters)
    : image_(image),
      config_(config),
      counters_(counters),
      maxClients_(config.maxClients),
      idleTimeoutS_(config.idleTimeoutS),
      defaultStation_(config.defaultStation) {}

void ModbusServer::SetLimits(const ModbusConfig& config) {
    maxClients_ = config.maxClients;
    idleTimeoutS_ = config.idleTimeoutS;
    defaultStation_ = config.defaultStation;
}

ModbusServer::~ModbusServer() {
    Stop();
}

void ModbusServer::Bind() {
    if (listener_ >= 0) return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A host name as well as a number: the configuration's check resolved it already.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(config_.port);
    if (const int rc = getaddrinfo(config_.listen.c_str(), service.c_str(), &hints, &found);
        rc != 0) {
        throw std::runtime_error("modbus: listen address '" + config_.listen +
                                 "': " + gai_strerror(rc));
    }
    std::string failure;
    for (addrinfo* a = found; a != nullptr && listener_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 16) == 0) {
            listener_ = fd;
        } else {
            failure = std::strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listener_ < 0) {
        throw std::runtime_error("modbus: cannot listen on " + config_.listen + " port " + service +
                                 ": " + failure);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    boundName_ = PeerName(bound, length);
    port_ = std::stoi(boundName_.substr(boundName_.rfind(':') + 1));
}

void ModbusServer::Start() {
    Bind();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("modbus: pipe: ") + std::strerror(errno));
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    std::string units = "units 1..16 = stations 0..15";
    if (config_.defaultStation >= 0)
        units += ", 0 and 255 = station " + std::to_string(config_.defaultStation);
    LogInfo("modbus: listening on " + boundName_ + " (" + units + ", " +
            std::to_string(kDiagnosticsUnit) + " = the gateway's figures, at most " +
            std::to_string(maxClients_) + " clients)");
}

void ModbusServer::Stop() {
    if (listener_ < 0) return;
    stopping_ = true;
    const char byte = 0;
    if (wakeWrite_ >= 0) (void)!write(wakeWrite_, &byte, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (auto& client : clients_) shutdown(client->fd, SHUT_RDWR);
    }
    for (auto& client : clients_) {
        if (client->thread.joinable()) client->thread.join();
        modbus_close(client->context);
        modbus_free(client->context);
    }
    clients_.clear();
    counters_.clients = 0;
    close(listener_);
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
    listener_ = wakeRead_ = wakeWrite_ = -1;
}

void ModbusServer::ReapFinished() {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& client = **it;
        if (!client.finished) {
            ++it;
            continue;
        }
        client.thread.join();
        modbus_close(client.context);
        modbus_free(client.context);
        it = clients_.erase(it);
        --counters_.clients;
    }
}

bool ModbusServer::MakeRoomFor(const std::string& peer) {
    int holding = 0;
    Client* oldest = nullptr;
    for (auto& client : clients_) {
        if (client->finished || client->givenWay) continue;
        ++holding;
        if (client->midRequest) continue;
        if (oldest == nullptr || client->idleSince < oldest->idleSince) oldest = client.get();
    }
    const int most = maxClients_;
    if (holding < most) return true;
    const std::string full = "already " + std::to_string(most) + " clients";
    if (oldest == nullptr) {
        LogWarning("modbus: " + peer + " refused: " + full + ", none of them idle");
        ++counters_.refused;
        return false;
    }
    ++counters_.gaveWay;
    // The client idle for longest gives way, as the Modbus TCP servers of devices do.
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - Clock::time_point(Clock::duration(oldest->idleSince.load())));
    oldest->givenWay = true;
    shutdown(oldest->fd, SHUT_RDWR);
    LogInfo("modbus: " + full + ": " + oldest->peer + ", idle for " +
            std::to_string(idle.count() / 1000) + "." + std::to_string(idle.count() % 1000 / 100) +
            " s, gives way to " + peer);
    return true;
}

void ModbusServer::AcceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // Wake now and then to reap the threads of clients that went away.
        const int ready = poll(fds, 2, 1000);
        ReapFinished();
        if (ready <= 0 || (fds[1].revents & POLLIN) != 0) continue;
        if ((fds[0].revents & POLLIN) == 0) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        const std::string name = PeerName(peer, length);
        std::lock_guard<std::mutex> lock(clientsMutex_);
        if (!MakeRoomFor(name)) {
            close(fd);
            continue;
        }
        // An answer goes out as soon as it is made, whatever is still unacknowledged.
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peer = name;
        // The context only answers requests on the socket it is given.
        client->context = modbus_new_tcp("127.0.0.1", 502);
        if (client->context == nullptr) {
            close(fd);
            continue;
        }
        modbus_set_socket(client->context, fd);
        Client* raw = client.get();
        clients_.push_back(std::move(client));
        ++counters_.accepted;
        ++counters_.clients;
        raw->thread = std::thread([this, raw] { Serve(*raw); });
        LogDebug("modbus: client " + name + " connected");
    }
}

void ModbusServer::Serve(Client& client) {
    std::array<modbus_mapping_t*, kStations> maps{};
    modbus_mapping_t* diagnostics = nullptr;
    FrameReader reader(client.fd, idleTimeoutS_, client.midRequest);
    std::string ending = "gone";
    for (;;) {
        const FrameReader::Got got = reader.Next();
        if (stopping_ || client.givenWay) break;
        if (got == FrameReader::Got::idle) {
            ending = "idle for " + std::to_string(idleTimeoutS_) + " s: dropped";
            break;
        }
        if (got == FrameReader::Got::slow) {
            LogInfo("modbus: " + client.peer + ": a request not whole within 1 s of its first " +
                    "byte: dropped");
            ending = "too slow: dropped";
            break;
        }
        if (got == FrameReader::Got::framing) {
            LogInfo("modbus: " + client.peer + ": no Modbus TCP frame (" + reader.why() +
                    "): dropped");
            ending = "framing error: dropped";
            break;
        }
        if (got != FrameReader::Got::frame) break;
        const bool sent = Answer(client, maps, diagnostics, reader.frame(), reader.frameLength());
        reader.Answered();
        client.idleSince = Now();
        client.midRequest = false;
        if (!sent) {
            ending = "does not take its answers: dropped";
            break;
        }
    }
    for (modbus_mapping_t* map : maps) modbus_mapping_free(map);
    modbus_mapping_free(diagnostics);
    LogDebug("modbus: client " + client.peer + " " + ending);
    client.finished = true;
}

bool ModbusServer::Answer(Client& client, std::array<modbus_mapping_t*, kStations>& maps,
                          modbus_mapping_t*& diagnostics, const std::uint8_t* frame, int length) {
    const int unit = frame[kHeaderBytes - 1];
    const std::uint8_t* pdu = frame + kHeaderBytes;
    const int pduLength = length - kHeaderBytes;
    const int function = pdu[0];
    const auto refuse = [&](int exception) {
        counters_.Count(function, exception);
        return modbus_reply_exception(client.context, frame, static_cast<unsigned>(exception)) >= 0;
    };
    // The order of the checks is the order of the answers: a unit that is no station, a
    // function not served or a frame its function cannot have, a station not configured,
    // a station (or card) that does not answer, then the addresses against the unit's
    // tables.
    const int defaultStation = defaultStation_;
    int station = -1;
    if (unit >= 1 && unit <= kStations) {
        station = unit - 1;
    } else if ((unit == 0 || unit == 255) && defaultStation >= 0) {
        station = defaultStation;
    }
    const bool isDiagnostics = unit == kDiagnosticsUnit;
    if (!isDiagnostics && station < 0) return refuse(MODBUS_EXCEPTION_GATEWAY_TARGET);
    if (const int exception = FrameException(pdu, pduLength); exception != 0)
        return refuse(exception);
    if (isDiagnostics) {
        if (const int exception = DiagnosticsException(pdu); exception != 0)
            return refuse(exception);
        return AnswerDiagnostics(client, diagnostics, frame, length);
    }

    // The status bits stay readable whatever the card does: they say so.
    const bool statusOnly = function == MODBUS_FC_READ_DISCRETE_INPUTS;
    const bool cardUp = image_.cardUp;
    const auto exceptionFor = [&](const StationState& s) -> int {
        if (!s.shape.configured) return MODBUS_EXCEPTION_GATEWAY_PATH;
        if (!statusOnly && !config_.serveStale && !(cardUp && s.answering))
            return MODBUS_EXCEPTION_GATEWAY_TARGET;
        return 0;
    };
    int exception = 0;
    bool wrote = false;
    // A read copies the unit's state; a write changes it under the same lock it is
    // checked under, so that a mask write or a single coil builds on the words it read.
    const StationState st = !IsWrite(function)
                                ? image_.Station(station)
                                : image_.ChangeStation(station, [&](StationState& s) {
                                      exception = exceptionFor(s);
                                      if (exception != 0) return s;
                                      StationWords words = s.requested;
                                      exception = StationRequest(pdu, s.shape, words);
                                      if (exception != 0) return s;
                                      s.Request(0, words.data(), s.shape.outputWords);
                                      wrote = true;
                                      return s;
                                  });
    if (!IsWrite(function)) {
        exception = exceptionFor(st);
        if (exception == 0) {
            StationWords unused{};
            exception = StationRequest(pdu, st.shape, unused);
        }
    }
    if (exception != 0) return refuse(exception);
    if (wrote) image_.NoteClientWrite();

    modbus_mapping_t*& map = maps[static_cast<std::size_t>(station)];
    if (map == nullptr) {
        map = modbus_mapping_new(16 * st.shape.outputWords, kStatusBits + 16 * st.shape.inputWords,
                                 st.shape.outputWords, st.shape.inputWords);
        if (map == nullptr) return false;
    }
    for (int k = 0; k < st.shape.inputWords; ++k) {
        const std::uint16_t word = st.inputs[static_cast<std::size_t>(k)];
        map->tab_input_registers[k] = word;
        for (int b = 0; b < 16; ++b)
            map->tab_input_bits[kStatusBits + 16 * k + b] = (word >> b) & 1;
    }
    for (int k = 0; k < st.shape.outputWords; ++k) {
        const std::uint16_t word = st.requested[static_cast<std::size_t>(k)];
        map->tab_registers[k] = word;
        for (int b = 0; b < 16; ++b) map->tab_bits[16 * k + b] = (word >> b) & 1;
    }
    map->tab_input_bits[0] = cardUp && st.answering ? 1 : 0;
    map->tab_input_bits[1] = image_.watchdogTripped ? 1 : 0;
    for (int b = 0; b < 8; ++b) map->tab_input_bits[8 + b] = (st.flag >> b) & 1;
    counters_.Count(function, 0);
    // The socket call, with no lock held; a write is already in the image.
    return modbus_reply(client.context, frame, length, map) >= 0;
}

bool ModbusServer::AnswerDiagnostics(Client& client, modbus_mapping_t*& map,
                                     const std::uint8_t* frame, int length) {
    if (map == nullptr) {
        map = modbus_mapping_new(0, kDiagnosticsBits, 0, kDiagnosticsRegisters);
        if (map == nullptr) return false;
    }
    const CycleFigures f = image_.Figures();
    const bool cardUp = image_.cardUp;
    const auto put32 = [&](int at, std::uint64_t value) {
        map->tab_input_registers[at] = static_cast<std::uint16_t>(value >> 16);
        map->tab_input_registers[at + 1] = static_cast<std::uint16_t>(value);
    };
    put32(0, f.cycles);
    put32(2, f.overruns);
    put32(4, static_cast<std::uint64_t>(f.lastCycleUs));
    put32(6, static_cast<std::uint64_t>(f.longestCycleUs));
    map->tab_input_registers[8] = cardUp ? 1 : 0;
    std::uint16_t answering = 0;
    std::uint16_t configured = 0;
    for (int s = 0; s < kStations; ++s) {
        const StationState st = image_.Station(s);
        const bool answers = cardUp && st.shape.configured && st.answering;
        if (answers) answering = static_cast<std::uint16_t>(answering | (1u << s));
        if (st.shape.configured) configured = static_cast<std::uint16_t>(configured | (1u << s));
        map->tab_input_bits[s] = answers ? 1 : 0;
    }
    map->tab_input_registers[9] = answering;
    map->tab_input_registers[10] = configured;
    counters_.Count(frame[kHeaderBytes], 0);
    return modbus_reply(client.context, frame, length, map) >= 0;
}

}  // namespace gateway
