// A control application in C++: the card is held by an object that opens it by
// discovery and closes it on every way out, the early returns and exceptions included.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Tarsa300.h"

namespace {

// A call that did not give 0, with the result code it gave.
class CardError : public std::runtime_error {
  public:
    CardError(const char* call, int16_t code)
        : std::runtime_error(std::string(call) + " returned " + std::to_string(code)),
          code_(code) {}
    int16_t code() const { return code_; }

  private:
    int16_t code_;
};

void Check(const char* call, int16_t rc) {
    if (rc != TARSA_OK) throw CardError(call, rc);
}

// The open card: found, mapped and brought up by the constructor, released by the
// destructor. One per process: the library holds one card.
class Card {
  public:
    Card() { Check("KQ_OpenExtMdl", KQ_OpenExtMdl()); }
    ~Card() { KQ_CloseExtMdl(); }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Station setup between CFG_ConfigStart and CFG_AllConfigFinish(0).
    template <typename Setup>
    void Configure(Setup&& setup) {
        Check("CFG_ConfigStart", CFG_ConfigStart());
        try {
            setup();
        } catch (...) {
            CFG_AllConfigFinish(1);  // leaves every station disabled
            throw;
        }
        Check("CFG_AllConfigFinish", CFG_AllConfigFinish(0));
    }

    bool Answering(int16_t station) const {
        uint16_t flag = 0;
        Check("KQ_GetStsExtMdl", KQ_GetStsExtMdl(&flag, station));
        return (flag & 0x02) == 0;
    }
    void Write(int16_t station, int16_t word, uint16_t value) {
        Check("KQ_SetExtIoValue", KQ_SetExtIoValue(word, value, station));
    }
    uint16_t Read(int16_t station, int16_t word) const {
        uint16_t value = 0;
        Check("KQ_GetExtIoValue", KQ_GetExtIoValue(word, &value, station));
        return value;
    }
};

}  // namespace

int main() {
    constexpr int16_t kStation = 1;
    try {
        Card card;
        card.Configure([] { Check("CFG_Confige_HMI", CFG_Confige_HMI(kStation, 8, 8, 0)); });
        std::printf("station %d %s\n", kStation,
                    card.Answering(kStation) ? "answering" : "not answering");
        card.Write(kStation, 0, 0x0F0F);
        std::printf("station %d inputs: 0x%04X 0x%04X\n", kStation, card.Read(kStation, 0),
                    card.Read(kStation, 1));
    } catch (const CardError& e) {
        std::fprintf(stderr, "station_io: %s\n", e.what());
        return 1;
    }
    std::printf("card closed\n");
    return 0;
}
