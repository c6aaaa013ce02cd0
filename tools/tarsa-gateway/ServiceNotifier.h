// What the gateway tells systemd (sd_notify, for Type=notify): that it is ready once
// the card is up and the listeners are bound, a one-line status, that it reloads or
// stops, and that its cycle is alive (the watchdog). Outside systemd (no NOTIFY_SOCKET)
// it tells no one.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace gateway {

class ServiceNotifier {
  public:
    // Reads the watchdog interval the service manager asks for (WATCHDOG_USEC), if any.
    ServiceNotifier();

    // READY=1 with the summary as STATUS, which the card's news later prefixes.
    void Ready(const std::string& summary);
    void CardDown(const std::string& why);      // STATUS=card down: ...
    void CardBack();                            // STATUS= the summary again
    void Reloading();                           // RELOADING=1
    void Reloaded(const std::string& summary);  // READY=1 with the new summary
    void Stopping();                            // STOPPING=1

    // WATCHDOG=1, at most every quarter of the interval. Called by the cycle's thread
    // alone: after each cycle that completed, and between the steps of bringing a card
    // or a station back, so that a stuck cycle stops the pings and a long recovery does
    // not.
    void Alive();
    // The interval the service manager asked for; zero: no watchdog.
    std::chrono::microseconds watchdogInterval() const { return watchdog_; }

  private:
    void Send(const std::string& state);
    std::string StatusText() const;  // with summaryMutex_ held

    std::chrono::microseconds watchdog_{0};
    std::chrono::steady_clock::time_point lastPing_{};  // the cycle's thread alone
    std::mutex summaryMutex_;
    std::string summary_;
    std::string cardDown_;  // why the card is down; empty while it is up
};

}  // namespace gateway
