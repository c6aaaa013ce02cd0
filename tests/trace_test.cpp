// Traces of the window: the VCD writer and its names, read back by a reader of its own
// here; a bring-up and a one-module download traced on the virtual clock; the SVG
// timing diagram drawn from such a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "TimingDiagram.h"
#include "TraceSignals.h"
#include "TraceTap.h"
#include "VcdReader.h"
#include "VcdTestReader.h"
#include "VcdTrace.h"
#include "mailbox/MailboxExchange.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::test::ParsedVcd;
using tarsa::test::ParseVcd;
using tarsa::trace::BuildTraceSignals;
using tarsa::trace::TraceLayout;
using tarsa::trace::TraceSignal;
using tarsa::trace::TraceSignalOptions;
using tarsa::trace::VcdTrace;
using tarsa::trace::Writer;

namespace {

using Changes = std::vector<std::pair<uint64_t, uint32_t>>;

// ---- A small XML well-formedness check: one root, balanced tags, quoted attributes,
// known entities, no stray '<' or '&'. Returns what is wrong, or "". ----

std::string CheckXml(const std::string& x) {
    std::vector<std::string> open;
    size_t i = 0, roots = 0;
    auto isName = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
               c == '.';
    };
    auto checkText = [&](size_t from, size_t to) -> std::string {
        for (size_t k = from; k < to; ++k) {
            if (x[k] == '<') return "stray < at " + std::to_string(k);
            if (x[k] == '&') {
                const size_t semi = x.find(';', k);
                if (semi == std::string::npos || semi > to)
                    return "bad entity at " + std::to_string(k);
                const std::string e = x.substr(k + 1, semi - k - 1);
                if (e != "amp" && e != "lt" && e != "gt" && e != "quot" && e != "apos")
                    return "unknown entity " + e;
            }
        }
        return "";
    };
    if (x.rfind("<?xml", 0) == 0) i = x.find("?>") + 2;
    while (i < x.size()) {
        const size_t lt = x.find('<', i);
        const size_t textEnd = lt == std::string::npos ? x.size() : lt;
        if (auto e = checkText(i, textEnd); !e.empty()) return e;
        if (open.empty() && x.find_first_not_of(" \n\t\r", i) < textEnd)
            return "text outside the root";
        if (lt == std::string::npos) break;
        const size_t gt = x.find('>', lt);
        if (gt == std::string::npos) return "unclosed tag";
        std::string tag = x.substr(lt + 1, gt - lt - 1);
        if (!tag.empty() && tag[0] == '/') {
            const std::string name = tag.substr(1);
            if (open.empty() || open.back() != name) return "mismatched </" + name + ">";
            open.pop_back();
        } else {
            const bool empty = !tag.empty() && tag.back() == '/';
            if (empty) tag.pop_back();
            size_t k = 0;
            while (k < tag.size() && isName(tag[k])) ++k;
            const std::string name = tag.substr(0, k);
            if (name.empty()) return "tag without a name at " + std::to_string(lt);
            // Attributes: name="value" pairs, each name once.
            std::vector<std::string> seen;
            while (true) {
                while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k]))) ++k;
                if (k == tag.size()) break;
                size_t a = k;
                while (k < tag.size() && isName(tag[k])) ++k;
                const std::string attr = tag.substr(a, k - a);
                if (attr.empty() || k + 1 >= tag.size() || tag[k] != '=' ||
                    (tag[k + 1] != '"' && tag[k + 1] != '\''))
                    return "bad attribute in <" + name + ">";
                if (std::find(seen.begin(), seen.end(), attr) != seen.end())
                    return "attribute twice: " + attr;
                seen.push_back(attr);
                const size_t close = tag.find(tag[k + 1], k + 2);
                if (close == std::string::npos) return "unquoted attribute " + attr;
                const size_t valueAt = lt + 1 + k + 2;
                if (auto e = checkText(valueAt, lt + 1 + close); !e.empty()) return e;
                k = close + 1;
            }
            if (open.empty() && ++roots > 1) return "two roots";
            if (!empty) open.push_back(name);
        }
        i = gt + 1;
    }
    if (!open.empty()) return "<" + open.back() + "> not closed";
    return roots == 1 ? "" : "no root";
}

