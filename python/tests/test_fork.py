"""A Card across os.fork(): the child has no use of it, and no share of its claim.

The child's first call raises Error (NO_WINDOW) saying why, also when another thread of
the parent was inside a call on that Card at the fork (the child has a fresh lock: the
thread that held the parent's is not in the child); and the card's claim goes with the
parent's close, while the child still lives."""

import os
import threading
import time

import pytest

from tarsa300 import Card, DownloadStep, Error, ModuleDescriptor, ResultCode

# The second card tarsa-sim serves (the full bus): this module's own, claimed and let go.
OTHER_CARD = "0000:04:00.0"


def wait_for(pid, seconds):
    """The child's exit status, or None when it has not ended within `seconds` (then it
    is killed)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def in_child(check):
    # Runs `check` in the child and leaves with its status, whatever it raises.
    try:
        os._exit(check())
    except BaseException:  # noqa: BLE001: the child must never return into pytest
        os._exit(99)


def first_call_in_the_child(card):
    try:
        card.input_word(1, 0)
        return 1
    except Error as error:
        if error.code != ResultCode.NO_WINDOW or "forked child" not in str(error):
            return 2
    return 0 if not card.is_open else 3


def test_a_fork_during_another_threads_call_leaves_the_child_no_use_and_no_deadlock(card):
    # A one-module download holds the Card's lock for more than half a second.
    downloading = threading.Event()

    def download():
        downloading.set()
        card.download_module(ModuleDescriptor(10000, station=1, slot=0, params={2: 1}),
                             DownloadStep.ONLY)

    worker = threading.Thread(target=download)
    worker.start()
    downloading.wait()
    time.sleep(0.1)  # well into the download
    pid = os.fork()
    if pid == 0:
        in_child(lambda: first_call_in_the_child(card))
    busy = worker.is_alive()
    status = wait_for(pid, 20)
    worker.join()
    assert busy, "the download ended before the fork"
    assert status is not None, "the child's first call on the Card never returned"
    assert status == 0, f"the child's check {status} failed"
    assert card.input_word(1, 0) == 0x00A5  # the parent's Card carries on


def test_a_forked_child_holds_no_claim_once_the_parent_closes(served):
    writer = Card.open(pci_address=OTHER_CARD, bring_up=False)
    ready_read, ready_write = os.pipe()
    release_read, release_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        # Past fork() the child has closed its copy of the claim's descriptor (the
        # library's fork handler ran in it before fork() returned).
        os.close(ready_read)
        os.close(release_write)
        os.write(ready_write, b"r")
        in_child(lambda: len(os.read(release_read, 1)) - 1)  # alive until told
    os.close(ready_write)
    os.close(release_read)
    try:
        assert os.read(ready_read, 1) == b"r"
        writer.close()
        # A third open, the child alive: the claim went with the parent's close.
        with Card.open(pci_address=OTHER_CARD, bring_up=False) as third:
            assert third.is_open
    finally:
        os.write(release_write, b"x")
        os.close(release_write)
        os.close(ready_read)
        assert wait_for(pid, 20) == 0
