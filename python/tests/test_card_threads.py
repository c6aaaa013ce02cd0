"""A Card and Python threads: the GIL is released while the card works, and calls on one
Card take turns. The long wait is a one-module download, which the station's commit
paces to more than half a second (three waits of 100 ms and a byte a millisecond)."""

import threading
import time

from tarsa300 import DownloadStep, ModuleDescriptor


def analog_outputs(station):
    # 4 analog outputs, channel 0 at -10..10 V asked for 12 V: the builder clamps to 10.
    return ModuleDescriptor(10000, station=station, slot=0, params={2: 1, 6: 2, 14: 12})


def test_download_clamps_the_callers_descriptor(card):
    descriptor = analog_outputs(1)
    card.download_module(descriptor, DownloadStep.ONLY)
    assert descriptor.params[14] == 10.0


def test_another_thread_runs_during_a_long_wait(card):
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        started = time.monotonic()
        card.download_module(analog_outputs(1), DownloadStep.ONLY)
        ended = time.monotonic()
    finally:
        stop.set()
        counter.join()
    # Had the download held the GIL, the counter could not have run at all meanwhile (a
    # tick at the very start at most); a loaded machine still gives it a few dozen.
    during = [t for t in ticks if started < t < ended]
    assert len(during) >= 10, f"{len(during)} ticks in {ended - started:.3f} s"


def test_calls_on_one_card_take_turns(card):
    # A second thread's call waits for the download on the same Card to end: it never
    # runs in the middle of the download's handshake.
    downloading = threading.Event()
    finished = []

    def download():
        downloading.set()
        card.download_module(analog_outputs(4), DownloadStep.ONLY)
        finished.append(time.monotonic())

    worker = threading.Thread(target=download)
    worker.start()
    downloading.wait()
    time.sleep(0.2)  # the download is well into its 545 ms and more
    flag = card.station_flag(4)
    answered = time.monotonic()
    worker.join()
    assert finished and answered >= finished[0]
    assert flag == card.station_flag(4)