// The rows of a timing diagram, by their signal names, in order.
std::vector<std::string> Rows(const std::string& svg) {
    std::vector<std::string> out;
    const std::string key = "<g class=\"row\" data-signal=\"";
    for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
        const size_t from = at + key.size();
        out.push_back(svg.substr(from, svg.find('"', from) - from));
    }
    return out;
}

TEST(XmlCheckTest, CatchesWhatIsNotWellFormed) {
    EXPECT_EQ(CheckXml("<?xml version=\"1.0\"?>\n<a x=\"1\"><b/>t &amp; u</a>\n"), "");
    EXPECT_NE(CheckXml("<a><b></a></b>"), "");
    EXPECT_NE(CheckXml("<a x=1></a>"), "");
    EXPECT_NE(CheckXml("<a>1 < 2</a>"), "");
    EXPECT_NE(CheckXml("<a>R&D</a>"), "");
    EXPECT_NE(CheckXml("<a></a><b></b>"), "");
    EXPECT_NE(CheckXml("<a>"), "");
    EXPECT_NE(CheckXml("<a x=\"1\" x=\"2\"/>"), "");
}

// ---- The writer ----

TEST(TraceSignalsTest, NamesSitAtTheWindowOffsetsOfTheProtocol) {
    const auto signals = BuildTraceSignals({});
    auto find = [&](const std::string& name) -> const TraceSignal* {
        for (const auto& s : signals)
            if (s.FullName() == name) return &s;
        return nullptr;
    };
    struct Case {
        const char* name;
        uint32_t offset;
        uint8_t width;
    };
    // Worked out by hand: station s's byte b lies at s * 512 + b.
    const Case cases[] = {
        {"card.ready", 8192, 1},
        {"card.handshake", 8194, 1},
        {"card.output_update", 508, 1},
        {"st00.control", 509, 1},
        {"st02.control", 1533, 1},
        {"st02.output_length", 1534, 1},
        {"st02.input_length", 1535, 1},
        {"st02.dl_control", 1520, 1},
        {"st02.dl_sequence", 1521, 1},
        {"st02.dl_handshake", 1522, 1},
        {"st02.dl_command", 1523, 1},
        {"st02.cpu_control", 1524, 1},
        {"st02.response_status", 1264, 1},
        {"st02.sequence_echo", 1265, 1},
        {"st02.error_code", 1266, 1},
        {"st02.error_flag", 1267, 1},
        {"st02.download_status", 1268, 1},
        {"st02.flag", 1279, 1},
        {"st02.input_word1", 1026, 2},
        {"st02.output_word3", 1286, 2},
        {"st02.mailbox.request_header", 1520, 1},
        {"st02.mailbox.request_address_low", 1522, 1},
        {"st02.mailbox.request_data0", 1523, 1},
        {"st02.mailbox.request_data8", 1531, 1},
        {"st02.mailbox.response_header", 1264, 1},
        {"st02.mailbox.response_address_high", 1265, 1},
        {"st02.mailbox.response_data0", 1267, 1},
        {"st02.mailbox.response_data8", 1275, 1},
        {"st15.control", 8189, 1},
        {"st15.input_length", 8191, 1},
    };
    for (const auto& c : cases) {
        const auto* s = find(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->offset, c.offset) << c.name;
        EXPECT_EQ(s->width, c.width) << c.name;
    }
    // Bytes 252..254 and 508 of a station mean nothing to the protocols: left out.
    for (const auto& s : signals)
        for (uint32_t b : {252u, 253u, 254u, 508u})
            EXPECT_FALSE(s.offset <= 1024 + b && 1024 + b < s.offset + s.width) << s.FullName();
    EXPECT_EQ(find("st02.unnamed.byte252"), nullptr);

    // Asked for everything, every byte of the window has a name.
    const auto all = BuildTraceSignals({TraceLayout::FirstGeneration, true});
    std::vector<bool> covered(16384, false);
    for (const auto& s : all)
        for (uint32_t i = 0; i < s.width; ++i) covered[s.offset + i] = true;
    EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0);
    bool found = false;
    for (const auto& s : all) found |= s.FullName() == "st02.unnamed.byte252" && s.offset == 1276;
    EXPECT_TRUE(found);
}

