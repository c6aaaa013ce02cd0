#include "ProfileCard.h"

#include "WindowLayout.h"

namespace tarsa::simtool {

using namespace tarsa::layout;

namespace {

constexpr uint8_t kAnswering = 0x00;                    // station flag byte
constexpr uint8_t kAbsent = station::kNotAnsweringBit;  // bit 1: does not answer

sim::BlockAnswer ToModel(const BlockAnswerProfile& entry) {
    sim::BlockAnswer a;
    a.delayMs = entry.delayMs;
    a.errorCode = entry.errorCode;
    switch (entry.kind) {
        case BlockAnswerProfile::Kind::Ack:
            a.kind = sim::BlockAnswer::Kind::Ack;
            break;
        case BlockAnswerProfile::Kind::Stale:
            a.kind = sim::BlockAnswer::Kind::StaleSequence;
            break;
        case BlockAnswerProfile::Kind::Never:
            a.kind = sim::BlockAnswer::Kind::Never;
            break;
        case BlockAnswerProfile::Kind::Error:
            a.kind = sim::BlockAnswer::Kind::Error;
            break;
    }
    return a;
}

sim::CommitAnswer ToModel(const CommitAnswerProfile& entry) {
    sim::CommitAnswer a;
    a.delayMs = entry.delayMs;
    a.errorCode = entry.errorCode;
    a.kind = entry.kind == CommitAnswerProfile::Kind::Accept  ? sim::CommitAnswer::Kind::Accept
             : entry.kind == CommitAnswerProfile::Kind::Never ? sim::CommitAnswer::Kind::Never
                                                              : sim::CommitAnswer::Kind::Error;
    return a;
}

}  // namespace

ProfileCard::ProfileCard(const Profile& profile, sim::CardModel& card)
    : profile_(profile),
      card_(card),
      presence_(profile.stations.size(), Presence::OnTheBus),
      listRequests_(profile.stations.size(), 0),
      listHeldUntilMs_(profile.stations.size(), 0) {
    if (profile.neverReady)
        card.SetNeverReady();
    else if (profile.readyDelayMs)
        card.SetReadyAfterRequest(*profile.readyDelayMs);
    else
        card.SetReadyBeforeRequest();

    if (profile.ehmi) {
        sim::ReadyHandshake& ehmi = card.ehmi().firmware();
        if (profile.ehmi->neverReady)
            ehmi.SetNeverReady();
        else if (profile.ehmi->readyDelayMs)
            ehmi.SetReadyAfterRequest(*profile.ehmi->readyDelayMs);
        else
            ehmi.SetReadyBeforeRequest();
    }
    if (profile.bus301) {
        // The window holds word registers, not station areas: the stations stay untouched.
        card.SetSecondGeneration(profile.bus301->modules);
        card.bus301().SetReportedCount(profile.bus301->reportedCount);
        Tick();
        return;
    }
    // A listed station answers whether enabled or not: the bring-up's presence test is
    // a few ms long, and in real time the card must not depend on seeing the enable
    // within it on a busy machine.
    for (uint32_t s = 0; s < kStationCount; ++s) card.station(s).SetFlag(kAbsent, kAbsent);
    for (const StationProfile& entry : profile.stations) {
        sim::StationModel& station = card.station(entry.number);
        station.SetFlag(kAnswering, kAnswering);
        sim::DownloadFirmware& fw = station.download;
        fw.refuse = entry.download.refuse;
        fw.moduleCodes = entry.download.modules;
        fw.moduleListLength = static_cast<uint8_t>(2 + 2 * entry.download.modules.size());
        fw.flagBusyMs = entry.download.busyMs;
        fw.flagNeverClears = entry.download.flagNeverClears;
        fw.defaultBlock = ToModel(entry.download.block);
        fw.defaultCommit = ToModel(entry.download.commit);
        // An analog station has the channel mailbox's firmware.
        sim::MailboxFirmware& mailbox = station.mailbox;
        mailbox.fitted = entry.kind == StationProfile::Kind::Analog;
        if (entry.mailbox) {
            if (entry.mailbox->neverAnswers)
                mailbox.defaultAnswer.kind = sim::MailboxAnswer::Kind::Never;
            mailbox.defaultAnswer.delayMs = entry.mailbox->answerDelayMs;
            mailbox.commitNeverFinishes = entry.mailbox->commitNeverFinishes;
        }
    }
    Tick();
}

void ProfileCard::Handshakes::Add(uint16_t value) {
    constexpr size_t kKept = 32;
    if (seen++ < kKept) first.push_back(value);
}

void ProfileCard::Handshakes::Print(std::FILE* out) const {
    if (first.empty()) std::fprintf(out, " none");
    for (uint16_t v : first) std::fprintf(out, " 0x%02X", v);
    if (seen > first.size()) std::fprintf(out, " and %zu more", seen - first.size());
    std::fprintf(out, "\n");
}

void ProfileCard::Tick() {
    for (const sim::LoggedAccess& access : card_.log().entries()) {
        if (access.write && access.offset == kHandshake)
            (access.window == sim::WindowId::Ehmi ? ehmiHandshakes_ : handshakes_)
                .Add(access.value);
        // A station back on the bus takes up the exchange once the host enables it anew.
        if (access.write && access.window == sim::WindowId::Device && access.width == 1 &&
            (access.value & station::kEnableBit) != 0)
            for (size_t i = 0; i < profile_.stations.size(); ++i)
                if (presence_[i] == Presence::BackNotSetUp &&
                    access.offset == StationBase(profile_.stations[i].number) + station::kControl)
                    presence_[i] = Presence::Back;
    }
    card_.log().Clear();
    // In real time every access is seen as bytes: the width check has nothing to say.
    card_.log().ClearFailures();

    const uint64_t now = card_.NowMs();
    for (size_t i = 0; i < profile_.stations.size(); ++i) {
        const StationProfile& entry = profile_.stations[i];
        if (entry.stopsAnsweringAfterMs && now >= *entry.stopsAnsweringAfterMs &&
            presence_[i] == Presence::OnTheBus) {
            card_.station(entry.number).SetFlag(kAbsent, kAbsent);
            presence_[i] = Presence::Away;
        }
        if (entry.answersAgainAfterMs && now >= *entry.answersAgainAfterMs &&
            presence_[i] == Presence::Away) {
            card_.station(entry.number).SetFlag(kAnswering, kAnswering);
            presence_[i] = Presence::BackNotSetUp;
        }
        if (presence_[i] == Presence::BackNotSetUp) {
            // As after its power-on: no input data before its setup.
            for (uint32_t k = 0; k < entry.inputs.size(); ++k)
                card_.SetInputWord(entry.number, k, 0);
            continue;
        }
        // A station reports its module list in its input bytes; it holds the answer a
        // while (the host reads it some ms after asking), then its inputs come back.
        constexpr uint64_t kListHoldMs = 1000;
        const int requests = card_.station(entry.number).download.listRequests;
        if (requests != listRequests_[i]) {
            listRequests_[i] = requests;
            listHeldUntilMs_[i] = now + kListHoldMs;
        }
        if (now < listHeldUntilMs_[i]) continue;
        const uint8_t* area = card_.window() + StationBase(entry.number);
        for (uint32_t k = 0; k < entry.inputs.size(); ++k)
            card_.SetInputWord(entry.number, k, entry.inputs[k].At(now, area));
    }
}

void ProfileCard::Report(std::FILE* out, const std::string& function) const {
    std::fprintf(out, "What the card %s%ssaw\n  handshake register writes:", function.c_str(),
                 function.empty() ? "" : " ");
    handshakes_.Print(out);
    if (profile_.ehmi) {
        std::fprintf(out, "  eHMI window handshake register writes:");
        ehmiHandshakes_.Print(out);
        // The stations the host set up in the eHMI window (any non-zero setup byte).
        for (uint32_t s = 0; s < kStationCount; ++s) {
            const uint32_t area = StationBase(s);
            const uint8_t control = card_.ehmi().Byte(area + station::kControl);
            const uint8_t in = card_.ehmi().Byte(area + station::kInputLength);
            const uint8_t outLength = card_.ehmi().Byte(area + station::kOutputLength);
            if (control != 0 || in != 0 || outLength != 0)
                std::fprintf(out, "  eHMI station %2u control 0x%02X, lengths in %u out %u\n", s,
                             control, in, outLength);
        }
    }
    if (profile_.bus301) {
        sim::Bus301Model& bus = card_.bus301();
        std::fprintf(out, "  second-generation bus %s, %u of %zu modules online\n",
                     bus.running() ? "running" : "stopped", bus.onlineCount(),
                     profile_.bus301->modules.size());
        for (uint32_t i = 0; i < profile_.bus301->modules.size(); ++i)
            if (const auto address = bus.DataAddress(i))
                std::fprintf(out, "  module %u (ID %u) data at register %u\n", i,
                             profile_.bus301->modules[i], *address);
    }
    for (const StationProfile& entry : profile_.stations) {
        const uint32_t area = StationBase(entry.number);
        std::fprintf(out,
                     "  station %2u control 0x%02X, lengths in %u out %u, outputs:", entry.number,
                     card_.Byte(area + station::kControl), card_.Byte(area + station::kInputLength),
                     card_.Byte(area + station::kOutputLength));
        for (uint32_t k = 0; k < 4; ++k)
            std::fprintf(out, " 0x%04X", card_.OutputWord(entry.number, k));
        std::fprintf(out, "\n");
        const sim::DownloadFirmware& fw = card_.station(entry.number).download;
        if (fw.downloadStarts != 0 || fw.listRequests != 0)
            std::fprintf(
                out, "             downloads started %d, blocks %zu, ended %d, module lists %d\n",
                fw.downloadStarts, fw.blocks.size(), fw.downloadsEnded, fw.listRequests);
    }
}

}  // namespace tarsa::simtool
