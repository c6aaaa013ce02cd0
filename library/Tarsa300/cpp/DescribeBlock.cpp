// describe_block: a module's parameter block built by the library's own builders, with
// the named fields their families keep beside their tables.
#include <algorithm>
#include <cstring>
#include <string>

#include "Tarsa300.hpp"
#include "download/ModuleConfiguration.h"
#include "modules/BlockFields.h"
#include "modules/BuildParameterBlock.h"

namespace tarsa300 {

namespace {

namespace modules = tarsa::modules;

// The switch has no default, so a compiler that checks enum switches can point out a form added
// later. The high-first case leaves the switch for the return at the end.
FieldForm PublicForm(modules::FieldForm form) {
    switch (form) {
        case modules::FieldForm::kByte:
            return FieldForm::byte;
        case modules::FieldForm::kWordLowFirst:
            return FieldForm::word_low_first;
        case modules::FieldForm::kWordHighFirst:
            break;
    }
    return FieldForm::word_high_first;
}

// The name with its '#' replaced by the field's index.
std::string FieldName(const modules::BlockField& field) {
    std::string name = field.name;
    const auto hash = name.find('#');
    // Index 3 turns "x#" into "x3". A negative index leaves the name as it is, and only the first
    // '#' is replaced.
    if (hash != std::string::npos && field.index >= 0)
        name.replace(hash, 1, std::to_string(field.index));
    return name;
}

// The bytes 0x12 0x34 read as 0x3412 (13330) low first and 0x1234 (4660) high first. Only the
// high-first form is signed: 0xFF 0xFE gives -2 there, but 65279 low first.
int FieldValue(const std::array<std::uint8_t, 240>& bytes, const modules::BlockField& field) {
    const std::uint8_t first = bytes[field.offset];
    switch (field.form) {
        case modules::FieldForm::kByte:
            return first;
        case modules::FieldForm::kWordLowFirst:
            return first | bytes[field.offset + 1u] << 8;
        case modules::FieldForm::kWordHighFirst:
            break;
    }
    return static_cast<std::int16_t>(first << 8 | bytes[field.offset + 1u]);
}

// Values are taken from out.bytes, so the built block must have been copied there first.
void AddFields(ModuleBlock& out, modules::BlockFieldTable table) {
    for (const modules::BlockField& f : table) {
        out.fields.push_back({f.offset, modules::FieldWidth(f.form), PublicForm(f.form),
                              FieldName(f), FieldValue(out.bytes, f)});
    }
}

}  // namespace

ModuleBlock describe_block(const ModuleDescriptor& descriptor) {
    ModuleBlock out;
    out.descriptor = descriptor;
    const modules::ModuleType& type = modules::ModuleTypeFor(descriptor.typeCode);
    if (type.builder != nullptr) {
        out.builder = type.builderName;
        out.module = type.module;
    }
    // The download's checks come first: a descriptor it refuses is never built.
    out.result = tarsa::download::ValidateDescriptor(descriptor);
    // A refused descriptor still returns its type's builder and module names, but no fields.
    if (out.result != TARSA_OK) return out;

    modules::ParameterBlock block{};
    modules::ModuleIdentity built{};
    // Works on the copy in `out`, so the caller's descriptor stays unchanged.
    out.result = modules::BuildParameterBlock(&out.descriptor, &block, built);
    static_assert(sizeof block.bytes == std::tuple_size_v<decltype(out.bytes)>);
    // Copied before the result is tested, so a failed build still shows the bytes it left.
    std::memcpy(out.bytes.data(), block.bytes, sizeof block.bytes);
    if (out.result != TARSA_OK) return out;

    out.input_bytes = built.inputBytes;
    out.output_bytes = built.outputBytes;
    AddFields(out, modules::kHeaderFields);
    AddFields(out, type.fields());
    // Stable, so at equal offsets header fields stay ahead of the family's own.
    std::stable_sort(out.fields.begin(), out.fields.end(),
                     [](const BlockField& a, const BlockField& b) { return a.offset < b.offset; });
    return out;
}

}  // namespace tarsa300