TEST(TraceSignalsTest, WordRegisterBusNamesItsRegisters) {
    const auto signals = BuildTraceSignals({TraceLayout::WordRegisterBus, false});
    std::map<std::string, uint32_t> at;
    for (const auto& s : signals) {
        EXPECT_EQ(s.width, 2) << s.FullName();
        EXPECT_EQ(s.offset % 2, 0u) << s.FullName();
        at[s.FullName()] = s.offset;
    }
    EXPECT_EQ(at.at("bus301.module_id00"), 0u);
    EXPECT_EQ(at.at("bus301.module_id63"), 126u);
    EXPECT_EQ(at.at("bus301.module_count"), 0x200u);
    EXPECT_EQ(at.at("bus301.run"), 0x202u);
    EXPECT_EQ(at.at("bus301.word_25A"), 602u);  // last word the bus reset clears
    EXPECT_EQ(at.count("bus301.word_25C"), 0u);
}

class VcdWriterTest : public ::testing::Test {
  protected:
    std::vector<uint8_t> window = std::vector<uint8_t>(16384, 0);
    std::ostringstream out;
};

TEST_F(VcdWriterTest, HeaderScopesAndInitialValuesReadBack) {
    window[1533] = 0x06;  // st02.control: baud code 3, disabled
    window[8192] = 1;     // card ready
    window[1024] = 0x34;  // st02.input_word0 = 0x1234
    window[1025] = 0x12;
    VcdTrace trace(out, BuildTraceSignals({}), window.data(), 0, "tarsa test");
    trace.Finish(0);
    const auto p = ParseVcd(out.str());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.timescale, "1 us");
    for (const char* scope : {"access", "card", "st00", "st02", "st02.mailbox", "st15"})
        EXPECT_NE(std::find(p.scopes.begin(), p.scopes.end(), scope), p.scopes.end()) << scope;

    const auto* control = p.Var("st02.control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->type, "wire");
    EXPECT_EQ(control->bits, 8);
    EXPECT_EQ(p.Var("st02.input_word0")->bits, 16);
    EXPECT_EQ(p.Var("access.host_change")->type, "event");
    EXPECT_EQ(p.initial.at(control->id), 0x06u);
    EXPECT_EQ(p.initial.at(p.Id("card.ready")), 1u);
    EXPECT_EQ(p.initial.at(p.Id("st02.input_word0")), 0x1234u);
    EXPECT_EQ(p.initial.at(p.Id("st03.control")), 0u);

    // A byte with two meanings is one signal under two names; distinct bytes, distinct ids.
    EXPECT_EQ(p.Id("st02.dl_control"), p.Id("st02.mailbox.request_header"));
    EXPECT_EQ(p.Id("st02.response_status"), p.Id("st02.mailbox.response_header"));
    std::map<std::string, std::string> nameOfId;
    for (const auto& v : p.vars) {
        if (v.name.find(".mailbox.") != std::string::npos) continue;
        EXPECT_TRUE(nameOfId.emplace(v.id, v.name).second)
            << v.name << " shares " << v.id << " with " << nameOfId[v.id];
    }
    EXPECT_TRUE(p.changes.empty());
    // Identifier codes are printable and never start a keyword.
    for (const auto& v : p.vars) {
        EXPECT_EQ(
            v.id.find_first_not_of("!\"#%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
            std::string::npos)
            << v.id;
    }
    EXPECT_EQ(trace::VcdIdentifier(0), "!");
    EXPECT_EQ(trace::VcdIdentifier(92), "~");
    EXPECT_EQ(trace::VcdIdentifier(93), "!\"");
}

TEST_F(VcdWriterTest, ChangesInOrderWithTheirTimesAndWriters) {
    VcdTrace trace(out, BuildTraceSignals({}), window.data(), 0, "tarsa test");
    // The window holds what the host wrote, as the card's window would.
    auto host = [&](uint64_t us, uint32_t offset, uint8_t width, uint16_t value) {
        for (uint32_t i = 0; i < width; ++i) window[offset + i] = uint8_t(value >> (8 * i));
        trace.Change(us, Writer::Host, offset, width, value);
    };
    host(1000, 8194, 1, 0x55);  // card.handshake
    host(1000, 8194, 1, 0x55);  // same value: no change
    host(2000, 1533, 1, 0x01);  // st02.control
    window[1279] = 0x02;        // the card drops st02.flag
    window[1024] = 0xCD;        // and both bytes of input word 0
    window[1025] = 0xAB;
    window[1500] = 0x77;  // station 2's byte 476 lies in the block area: not traced
    trace.ScanCardChanges(2000, window.data(), 0, 16384);
    host(2500, 1286, 2, 0xBEEF);   // st02.output_word3
    host(1500, 8194, 1, 0xAA);     // late report: kept at 2500
    host(3000, 252 + 1024, 1, 9);  // unnamed byte: nothing
    trace.Finish(4000);
    const auto p = ParseVcd(out.str());
    ASSERT_EQ(p.error, "");

    const std::string hostEvent = p.Id("access.host_change");
    const std::string card = p.Id("access.card_change");
    std::vector<std::string> ids;
    std::vector<uint64_t> times;
    for (const auto& c : p.changes) {
        ids.push_back(c.id);
        times.push_back(c.us);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{
                       p.Id("card.handshake"), hostEvent, p.Id("st02.control"), hostEvent,
                       p.Id("st02.input_word0"), p.Id("st02.flag"), card, p.Id("st02.output_word3"),
                       hostEvent, p.Id("card.handshake"), hostEvent}));
    EXPECT_EQ(times, (std::vector<uint64_t>{1000, 1000, 2000, 2000, 2000, 2000, 2000, 2500, 2500,
                                            2500, 2500}));
    EXPECT_EQ(p.Of("st02.input_word0"), (Changes{{2000, 0xABCD}}));
    EXPECT_EQ(p.Of("st02.output_word3"), (Changes{{2500, 0xBEEF}}));
    EXPECT_EQ(p.Of("card.handshake"), (Changes{{1000, 0x55}, {2500, 0xAA}}));
    EXPECT_EQ(p.stamps, (std::vector<uint64_t>{0, 1000, 2000, 2500, 4000}));
}

