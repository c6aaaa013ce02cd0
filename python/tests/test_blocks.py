"""Module parameter blocks without a card: describe_block and ModuleDescriptor."""

import copy

import pytest

import tarsa300
from tarsa300 import FieldForm, ModuleDescriptor


def test_fixed_layout_block_bytes_and_fields():
    # Type 10012 in slot 7, one input and one output byte: worked out by hand, length 24,
    # kind 1, the slot, the module id 0xC9 0xBF, 4 record words of 0x03F9 low byte first.
    block = tarsa300.describe_block(ModuleDescriptor(10012, slot=7))
    assert block.result == 0
    assert block.bytes[:24] == bytes([24, 1, 7, 0xC9, 0xBF] + [0] * 10 + [4] + [0xF9, 0x03] * 4)
    assert block.bytes[24:] == bytes(216) and len(block.bytes) == 240
    assert (block.input_bytes, block.output_bytes) == (1, 1)
    assert block.builder == "BuildIn1Out1Block"
    assert block.module == "1 input and 1 output byte"
    assert [(f.offset, f.width, f.value) for f in block.fields] == [
        (0, 1, 24), (1, 1, 1), (2, 1, 7), (3, 1, 0xC9), (4, 1, 0xBF), (15, 1, 4),
        (16, 2, 1017), (18, 2, 1017), (20, 2, 1017), (22, 2, 1017)]
    assert block.fields[0].name == "blockLength (bytes transferred)"
    assert block.fields[6].form == FieldForm.WORD_LOW_FIRST


def test_analog_output_clamps_into_the_reported_descriptor_only():
    # Channel 0 at -10..10 V (type 1, range 2), 12 V clamped to 10 V: raw 27648 (0x6C00),
    # high byte first at block bytes 36-37.
    given = ModuleDescriptor(10000, slot=4, params={2: 1, 6: 2, 14: 12})
    block = tarsa300.describe_block(given)
    assert block.result == 0
    assert block.bytes[36:38] == b"\x6c\x00"
    field = next(f for f in block.fields if f.name == "channel 0 output value (raw)")
    assert (field.value, field.form) == (27648, FieldForm.WORD_HIGH_FIRST)
    assert block.descriptor.params[14] == 10.0
    assert given.params[14] == 12.0
    negative = tarsa300.describe_block(ModuleDescriptor(10000, params={2: 1, 6: 2, 14: -10}))
    assert negative.bytes[36:38] == b"\x94\x00"


def test_refused_descriptors_are_results_not_exceptions():
    # 10003 has no builder: result 1; slot 32 is refused by the download: result 7.
    for descriptor, result in [(ModuleDescriptor(10003), 1), (ModuleDescriptor(10012, slot=32), 7),
                               (ModuleDescriptor(10012, param_count=129), 7)]:
        block = tarsa300.describe_block(descriptor)
        assert block.result == result
        assert block.fields == [] and block.bytes == bytes(240)


def test_params_view_writes_the_descriptor():
    d = ModuleDescriptor(10000, station=3, slot=1, param_count=16, params=[0.5, 31])
    assert (d.type_code, d.station, d.slot, d.param_count) == (10000, 3, 1, 16)
    assert list(d.params)[:3] == [0.5, 31.0, 0.0] and len(d.params) == 128
    d.params[127] = 4.0
    assert d.params[-1] == 4.0
    d.params = {2: 1}
    assert d.params[0] == 0.0 and d.params[2] == 1.0 and d.params[127] == 0.0
    twin = copy.copy(d)
    twin.params[2] = 9
    assert d.params[2] == 1.0
    # The view keeps its descriptor alive.
    view = ModuleDescriptor(params={5: 2.5}).params
    assert view[5] == 2.5


@pytest.mark.parametrize("make, error", [
    (lambda: ModuleDescriptor(70000), ValueError),
    (lambda: ModuleDescriptor(-1), ValueError),
    (lambda: ModuleDescriptor(2**80), ValueError),
    (lambda: ModuleDescriptor(10000.5), TypeError),
    (lambda: ModuleDescriptor("10000"), TypeError),
    (lambda: ModuleDescriptor(params=[0.0] * 129), ValueError),
    (lambda: ModuleDescriptor(params={128: 1}), IndexError),
    (lambda: ModuleDescriptor(params={"a": 1}), TypeError),
    (lambda: ModuleDescriptor(params=["x"]), TypeError),
    (lambda: ModuleDescriptor(params=5), TypeError),
    (lambda: ModuleDescriptor().params[128], IndexError),
    (lambda: ModuleDescriptor().params.__setitem__(0, "x"), TypeError),
    (lambda: tarsa300.describe_block(None), TypeError),
    (lambda: tarsa300.describe_block(10000), TypeError),
])
def test_bad_descriptor_arguments_raise(make, error):
    with pytest.raises(error):
        make()
