// The Modbus TCP server (libmodbus). One unit per station: unit id = station + 1
// (units 1..16 for stations 0..15); units 0 and 255 answer as the station
// default_station names (when it is set; unit 0 is Modbus's broadcast address on a
// serial line, which TCP devices answer as their own), and unit 247 holds the gateway's
// own figures. Register numbers are the wire's, counted from 0. Per station unit:
//   input registers   0..n-1   the station's input words 0..n-1, as the cycle last read them
//   holding registers 0..m-1   its output words 0..m-1: a write goes to the card at the next
//                              cycle, a read returns what was last written (or the safe state)
//   coils             0..16m-1 the bits of the output words: coil 16k+b is bit b of word k
//   discrete inputs   0        the station answers (its flag byte's bit 1 clear)
//                     1        the watchdog has put the outputs to the safe state
//                     8..15    the station flag byte, bit 0..7
//                     16..     the bits of the input words: 16 + 16k + b is bit b of word k
// n and m are the station list's input and output byte counts in words (rounded up, at
// most 4). The diagnostics unit 247:
//   input registers   0,1      cycles run, 2,3 overruns, 4,5 the last cycle's card work in
//                              us, 6,7 the longest: each the low 32 bits, high word first
//                     8        the card is up (1) or down (0)
//                     9        the stations that answer, bit s = station s
//                     10       the stations the station list configured, bit s
//   discrete inputs   0..15    station s answers
// An address outside these gives exception 2 (illegal data address), a count or
// byte count the function cannot have exception 3 (illegal data value), a unit of a
// station the station list does not configure exception 10 (gateway path unavailable),
// any other unit, and the process data of a station that does not answer or of a card
// that is down, exception 11 (gateway target device failed to respond) unless
// serve_stale.
//
// Each client has a thread of its own, so a slow or broken client holds up no other. A
// station's lock in the process image is held only to copy its state in or out, never
// across a socket call; the socket never blocks on sending (a client that does not read
// its answers is dropped). A request must be whole within 1 s of its first byte, and a
// client that sends none for idle_timeout_s is dropped; with every place taken, the
// client idle for longest gives way to a new one (none idle: the new one is refused).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Config.h"
#include "Counters.h"
#include "ProcessImage.h"

typedef struct _modbus_mapping_t modbus_mapping_t;

namespace gateway {

constexpr int kStatusBits = 16;        // discrete inputs before the input words' bits
constexpr int kDiagnosticsUnit = 247;  // the gateway's own figures

class ModbusServer {
  public:
    ModbusServer(ProcessImage& image, const ModbusConfig& config, ModbusCounters& counters);
    ~ModbusServer();

    // Binds and listens; throws std::runtime_error when it cannot. Connections wait in
    // the listen queue until Start.
    void Bind();
    // Accepts on a thread of its own (binding first if Bind was not called).
    void Start();
    void Stop();  // closes the listener and every client, waits for their threads
    int port() const { return port_; }
    // What a reload may change while clients are served: max_clients, idle_timeout_s
    // (for requests from now on) and default_station.
    void SetLimits(const ModbusConfig& config);

  private:
    struct Client;
    class FrameReader;
    void AcceptLoop();
    // With clientsMutex_ held: whether a new client may come in, once the client idle
    // for longest gave way when every place is taken.
    bool MakeRoomFor(const std::string& peer);
    void Serve(Client& client);
    // Answers one whole frame; false when the answer could not be sent.
    bool Answer(Client& client, std::array<modbus_mapping_t*, kStations>& maps,
                modbus_mapping_t*& diagnostics, const std::uint8_t* frame, int length);
    // The diagnostics unit's answer.
    bool AnswerDiagnostics(Client& client, modbus_mapping_t*& map, const std::uint8_t* frame,
                           int length);
    void ReapFinished();

    ProcessImage& image_;
    const ModbusConfig config_;  // as started; the limits below follow reloads
    ModbusCounters& counters_;
    std::atomic<int> maxClients_;
    std::atomic<int> idleTimeoutS_;
    std::atomic<int> defaultStation_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::string boundName_;
    std::thread acceptThread_;
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
    std::atomic<bool> stopping_{false};
};

}  // namespace gateway