TEST_F(VcdWriterTest, BytesChangedTogetherDumpAWordOnce) {
    VcdTrace trace(out, BuildTraceSignals({TraceLayout::WordRegisterBus, false}), window.data(), 0,
                   "tarsa test");
    // The host's 0x0040 to the module count register and 1 to the run register, seen in
    // one look at the window: low and high bytes of both words.
    const uint16_t offsets[] = {0x200, 0x201, 0x202};
    const uint8_t values[] = {0x40, 0x00, 0x01};
    trace.ChangeBytes(150, Writer::Host, offsets, values, 3);
    const uint16_t high[] = {0x201};
    const uint8_t one[] = {0x01};
    trace.ChangeBytes(300, Writer::Host, high, one, 1);
    trace.Finish(400);
    const auto p = ParseVcd(out.str());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.Of("bus301.module_count"), (Changes{{150, 0x0040}, {300, 0x0140}}));
    EXPECT_EQ(p.Of("bus301.run"), (Changes{{150, 0x0001}}));
    EXPECT_EQ(p.Var("bus301.module_count")->bits, 16);
}

// ---- Traces of the library on the virtual clock ----

class TracedRunTest : public test::SimCardTest {
  protected:
    // Starts the trace from the window as it stands and routes everything through it.
    void StartTrace(const trace::TraceSignalOptions& signals = {}) {
        tap_ = std::make_unique<test::TraceTap>(card, vcd_, signals);
    }
    ParsedVcd StopTrace() {
        tap_->Stop();
        return ParseVcd(vcd_.str());
    }
    std::string Vcd() const { return vcd_.str(); }
    static uint64_t TraceTapNow() { return test::TraceTap::NowUs(); }

    // The library's writes to one offset as the trace must show them: changes only,
    // each at the virtual time of the write.
    Changes WrittenChanges(uint32_t offset, uint32_t initial) const {
        Changes out;
        uint32_t last = initial;
        for (const auto& e : log().entries())
            if (e.write && e.offset == offset && e.value != last) {
                out.emplace_back(e.timeMs * 1000, e.value);
                last = e.value;
            }
        return out;
    }

  private:
    std::ostringstream vcd_;
    std::unique_ptr<test::TraceTap> tap_;
};

std::vector<uint32_t> Values(const Changes& changes) {
    std::vector<uint32_t> out;
    for (const auto& c : changes) out.push_back(c.second);
    return out;
}

