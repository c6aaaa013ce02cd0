"""The Tarsa bus PCI card and its remote I/O stations, from Python.

A face over the library's C++ interface (Tarsa300.hpp), in the same groups:

- result codes in words: :func:`result_name`, :func:`result_text`, :class:`ResultCode`,
  and :class:`Error`, which every failure raises;
- module parameter blocks: :class:`ModuleDescriptor`, :func:`describe_block`,
  :class:`ModuleBlock`, :class:`BlockField`, :class:`FieldForm`.

Without a card, ``tarsa-sim run --profile demo -- python3 script.py`` serves the
simulated one.
"""

from __future__ import annotations

import enum as _enum
import os as _os


class Error(RuntimeError):
    """A failure the library reported, with its result code.

    ``code`` is the result code (a :class:`ResultCode` where the library names it),
    ``name`` its name (``"TARSA_ERR_TIMEOUT"``) and ``text`` what it means in the
    library's words; ``str(error)`` says what failed as well.

    A RuntimeError and not an OSError: the codes are the library's and the card's, not
    errno values, and an OSError would carry them in its errno slot, where 10 would read
    as ECHILD and 16 as EBUSY, or be caught by handlers written for file errors.
    """

    code: int
    name: str
    text: str

    def __init__(self, code: int, message: str | None = None) -> None:
        code = int(code)
        try:
            self.code = ResultCode(code)
        except ValueError:
            self.code = code
        self.name = result_name(code) or str(code)
        self.text = result_text(code)
        super().__init__(message if message is not None else _category_message(code))

    def __reduce__(self):  # a copy or a pickle keeps the code
        return (type(self), (int(self.code), self.args[0]))


class Bus301CountMismatch(Error):
    """What ``Card.bus301_bring_up`` raises when the card's module count differs from the
    modules its scan found (code ``READ_LENGTH``, -5): the bus is left as it was.

    ``module_ids`` are the ids the scan found, in bus order (``bus301_online_count()``
    reads the card's own count).
    """

    module_ids: list[int]

    def __init__(self, code: int, message: str | None = None,
                 module_ids: list[int] | None = None) -> None:
        super().__init__(code, message)
        self.module_ids = list(module_ids or [])

    def __reduce__(self):
        return (type(self), (int(self.code), self.args[0], self.module_ids))


# The extension imports after Error exists: its failures are raised as Error.
from ._tarsa300 import (  # noqa: E402
    __version__,  # the library's version, which the module was built against
    AnalogChannelRecord,
    Baud,
    BlockField,
    Bus301Layout,
    PresenceTest,
    Card,
    CardHealth,
    CardInfo,
    DownloadStep,
    EncoderChannelConfig,
    EncoderChannelReadback,
    FieldForm,
    Finding,
    ListedStation,
    ModuleBlock,
    ModuleDescriptor,
    ModuleParameters,
    PciAddress,
    Severity,
    StationListReport,
    StationType,
    VfioBinding,
    _category_message,
    _reset_locks_in_child,
    baud_name,
    baud_rate,
    bind_vfio,
    check_station_list,
    describe_block,
    find_cards,
    parse_pci_address,
    pci_device_ids,
    pci_vendor_id,
    result_name,
    result_text,
    unbind_vfio,
)

# A child of fork() gets every Card's lock anew: a lock that another thread of the parent
# held at the fork would otherwise never be let go in the child. The child's calls on a
# Card it inherited then raise Error (NO_WINDOW), saying why.
_os.register_at_fork(after_in_child=_reset_locks_in_child)


def _result_codes() -> dict[str, int]:
    # Every code the library names, by the name without its prefix: TIMEOUT for
    # TARSA_ERR_TIMEOUT, OK for TARSA_OK.
    codes = {}
    for code in range(-128, 128):
        name = result_name(code)
        if name is not None:
            codes[name.removeprefix("TARSA_ERR_").removeprefix("TARSA_")] = code
    return codes


ResultCode = _enum.IntEnum("ResultCode", _result_codes(), module=__name__)
ResultCode.__doc__ = """The library's result codes by name: ResultCode.TIMEOUT is 10
(TARSA_ERR_TIMEOUT), ResultCode.OK is 0. Error.code is one of them."""


class _Configuration:
    # card.configuration(): begin_configuration on entry; finish_configuration when the
    # block ends normally, abort_configuration (every station reset) when it raises.
    def __init__(self, card: Card, extended: bool) -> None:
        self._card = card
        self._extended = extended

    def __enter__(self) -> Card:
        self._card.begin_configuration()
        return self._card

    def __exit__(self, kind, value, traceback) -> bool:
        if kind is not None:
            self._card.abort_configuration()
        elif self._extended:
            self._card.finish_configuration_extended()
        else:
            self._card.finish_configuration()
        return False


def _configuration(self: Card, extended: bool = False) -> _Configuration:
    """A station setup as a with block: begin_configuration on entry, then
    finish_configuration (finish_configuration_extended with extended=True) at its end,
    or abort_configuration, which resets every station, when the block raises."""
    return _Configuration(self, extended)


Card.configuration = _configuration

__all__ = [
    "AnalogChannelRecord",
    "Baud",
    "BlockField",
    "Bus301CountMismatch",
    "Bus301Layout",
    "PresenceTest",
    "Card",
    "CardHealth",
    "CardInfo",
    "DownloadStep",
    "EncoderChannelConfig",
    "EncoderChannelReadback",
    "Error",
    "FieldForm",
    "Finding",
    "ListedStation",
    "ModuleBlock",
    "ModuleDescriptor",
    "ModuleParameters",
    "PciAddress",
    "ResultCode",
    "Severity",
    "StationListReport",
    "StationType",
    "VfioBinding",
    "baud_name",
    "baud_rate",
    "bind_vfio",
    "check_station_list",
    "describe_block",
    "find_cards",
    "parse_pci_address",
    "pci_device_ids",
    "pci_vendor_id",
    "result_name",
    "result_text",
    "unbind_vfio",
]

# The extension's classes and functions present themselves as the package's.
for _name in __all__:
    try:
        globals()[_name].__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _name
