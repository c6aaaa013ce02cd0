// The gateway's figures as a Prometheus scrape reads them (the text exposition format,
// version 0.0.4): the cycle's counts and times, the card and each configured station,
// the Modbus requests and clients, the MQTT connection and messages. Served at /metrics.
#pragma once

#include <string>

#include "Counters.h"
#include "ProcessImage.h"

namespace gateway {

// Content-Type of the text format.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The page as it stands now: copies of the image's states and figures, and the counters.
std::string MetricsText(const ProcessImage& image, const ModbusCounters& modbus,
                        const MqttCounters& mqtt);

}  // namespace gateway