TEST_F(TracedRunTest, BringUpHandshakeAsTheLibraryWroteIt) {
    card.SetReadyAfterRequest(20);
    card.station(5).SetPresent(false);
    StartTrace();
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    const auto p = StopTrace();
    ASSERT_EQ(p.error, "");

    // The handshake: 0x55, the card ready 20 ms later, then 0xAA.
    const auto handshake = p.Of("card.handshake");
    ASSERT_EQ(Values(handshake), (std::vector<uint32_t>{0x55, 0xAA}));
    EXPECT_EQ(handshake, WrittenChanges(8194, 0));
    const auto ready = p.Of("card.ready");
    ASSERT_EQ(Values(ready), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ready[0].first - handshake[0].first, 20000u);
    EXPECT_GE(handshake[1].first, ready[0].first);

    // Each station is enabled for its presence test, 4 ms after the write's own 1 ms,
    // and disabled again; the card answers in the flag byte at once.
    for (uint32_t s : {0u, 2u, 5u, 15u}) {
        const std::string st = "st" + std::string(s < 10 ? "0" : "") + std::to_string(s);
        const auto control = p.Of(st + ".control");
        ASSERT_EQ(Values(control), (std::vector<uint32_t>{1, 0})) << st;
        EXPECT_EQ(control, WrittenChanges(s * 512 + 509, 0)) << st;
        EXPECT_EQ(control[1].first - control[0].first, 5000u) << st;
        const auto flag = p.Of(st + ".flag");
        if (s == 5) {
            EXPECT_TRUE(flag.empty());  // absent: 0x02 throughout
        } else {
            EXPECT_EQ(flag, (Changes{{control[0].first, 0x00}, {control[1].first, 0x02}})) << st;
        }
    }
    // Stations one after the other, 8 ms apart: two length writes, the enable, 4 ms and
    // the disable.
    EXPECT_EQ(p.Of("st03.control")[0].first - p.Of("st02.control")[0].first, 8000u);
}

// The worked example of a mailbox write (one byte 1 to address 720, toggle 0) on an
// analog station: the request bytes land in the window at once, unpaced; the send bit
// drops before them and rises after the yield; the station answers at the rise with the
// header, address and data echoed and the checksum byte marked complete.
TEST_F(TracedRunTest, MailboxWriteFrameAndItsAnswer) {
    card.station(2).mailbox.fitted = true;
    OpenAndBringUp();
    StartTrace();
    const uint64_t t = TraceTapNow();
    const uint8_t one = 1;
    ASSERT_EQ(mailbox::MailboxWrite(tarsa::DefaultCard(), &one, 720, 1, 2), TARSA_OK);
    const auto p = StopTrace();
    ASSERT_EQ(p.error, "");
    for (const auto& [name, value] : std::vector<std::pair<std::string, uint32_t>>{
             {"request_header", 0xA0},
             {"request_address_high", 0x02},
             {"request_address_low", 0xD0},
             {"request_data0", 0x01},
             {"request_data1", 0x0C},  // the checksum right after the one data byte
             {"response_header", 0xA0},
             {"response_address_high", 0x02},
             {"response_address_low", 0xD0},
             {"response_data0", 0x01},
             {"response_data1", 0x8C},  // checksum 0x0C, bit 7: the answer is complete
         })
        EXPECT_EQ(p.Of("st02.mailbox." + name), (Changes{{t, value}})) << name;
    // The send bit (low since the bring-up) rises once the request is complete, and the
    // answer follows it in the dump.
    EXPECT_EQ(p.Of("st02.control"), (Changes{{t, 0x01}}));
    auto at = [&](const std::string& name) {
        const std::string id = p.Id(name);
        for (size_t i = 0; i < p.changes.size(); ++i)
            if (p.changes[i].id == id) return i;
        return p.changes.size();
    };
    EXPECT_LT(at("st02.mailbox.request_data1"), at("st02.control"));
    EXPECT_LT(at("st02.control"), at("st02.mailbox.response_header"));
}

