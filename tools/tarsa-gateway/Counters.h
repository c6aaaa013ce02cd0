// What the gateway counts of its clients, for the metrics page: the Modbus server and
// the MQTT bridge each add to their own counters, which outlive a bridge that a reload
// starts anew; the page reads them all. Each counter is a count of its own (relaxed).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace gateway {

// The Modbus functions the gateway serves, by code, and the name the metrics give each;
// every other code is counted as "other".
struct ModbusFunctionName {
    int code;
    std::string_view name;
};
constexpr std::array<ModbusFunctionName, 10> kModbusFunctions = {{
    {1, "read_coils"},
    {2, "read_discrete_inputs"},
    {3, "read_holding_registers"},
    {4, "read_input_registers"},
    {5, "write_single_coil"},
    {6, "write_single_register"},
    {15, "write_multiple_coils"},
    {16, "write_multiple_registers"},
    {22, "mask_write_register"},
    {23, "write_and_read_registers"},
}};
// How a request was answered: 0 normally, else the exception code.
constexpr std::array<ModbusFunctionName, 6> kModbusOutcomes = {{
    {0, "none"},
    {1, "illegal_function"},
    {2, "illegal_data_address"},
    {3, "illegal_data_value"},
    {10, "gateway_path_unavailable"},
    {11, "gateway_target_failed"},
}};

struct ModbusCounters {
    // requests[function][outcome], by the places in the tables above; the last function
    // place is "other".
    std::array<std::array<std::atomic<std::uint64_t>, kModbusOutcomes.size()>,
               kModbusFunctions.size() + 1>
        requests{};
    std::atomic<std::uint64_t> clients{0};   // connected now
    std::atomic<std::uint64_t> accepted{0};  // connections taken
    std::atomic<std::uint64_t> refused{0};   // connections refused, every place held
    std::atomic<std::uint64_t> gaveWay{0};   // clients closed to make room for a new one

    void Count(int function, int outcome) {
        std::size_t f = kModbusFunctions.size();
        for (std::size_t i = 0; i < kModbusFunctions.size(); ++i)
            if (kModbusFunctions[i].code == function) f = i;
        std::size_t o = 0;
        for (std::size_t i = 0; i < kModbusOutcomes.size(); ++i)
            if (kModbusOutcomes[i].code == outcome) o = i;
        requests[f][o].fetch_add(1, std::memory_order_relaxed);
    }
};

struct MqttCounters {
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> connects{0};         // connections the broker accepted
    std::atomic<std::uint64_t> publishes{0};        // messages handed to the broker
    std::atomic<std::uint64_t> setMessages{0};      // set messages taken
    std::atomic<std::uint64_t> refusedPayloads{0};  // set messages refused (P/errors)
};

}  // namespace gateway
