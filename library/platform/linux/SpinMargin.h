// How long before its deadline the Linux sleep hands over to a spin on the clock: a
// running quantile, per thread, of how late that thread's sleeps woke, bounded.
//
// A sleep asked to end at time T wakes at T plus a lateness that depends on the machine:
// a few microseconds with a real-time kernel on a quiet machine, 15-35 us on a virtual
// machine, more on an idle core that has to leave a deep sleep state. Waking at the
// deadline minus the lateness usually seen, and spinning the rest, keeps each wait close
// to its time without spinning longer than the machine makes necessary.
#pragma once

#include <algorithm>
#include <cstdint>

namespace platform::spin {

// The sane range of the margin. Below 1 us the spin costs nothing worth saving; above
// 60 us a 1 ms wait would spin away more than a twentieth of a core to beat a wake-up
// that late, which only a loaded or misbehaving host produces.
constexpr int64_t kMinMarginNs = 1000;
constexpr int64_t kMaxMarginNs = 60000;
// Where a thread starts: about the median lateness of the virtual machines we measured.
constexpr int64_t kStartMarginNs = 20000;

// The share of wake-ups the margin aims to cover, in percent. Each wake-up earlier than
// the margin spins the difference; each later one makes its wait that much longer. The
// wake-up itself costs a virtual machine about 1.5% of a core at one wait per
// millisecond, which leaves little for spinning if a waiting thread is to stay within
// 2% of a core (bench/ prints the trade-off).
constexpr int64_t kQuantilePercent = 50;
// How far one wake-up moves the estimate at most: the estimate follows a change of the
// machine within a few hundred waits, and one wild wake-up moves it by less than 1 us.
constexpr int64_t kStepNs = 1000;

// The running quantile (stochastic approximation): a wake-up later than the estimate
// raises it by kStepNs * q, an earlier one lowers it by kStepNs * (1 - q), so it settles
// where a share q of the wake-ups lie below it. Only the side of each sample counts, so
// a wake-up delayed by milliseconds weighs no more than one just late.
class LatenessQuantile {
  public:
    constexpr LatenessQuantile() = default;

    void Learn(int64_t latenessNs) {
        if (latenessNs > estimateNs_)
            estimateNs_ += kStepNs * kQuantilePercent / 100;
        else
            estimateNs_ -= kStepNs * (100 - kQuantilePercent) / 100;
        estimateNs_ = std::clamp(estimateNs_, kMinMarginNs, kMaxMarginNs);
    }
    int64_t estimateNs() const { return estimateNs_; }

  private:
    int64_t estimateNs_ = kStartMarginNs;
};

// The calling thread's margin as the next sleep uses it: its learned estimate within the
// process-wide bounds.
int64_t CurrentMarginNs();

// Narrows the margin of every thread to [lowNs, highNs] (within the sane range); equal
// bounds fix it, which is how the bench measures what a margin costs and gives. The
// threads go on learning meanwhile. SetMarginBounds(kMinMarginNs, kMaxMarginNs) restores
// the default.
void SetMarginBounds(int64_t lowNs, int64_t highNs);

}  // namespace platform::spin