// The worked example of the word-register bus (modules 72, 38 and 81): scan, stop and
// layout as the library writes them, one ms apart, and the card's answers between.
TEST_F(TracedRunTest, WordRegisterBusInitialisationAsTheLibraryWroteIt) {
    OpenCallerWindow();
    card.SetSecondGeneration({72, 38, 81});
    log().Clear();
    StartTrace({TraceLayout::WordRegisterBus, false});
    uint16_t ids[64] = {}, count = 0, addresses[64] = {}, sizes[64] = {};
    ASSERT_EQ(CFG_BusInitial301(ids, &count, addresses, sizes), TARSA_OK);
    const auto p = StopTrace();
    ASSERT_EQ(p.error, "");

    // Count 64 at 0 ms; IDs requested at 1..64 ms; run at 65; the card answers at once
    // (3 modules, their IDs in registers 0..2, the others keep 0x55); stop at 66, ID
    // register k cleared at 67 + k, count 3 (no change) at 131, headers at 132 (0x0455
    // at 0), 133 (0x0155 at 10), 135 (0x1855 at 14), run at 136.
    EXPECT_EQ(p.Of("bus301.run"), (Changes{{65000, 1}, {66000, 0}, {136000, 1}}));
    EXPECT_EQ(p.Of("bus301.module_count"), (Changes{{0, 0x40}, {65000, 3}}));
    EXPECT_EQ(p.Of("bus301.module_id00"),
              (Changes{{1000, 0x55}, {65000, 72}, {67000, 0}, {132000, 0x0455}}));
    EXPECT_EQ(p.Of("bus301.module_id01"), (Changes{{2000, 0x55}, {65000, 38}, {68000, 0}}));
    EXPECT_EQ(p.Of("bus301.module_id05"), (Changes{{6000, 0x55}, {72000, 0}, {133000, 0x0155}}));
    EXPECT_EQ(p.Of("bus301.module_id07"), (Changes{{8000, 0x55}, {74000, 0}, {135000, 0x1855}}));
    // Every host change is a host change: the library's writes, collapsed to changes.
    EXPECT_EQ(p.Of("bus301.run"), WrittenChanges(514, 0));
}

