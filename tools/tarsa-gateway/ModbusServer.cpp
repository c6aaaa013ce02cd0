// The Modbus TCP server: the listener, one thread per client, and the translation of a
// request into the process image through libmodbus's own mapping tables, filled from the
// image for the unit addressed just before libmodbus answers.
#include "ModbusServer.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Log.h"

namespace gateway {
namespace {

// The mapping tables of one unit, as libmodbus answers from them.
struct UnitTables {
    modbus_mapping_t* mapping = nullptr;
};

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

bool IsServedFunction(int function) {
    switch (function) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_DISCRETE_INPUTS:
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_READ_INPUT_REGISTERS:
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

// Which table a write request writes, and whether its range lies in the unit's map.
enum class Written { nothing, holding, coils };
Written WriteTarget(const std::uint8_t* pdu, int length, const StationShape& shape) {
    if (length < 5) return Written::nothing;
    const int function = pdu[0];
    const int address = ReadWord(pdu + 1);
    int count = 1;
    Written target = Written::nothing;
    switch (function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
            target = Written::coils;
            break;
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            count = ReadWord(pdu + 3);
            target = Written::coils;
            break;
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_MASK_WRITE_REGISTER:
            target = Written::holding;
            break;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            count = ReadWord(pdu + 3);
            target = Written::holding;
            break;
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            if (length < 9) return Written::nothing;
            return ReadWord(pdu + 5) + ReadWord(pdu + 7) <= shape.outputWords ? Written::holding
                                                                              : Written::nothing;
        default:
            return Written::nothing;
    }
    const int size = target == Written::coils ? 16 * shape.outputWords : shape.outputWords;
    return count >= 1 && address + count <= size ? target : Written::nothing;
}

}  // namespace

struct ModbusServer::Client {
    int fd = -1;
    modbus_t* context = nullptr;
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
};

ModbusServer::ModbusServer(ProcessImage& image, const ModbusConfig& config)
    : image_(image), config_(config) {}

ModbusServer::~ModbusServer() {
    Stop();
}

void ModbusServer::Start() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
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
    const std::string name = PeerName(bound, length);
    port_ = std::stoi(name.substr(name.rfind(':') + 1));

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("modbus: pipe: ") + std::strerror(errno));
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    LogInfo("modbus: listening on " + name + " (units 1..16 = stations 0..15, at most " +
            std::to_string(config_.maxClients) + " clients)");
}

void ModbusServer::Stop() {
    if (listener_ < 0) return;
    stopping_ = true;
    const char byte = 0;
    (void)!write(wakeWrite_, &byte, 1);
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
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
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
    }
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
        if (static_cast<int>(clients_.size()) >= config_.maxClients) {
            LogWarning("modbus: " + name + " refused: already " +
                       std::to_string(config_.maxClients) + " clients");
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peer = name;
        // The context only frames requests on the socket it is given.
        client->context = modbus_new_tcp("127.0.0.1", 502);
        if (client->context == nullptr) {
            close(fd);
            continue;
        }
        modbus_set_socket(client->context, fd);
        modbus_set_indication_timeout(client->context,
                                      static_cast<std::uint32_t>(config_.idleTimeoutS), 0);
        Client* raw = client.get();
        clients_.push_back(std::move(client));
        raw->thread = std::thread([this, raw] { Serve(*raw); });
        LogDebug("modbus: client " + name + " connected");
    }
}

void ModbusServer::Serve(Client& client) {
    std::array<UnitTables, kStations> units{};
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> query{};
    const int header = modbus_get_header_length(client.context);
    for (;;) {
        const int length = modbus_receive(client.context, query.data());
        if (length < 0 || stopping_) break;
        if (length <= header) continue;
        const int unit = query[static_cast<std::size_t>(header - 1)];
        const std::uint8_t* pdu = query.data() + header;
        const int pduLength = length - header;
        // The order of the checks is the order of the answers: a unit that is no
        // station, a function not served, a station not configured, then libmodbus's own
        // checks of the addresses against the unit's tables.
        int exception = 0;
        if (unit < 1 || unit > kStations) {
            exception = MODBUS_EXCEPTION_GATEWAY_TARGET;
        } else if (!IsServedFunction(pdu[0])) {
            // libmodbus would answer some of these with nothing at all (read exception
            // status) or with its own identity (report server id).
            exception = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
        }
        if (exception != 0) {
            if (modbus_reply_exception(client.context, query.data(),
                                       static_cast<unsigned>(exception)) < 0) {
                break;
            }
            continue;
        }
        const int station = unit - 1;
        UnitTables& tables = units[static_cast<std::size_t>(station)];
        std::unique_lock<std::mutex> lock(image_.mutex);
        StationState& st = image_.stations[static_cast<std::size_t>(station)];
        if (!st.shape.configured) {
            lock.unlock();
            if (modbus_reply_exception(client.context, query.data(),
                                       MODBUS_EXCEPTION_GATEWAY_PATH) < 0) {
                break;
            }
            continue;
        }
        if (tables.mapping == nullptr) {
            tables.mapping = modbus_mapping_new(16 * st.shape.outputWords, kStatusBits,
                                                st.shape.outputWords, st.shape.inputWords);
            if (tables.mapping == nullptr) break;
        }
        modbus_mapping_t& m = *tables.mapping;
        for (int k = 0; k < st.shape.inputWords; ++k) {
            m.tab_input_registers[k] = st.inputs[static_cast<std::size_t>(k)];
        }
        for (int k = 0; k < st.shape.outputWords; ++k) {
            const std::uint16_t word = st.requested[static_cast<std::size_t>(k)];
            m.tab_registers[k] = word;
            for (int b = 0; b < 16; ++b) m.tab_bits[16 * k + b] = (word >> b) & 1;
        }
        m.tab_input_bits[0] = st.answering ? 1 : 0;
        m.tab_input_bits[1] = image_.figures.watchdogTripped ? 1 : 0;
        for (int b = 0; b < 8; ++b) m.tab_input_bits[8 + b] = (st.flag >> b) & 1;

        const Written written = WriteTarget(pdu, pduLength, st.shape);
        const int sent = modbus_reply(client.context, query.data(), length, &m);
        if (written != Written::nothing) {
            StationWords words{};
            for (int k = 0; k < st.shape.outputWords; ++k) {
                std::uint16_t word = 0;
                if (written == Written::holding) {
                    word = m.tab_registers[k];
                } else {
                    for (int b = 0; b < 16; ++b) {
                        if (m.tab_bits[16 * k + b] != 0)
                            word = static_cast<std::uint16_t>(word | (1u << b));
                    }
                }
                words[static_cast<std::size_t>(k)] = word;
            }
            image_.Request(station, 0, words.data(), st.shape.outputWords);
        }
        lock.unlock();
        if (sent < 0) break;
    }
    for (UnitTables& tables : units) modbus_mapping_free(tables.mapping);
    LogDebug("modbus: client " + client.peer + " gone");
    client.finished = true;
}

}  // namespace gateway
