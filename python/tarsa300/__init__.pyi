# Type stubs of the tarsa300 package (the extension module _tarsa300 re-exported).
import builtins
import enum
from collections.abc import Iterator, Mapping, Sequence

# ---- Result codes in words ----

class Error(RuntimeError):
    code: int
    name: str
    text: str
    def __init__(self, code: int, message: str | None = ...) -> None: ...

class ResultCode(enum.IntEnum):
    OK = 0
    ACCESS = -1
    MAILBOX_WRITE = -2
    WRITE_LENGTH = -4
    READ_LENGTH = -5
    NO_WINDOW = -6
    NOT_FOUND = 1
    NULL_BLOCK = 2
    TOGGLE_STATION = 3
    BYTE_SUM = 4
    ARGUMENT = 7
    TIMEOUT = 10
    STATION_11 = 11
    STATION_12 = 12
    STATION_13 = 13
    STATION_15 = 15
    STATION_REFUSED = 16
    STATION_17 = 17
    STATION_19 = 19
    STATION_20 = 20
    STATION_21 = 21
    STATION_22 = 22
    STATION_24 = 24
    STATION_25 = 25
    STATION_26 = 26
    STATION_27 = 27
    FLAG_NOT_CLEAR = 31
    BRINGUP = 32
    CARD_HELD = 40
    READ_ONLY = 41

def result_name(code: int) -> str | None: ...
def result_text(code: int) -> str: ...

# ---- Module parameter blocks ----

class ModuleParameters:
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> float: ...
    def __setitem__(self, index: int, value: float) -> None: ...
    def __iter__(self) -> Iterator[float]: ...

class ModuleDescriptor:
    type_code: int
    station: int
    slot: int
    param_count: int
    @property
    def params(self) -> ModuleParameters: ...
    @params.setter
    def params(self, values: Mapping[int, float] | Sequence[float]) -> None: ...
    def __init__(
        self,
        type_code: int = ...,
        *,
        station: int = ...,
        slot: int = ...,
        params: Mapping[int, float] | Sequence[float] | None = ...,
        param_count: int = ...,
    ) -> None: ...
    def __copy__(self) -> ModuleDescriptor: ...
    def __deepcopy__(self, memo: dict[int, object]) -> ModuleDescriptor: ...

class FieldForm(enum.Enum):
    BYTE = 0
    WORD_LOW_FIRST = 1
    WORD_HIGH_FIRST = 2

class BlockField:
    @property
    def offset(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def form(self) -> FieldForm: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class ModuleBlock:
    @property
    def bytes(self) -> builtins.bytes: ...
    @property
    def input_bytes(self) -> int: ...
    @property
    def output_bytes(self) -> int: ...
    @property
    def result(self) -> int: ...
    @property
    def fields(self) -> list[BlockField]: ...
    @property
    def descriptor(self) -> ModuleDescriptor: ...
    @property
    def builder(self) -> str: ...
    @property
    def module(self) -> str: ...

def describe_block(descriptor: ModuleDescriptor) -> ModuleBlock: ...