TEST_F(TracedRunTest, OneModuleDownloadHandshakeAsTheLibraryWroteIt) {
    OpenAndBringUp();
    StartTrace();
    ModuleDescriptor d{};
    d.station = 3;
    d.slot = 0;
    d.typeCode = 10008;  // four digital outputs
    ASSERT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_OK);
    const auto p = StopTrace();
    ASSERT_EQ(p.error, "");

    const uint32_t base = 3 * 512;
    // Download control through the open, the one (last) block and the commit.
    const auto control = p.Of("st03.dl_control");
    EXPECT_EQ(Values(control), (std::vector<uint32_t>{0x01, 0x03, 0x07, 0x06, 0x04, 0xC0}));
    EXPECT_EQ(control, WrittenChanges(base + 496, 0));
    // After the acknowledgement, last block, clear open and clear ready: one write each.
    EXPECT_EQ(control[3].first - control[2].first, 1000u);
    EXPECT_EQ(control[4].first - control[3].first, 1000u);
    // Handshake byte: reset 0xFF, cleared by the alarm clear, 1 = open, 0xFF at the
    // commit: after the 0x04 write, the sequence write, the commit's own 0x04 (no
    // change) and its 100 ms wait.
    const auto handshake = p.Of("st03.dl_handshake");
    EXPECT_EQ(Values(handshake), (std::vector<uint32_t>{0xFF, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(handshake, WrittenChanges(base + 498, 0));
    EXPECT_EQ(handshake[3].first - control[4].first, 103000u);
    EXPECT_EQ(p.Of("st03.dl_command"), WrittenChanges(base + 499, 0));
    EXPECT_EQ(p.Of("st03.dl_sequence"), WrittenChanges(base + 497, 0));
    EXPECT_EQ(Values(p.Of("st03.dl_sequence")), (std::vector<uint32_t>{1}));
    EXPECT_EQ(p.Of("st03.input_length"), WrittenChanges(base + 511, 0));
    EXPECT_EQ(Values(p.Of("st03.input_length")), (std::vector<uint32_t>{238, 16}));

    // The station's answers come between the host's steps: the block acknowledged
    // (status bit 1) after the block-ready 0x03 and before the last-block 0x07; the
    // acceptance (bit 2) after the handshake's 0xFF and before the 0xC0.
    const auto status = p.Of("st03.response_status");
    uint64_t acked = 0, accepted = 0;
    for (const auto& [us, v] : status) {
        if ((v & 0x02) && acked == 0) acked = us;
        if ((v & 0x04) && us >= handshake[3].first && accepted == 0) accepted = us;
    }
    EXPECT_GE(acked, control[1].first);
    EXPECT_LE(acked, control[2].first);
    EXPECT_GE(accepted, handshake[3].first);
    EXPECT_LE(accepted, control[5].first);
    // Whatever the card changed came with a card event at its time stamp.
    const std::string cardEvent = p.Id("access.card_change");
    bool eventAtAck = false;
    for (const auto& c : p.changes) eventAtAck |= c.id == cardEvent && c.us == acked;
    EXPECT_TRUE(eventAtAck);

    // The picture of the same trace: well-formed, one row per chosen signal.
    std::istringstream in(Vcd());
    trace::VcdDump dump;
    std::string error;
    ASSERT_TRUE(trace::ReadVcd(in, dump, error)) << error;
    trace::DiagramOptions options;
    options.signals = "st03.dl_*,st03.response_status,/^st03\\.(input|output)_length$/";
    std::ostringstream svg;
    ASSERT_TRUE(trace::RenderTimingDiagram(dump, options, svg, error)) << error;
    EXPECT_EQ(CheckXml(svg.str()), "");
    EXPECT_EQ(Rows(svg.str()),
              (std::vector<std::string>{"st03.dl_control", "st03.dl_sequence", "st03.dl_handshake",
                                        "st03.dl_command", "st03.response_status",
                                        "st03.output_length", "st03.input_length"}));
}

}  // namespace

namespace {

// ---- The timing diagram ----

// A dump with three signals of known values, written by the writer.
trace::VcdDump SmallDump(std::string& text) {
    std::vector<uint8_t> window(16384, 0);
    std::ostringstream out;
    VcdTrace trace(out, BuildTraceSignals({}), window.data(), 0, "tarsa test");
    trace.Change(10000, Writer::Host, 8194, 1, 0x55);
    trace.Change(30000, Writer::Host, 8194, 1, 0xAA);
    trace.Change(20000, Writer::Host, 1533, 1, 0x01);  // kept at 30 ms
    trace.Change(40000, Writer::Host, 1284, 2, 0x1234);
    trace.Finish(50000);
    text = out.str();
    std::istringstream in(text);
    trace::VcdDump dump;
    std::string error;
    EXPECT_TRUE(trace::ReadVcd(in, dump, error)) << error;
    return dump;
}

TEST(TimingDiagramTest, OneRowPerChosenSignalInPatternOrder) {
    std::string text;
    const auto dump = SmallDump(text);
    struct Case {
        const char* patterns;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"card.handshake", {"card.handshake"}},
        {"st02.control, card.*",
         {"st02.control", "card.ready", "card.handshake", "card.output_update"}},
        {"/^st02\\.output_word[02]$/", {"st02.output_word0", "st02.output_word2"}},
        {"st02.mailbox.request_data?",
         {"st02.mailbox.request_data0", "st02.mailbox.request_data1", "st02.mailbox.request_data2",
          "st02.mailbox.request_data3", "st02.mailbox.request_data4", "st02.mailbox.request_data5",
          "st02.mailbox.request_data6", "st02.mailbox.request_data7",
          "st02.mailbox.request_data8"}},
        // No pattern: what changes, once per byte (no mailbox alias).
        {"", {"access.host_change", "card.handshake", "st02.output_word2", "st02.control"}},
    };
    for (const auto& c : cases) {
        trace::DiagramOptions options;
        options.signals = c.patterns;
        std::ostringstream svg;
        std::string error;
        ASSERT_TRUE(trace::RenderTimingDiagram(dump, options, svg, error)) << c.patterns << error;
        EXPECT_EQ(CheckXml(svg.str()), "") << c.patterns;
        EXPECT_EQ(Rows(svg.str()), c.rows) << c.patterns;
    }
}

TEST(TimingDiagramTest, ValueBoxesCarryHexValuesWithinTheStretch) {
    std::string text;
    const auto dump = SmallDump(text);
    trace::DiagramOptions options;
    options.signals = "card.handshake,st02.output_word2";
    options.fromMs = 5;
    options.toMs = 45;
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(trace::RenderTimingDiagram(dump, options, out, error)) << error;
    const std::string svg = out.str();
    ASSERT_EQ(CheckXml(svg), "");
    // Handshake: 00 from 5 ms, 55 from 10 ms, AA from 30 ms; the word: 0000, then 1234.
    for (const char* value : {">00<", ">55<", ">AA<", ">0000<", ">1234<"})
        EXPECT_NE(svg.find(value), std::string::npos) << value;
    // The axis runs in ms over the stretch.
    EXPECT_NE(svg.find(">5<"), std::string::npos);
    EXPECT_NE(svg.find(">45<"), std::string::npos);
    EXPECT_NE(svg.find("time (ms)"), std::string::npos);
    // Boxes stay inside the plot: every polygon x between the first and last tick.
    const size_t five = svg.find(">5<"), fortyFive = svg.find(">45<");
    auto tickX = [&](size_t labelAt) {
        const size_t x = svg.rfind("<text x=\"", labelAt) + 9;
        return std::stod(svg.substr(x));
    };
    const double lo = tickX(five), hi = tickX(fortyFive);
    for (size_t at = svg.find("points=\""); at != std::string::npos;
         at = svg.find("points=\"", at + 1)) {
        std::istringstream pts(svg.substr(at + 8, svg.find('"', at + 8) - at - 8));
        std::string pair;
        while (pts >> pair) {
            const double x = std::stod(pair.substr(0, pair.find(',')));
            EXPECT_GE(x, lo - 0.05);
            EXPECT_LE(x, hi + 0.05);
        }
    }

    // Names that XML would take for markup come out escaped.
    trace::VcdDump odd = dump;
    odd.variables[1].fullName = "a<b>&\"c\"";
    options.signals = "a*";
    std::ostringstream escaped;
    ASSERT_TRUE(trace::RenderTimingDiagram(odd, options, escaped, error)) << error;
    EXPECT_EQ(CheckXml(escaped.str()), "");
}

TEST(TimingDiagramTest, RefusesPatternsThatMatchNothingAndBadStretches) {
    std::string text;
    const auto dump = SmallDump(text);
    struct Case {
        const char* patterns;
        double from, to;
    };
    // Nothing changes after the last change at 40 ms: no row to draw by default.
    for (const Case& c :
         {Case{"st99.*", -1, -1}, Case{"/([/", -1, -1}, Case{"card.*", 20, 10}, Case{"", 41, 50}}) {
        trace::DiagramOptions options;
        options.signals = c.patterns;
        options.fromMs = c.from;
        options.toMs = c.to;
        std::ostringstream svg;
        std::string error;
        EXPECT_FALSE(trace::RenderTimingDiagram(dump, options, svg, error)) << c.patterns;
        EXPECT_NE(error, "") << c.patterns;
    }
}

TEST(VcdReaderTest, ReadsOtherToolsDumpsAndRejectsBrokenOnes) {
    const std::string other =
        "$date today $end\n$timescale 10ns $end\n$scope module top $end\n"
        "$var wire 1 ! clk $end\n$var reg 4 \" nib [3:0] $end\n$upscope $end\n"
        "$enddefinitions $end\n#0\n$dumpvars\n0!\nbxxxx \"\n$end\n#5\n1!\nb1010 \"\n#10\n0!\n";
    std::istringstream in(other);
    trace::VcdDump dump;
    std::string error;
    ASSERT_TRUE(trace::ReadVcd(in, dump, error)) << error;
    EXPECT_DOUBLE_EQ(dump.microsecondsPerUnit, 0.01);
    ASSERT_EQ(dump.variables.size(), 2u);
    EXPECT_EQ(dump.variables[1].fullName, "top.nib");
    EXPECT_EQ(dump.variables[1].bits, 4u);
    const auto* nib = dump.ChangesOf("\"");
    ASSERT_NE(nib, nullptr);
    ASSERT_EQ(nib->size(), 2u);
    EXPECT_EQ(trace::VcdBinaryToHex((*nib)[0].value, 4), "x");
    EXPECT_EQ(trace::VcdBinaryToHex((*nib)[1].value, 4), "A");
    EXPECT_EQ((*nib)[1].time, 5u);
    EXPECT_EQ(dump.endTime, 10u);

    for (const char* broken : {
             "$scope module a $end\n$enddefinitions $end\n",          // scope left open
             "$timescale 1 parsec $end\n$enddefinitions $end\n",      // unknown unit
             "$var wire 1 ! a $end\n$enddefinitions $end\n#5\n#4\n",  // time backwards
             "$var wire 1 ! a $end\n$enddefinitions $end\n1?\n",      // unknown id
             "$var wire 1 ! a $end\n",                                // no definitions end
         }) {
        std::istringstream bad(broken);
        EXPECT_FALSE(trace::ReadVcd(bad, dump, error)) << broken;
    }
}

}  // namespace
