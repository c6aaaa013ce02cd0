// sd_notify from libsystemd: it finds the service manager's socket in NOTIFY_SOCKET and
// sends one datagram a call, so that any thread may call it.
#include "ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace gateway {

ServiceNotifier::ServiceNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void ServiceNotifier::Send(const std::string& state) {
    sd_notify(0, state.c_str());
}

void ServiceNotifier::Ready(const std::string& summary) {
    std::lock_guard<std::mutex> lock(summaryMutex_);
    summary_ = summary;
    Send("READY=1\nSTATUS=" + StatusText());
}

std::string ServiceNotifier::StatusText() const {
    if (cardDown_.empty()) return summary_;
    return "card down: " + cardDown_ + "; opening it again every second";
}

void ServiceNotifier::CardDown(const std::string& why) {
    std::lock_guard<std::mutex> lock(summaryMutex_);
    cardDown_ = why;
    Send("STATUS=" + StatusText());
}

void ServiceNotifier::CardBack() {
    std::lock_guard<std::mutex> lock(summaryMutex_);
    cardDown_.clear();
    Send("STATUS=" + StatusText());
}

void ServiceNotifier::Reloading() {
    Send("RELOADING=1\nSTATUS=reloading the configuration");
}

void ServiceNotifier::Reloaded(const std::string& summary) {
    Ready(summary);
}

void ServiceNotifier::Stopping() {
    Send("STOPPING=1\nSTATUS=stopping: outputs to the safe state, card released");
}

void ServiceNotifier::Alive() {
    if (watchdog_.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPing_ < watchdog_ / 4) return;
    lastPing_ = now;
    Send("WATCHDOG=1");
}

}  // namespace gateway
