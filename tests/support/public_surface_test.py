"""public_surface reads what a header declares: small headers with the constructs the
library's public headers use (and the traps around them), then the headers themselves."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import public_surface as ps  # noqa: E402

LIBRARY = pathlib.Path(__file__).resolve().parents[2] / "library" / "Tarsa300"

C_HEADER = r'''
/* A C header: comments may hold { and ; and "quotes" */
#ifndef X_H
#define X_H
#define X_API __attribute__((visibility("default"))) \
    /* a continued directive */
#ifdef __cplusplus
extern "C" {
#endif
enum {
    X_OK = 0,
    X_ERR_A = -1,   /* ; { */
    X_FIRST = 11,
    X_NEXT,         // follows the one before: 12
    X_ALIAS = X_FIRST,
    X_MASK = 0x10 | 1u
};
typedef struct Rec {
    uint16_t a;     // "//" in a comment
    uint8_t pad[14];
    double P[128], Q;
} Rec;
#pragma pack(push, 2)
typedef struct Packed { uint16_t w[3]; uint32_t v[4]; } Packed;
#pragma pack(pop)
X_STATIC_ASSERT(sizeof(Rec) == 1048, "Rec size");
int16_t X_Open(int16_t mode,
               uintptr_t base);   /* over two lines */
int16_t X_Close(void);
const char* x_name(int result);
int16_t X_Pointer(uint16_t* out, const Rec* in, unsigned int count);
#ifdef __cplusplus
}
#endif
#endif
'''

CPP_HEADER = r'''
#include "x.h"
namespace outer {
enum class errc : int { a = X_ERR_A, first = X_FIRST, mask = X_MASK };
enum class Step : std::int16_t { one = 0, two, last = 255 };
inline constexpr std::uint16_t vendor = 0x11D4;
inline constexpr std::array<std::uint16_t, 2> devices{0x1535, 0x1536};
using Rec = ::Rec;
struct Item {
    std::size_t offset = 0;  // "a comment; with { }"
    std::array<std::uint8_t, 240> bytes{};
    Severity severity = Severity::error;
    std::string name;
    std::optional<pid_t> held_by;
};
struct Options {
    std::string address{};
    bool bring_up = true;
};
inline std::error_code make_code(int result) noexcept {
    return {result, category()};  // a body: braces and ; inside
}
X_API std::vector<Item> find(const std::filesystem::path& path = {});
class X_API Thing {
  public:
    using Opts = Options;
    static Thing open(const Options& options = {});
    Thing(Thing&& other) noexcept;
    Thing& operator=(Thing&& other) noexcept;
    Thing(const Thing&) = delete;
    ~Thing();
    void read(int offset, std::span<std::uint8_t> buffer) const;
    std::array<std::uint16_t, 16> registers() const;
    bool is_open() const noexcept;
    struct State;
  private:
    explicit Thing(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};
}  // namespace outer
namespace std {
template <>
struct is_error_code_enum<outer::errc> : true_type {};
}  // namespace std
'''


@pytest.fixture(scope="module")
def c():
    return ps.parse_text(C_HEADER.replace("X_API ", "TARSA300_API "))


@pytest.fixture(scope="module")
def cpp(c):
    text = CPP_HEADER.replace("X_API", "TARSA300_API")
    return ps.parse_text(text, c.enumerators())


def test_c_functions_with_their_parameters(c):
    assert [f.name for f in c.functions] == ["X_Open", "X_Close", "x_name", "X_Pointer"]
    assert [(p.type, p.name) for p in c.function("X_Open").parameters] == [
        ("int16_t", "mode"), ("uintptr_t", "base")]
    assert c.function("X_Close").parameters == []  # (void)
    assert c.function("x_name").returns == "const char*"
    assert [(p.type, p.name) for p in c.function("X_Pointer").parameters] == [
        ("uint16_t*", "out"), ("const Rec*", "in"), ("unsigned int", "count")]
    # The macro's use is no function; the directives and comments are no declarations.
    assert "X_STATIC_ASSERT" not in {f.name for f in c.functions}


def test_c_enumerators_follow_each_other_and_refer_to_earlier_ones(c):
    assert c.enumerators() == {"X_OK": 0, "X_ERR_A": -1, "X_FIRST": 11, "X_NEXT": 12,
                               "X_ALIAS": 11, "X_MASK": 0x11}


def test_c_records_with_arrays_and_several_declarators(c):
    rec = c.records["Rec"]
    assert [(f.name, f.type, f.array) for f in rec.fields] == [
        ("a", "uint16_t", None), ("pad", "uint8_t", "14"), ("P", "double", "128"),
        ("Q", "double", None)]
    # Between #pragma lines, on one line.
    assert [(f.name, f.array) for f in c.records["Packed"].fields] == [("w", "3"), ("v", "4")]


def test_cpp_enums_resolve_the_c_names_they_use(cpp):
    outer = cpp.scope("outer")
    errc = outer.enums["errc"]
    assert errc.scoped and errc.underlying == "int"
    assert errc.values() == {"a": -1, "first": 11, "mask": 0x11}
    assert [e.text for e in errc.enumerators] == ["X_ERR_A", "X_FIRST", "X_MASK"]
    assert outer.enums["Step"].values() == {"one": 0, "two": 1, "last": 255}
    assert outer.enums["Step"].underlying == "std::int16_t"
    # A scoped enumerator is known by its qualified name only.
    known = cpp.enumerators()
    assert known["outer::Step::last"] == 255 and "last" not in known


def test_cpp_constants_aliases_and_struct_fields(cpp):
    outer = cpp.scope("outer")
    assert {(k, c.type, c.value) for k, c in outer.constants.items()} == {
        ("vendor", "std::uint16_t", "0x11D4"),
        ("devices", "std::array<std::uint16_t, 2>", "{0x1535, 0x1536}")}
    assert outer.aliases == {"Rec": "::Rec"}
    assert [(f.name, f.type, f.default) for f in outer.records["Item"].fields] == [
        ("offset", "std::size_t", "0"),
        ("bytes", "std::array<std::uint8_t, 240>", "{}"),
        ("severity", "Severity", "Severity::error"),
        ("name", "std::string", None),
        ("held_by", "std::optional<pid_t>", None)]
    assert [(f.name, f.default) for f in outer.records["Options"].fields] == [
        ("address", "{}"), ("bring_up", "true")]


def test_cpp_free_functions_with_and_without_bodies(cpp):
    outer = cpp.scope("outer")
    functions = {f.name: f for f in outer.functions}
    assert set(functions) == {"make_code", "find"}
    assert functions["make_code"].returns == "std::error_code"
    assert functions["make_code"].qualifiers == {"noexcept"}
    assert not functions["make_code"].exported and functions["find"].exported
    (path,) = functions["find"].parameters
    assert (path.type, path.name, path.default) == ("const std::filesystem::path&", "path", "{}")


def test_a_class_its_members_and_their_access(cpp):
    thing = cpp.scope("outer").records["Thing"]
    assert thing.kind == "class" and thing.exported
    # Operations: not the constructors, the destructor, the assignment, nor what is private.
    assert thing.method_names(operations_only=True) == {"open", "read", "registers", "is_open"}
    assert {m.name for m in thing.methods if m.special} == {"Thing", "~Thing", "operator="}
    private = [m for m in thing.methods if m.access == "private"]
    assert [(m.name, m.specifiers) for m in private] == [("Thing", {"explicit"})]
    methods = {m.name: m for m in thing.methods if not m.special}
    assert methods["open"].specifiers == {"static"}
    assert methods["open"].parameters[0].default == "{}"
    assert methods["read"].qualifiers == {"const"}
    assert methods["is_open"].qualifiers == {"const", "noexcept"}
    assert methods["registers"].returns == "std::array<std::uint16_t, 16>"
    assert [m.deleted for m in thing.methods if m.name == "Thing"] == [False, True, False]
    assert [(f.name, f.access) for f in thing.fields] == [("state_", "private")]
    assert thing.aliases == {"Opts": "Options"} and thing.nested == ["State"]
    assert all(m.scope == "outer::Thing" for m in thing.methods)
    # The specialisation in std is a record of its own scope, not one of outer's.
    assert cpp.records["std::is_error_code_enum<outer::errc>"].template


def test_the_library_headers():
    c, cpp = ps.parse_public_headers(LIBRARY)
    exports = [f.name for f in c.functions if f.exported]
    # The 53 functions and the two that put result codes into words.
    assert len(exports) == 55 and len(set(exports)) == 55
    assert exports[:3] == ["tarsa300_result_name", "tarsa300_result_text", "KQMT_Open_TS"]
    assert [(p.type, p.name) for p in c.function("KQMT_Open_TS").parameters] == [
        ("int16_t", "mode"), ("int16_t", "busType"), ("uintptr_t", "windowBase")]
    known = c.enumerators()
    assert (known["TARSA_ERR_NO_WINDOW"], known["TARSA_ERR_TIMEOUT"],
            known["TARSA_ERR_READ_ONLY"], known["TARSA_BUS_TYPE_301"]) == (-6, 10, 41, 301)
    assert [f.name for f in c.records["ModuleDescriptor"].fields] == [
        "station", "slot", "reserved0", "typeCode", "paramCount", "reserved1", "P"]

    t = cpp.scope("tarsa300")
    assert t.enums["errc"].values()["no_window"] == -6
    assert t.enums["errc"].values()["card_held"] == 40
    assert t.enums["Baud"].values() == {"mbit_0_5": 0, "mbit_1": 1, "mbit_1_5": 2, "mbit_2": 3}
    assert t.enums["DownloadStep"].values() == {"first": 0, "next": 1, "last": 255, "only": 127}
    assert t.constants["pci_vendor_id"].value == "0x11D4"
    assert {f.name for f in t.functions} >= {"find_cards", "check_station_list", "describe_block",
                                             "baud_name", "baud_rate", "make_error_code"}
    card = t.records["Card"]
    operations = card.method_names(operations_only=True)
    assert {"open", "attach", "bus301_online_count", "ehmi_configure_station"} <= operations
    online = next(m for m in card.methods if m.name == "bus301_online_count")
    assert (online.returns, online.qualifiers) == ("int", {"const"})
    assert card.aliases == {"Options": "OpenOptions"}
    assert [(f.name, f.default) for f in t.records["OpenOptions"].fields] == [
        ("pci_address", "{}"), ("bring_up", "true"), ("read_only", "false"), ("force", "false")]
