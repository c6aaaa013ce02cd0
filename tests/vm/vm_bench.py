#!/usr/bin/env python3
"""The virtual machine bench: the library on a real kernel's PCI stack.

QEMU (TCG, no KVM needed) boots Debian's own kernel on a q35 machine with an emulated
Intel IOMMU and an ivshmem-plain device (1af4:1110) whose BAR 2 is the window of the
card that tarsa-sim serves on this host. The guest's userland is this host's own,
shared read-only over 9p; its initramfs holds busybox and the modules for the share and
for VFIO. In the guest the library finds the device in the real /sys as the card
(TARSA300_PCI_IDS=1af4:1110): first through sysfs on a plain kernel, then on a kernel
booted with lockdown=integrity, where sysfs is refused, through VFIO after tarsa bind,
as root and as a user without root (guest/checks.sh). Here each step is judged, and
what tarsa-sim saw of each boot.

    vm_bench.py --build BUILD --source SOURCE --work WORK

The kernel is the installed one (/boot/vmlinuz-*, /lib/modules) when there is one, else
linux-image-amd64 downloaded into WORK/kernel (apt-get download, once). Exit status 0
when every check holds, 1 otherwise, or when QEMU cannot run: never skipped.
"""

import argparse
import gzip
import json
import lzma
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

# What the guest loads, with what they depend on: the 9p share of the host's root, and
# vfio-pci with the type 1 IOMMU.
MODULES = ["virtio_pci", "9pnet_virtio", "9p", "vfio_pci", "vfio_iommu_type1"]
# Where these modules are in a kernel package: all that is taken out of a downloaded one.
MODULE_FOLDERS = ["drivers/virtio", "drivers/vfio", "net/9p", "fs/9p", "fs/netfs", "fs/fscache",
                  "virt/lib"]
BOOT_TIMEOUT_S = 300
CARD_IDS = "0x11d4:0x1535|0x11d4:0x1536"  # in the udev rule
STAND_IN_IDS = "0x1af4:0x1110"


class Failures:
    def __init__(self):
        self.lines = []

    def check(self, condition, what, detail=""):
        if not condition:
            self.lines.append(what + (f"\n    {detail.strip()}" if detail.strip() else ""))
        return condition


def say(text):
    print(f"vm bench: {text}", flush=True)


def fatal(text):
    print(f"vm bench: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


# ---- The kernel and its modules ----

class Kernel:
    def __init__(self, image, modules):
        self.image = image
        self.modules = modules  # lib/modules/VERSION


def kernel_in(root):
    for image in sorted(root.glob("boot/vmlinuz-*"), reverse=True):
        modules = root / "lib/modules" / image.name[len("vmlinuz-"):]
        if (modules / "kernel").is_dir():
            return Kernel(image, modules)
    return None


def installed_kernel():
    kernel = kernel_in(Path("/"))
    if kernel is not None and not kernel.image.is_file():
        return None
    return kernel


def downloaded_kernel(work):
    """Debian's current kernel package, into WORK/kernel: its image and the folders of
    the modules the guest loads (the whole package would be some 400 MB)."""
    folder = work / "kernel"
    kernel = kernel_in(folder / "root")
    if kernel is not None:
        return kernel
    depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                             text=True)
    match = re.search(r"Depends: (linux-image-[^\s<>]+)", depends.stdout)
    if match is None:
        fatal("no kernel installed and apt-cache names no linux-image-amd64 package:\n"
              + depends.stdout + depends.stderr)
    package = match.group(1)
    download = folder / "download"
    shutil.rmtree(folder, ignore_errors=True)
    download.mkdir(parents=True)
    say(f"no kernel in /boot: downloading {package}")
    started = time.monotonic()
    got = subprocess.run(["apt-get", "download", package], cwd=download, capture_output=True,
                         text=True)
    debs = list(download.glob("*.deb"))
    if got.returncode != 0 or not debs:
        fatal(f"apt-get download {package} failed:\n{got.stdout}{got.stderr}")
    root = folder / "root"
    root.mkdir()
    wanted = ["./boot/vmlinuz-*", "./lib/modules/*/modules.builtin"]
    wanted += [f"./lib/modules/*/kernel/{f}/*" for f in MODULE_FOLDERS]
    tar = subprocess.run(
        f"dpkg-deb --fsys-tarfile '{debs[0]}' | tar -x -C '{root}' --wildcards "
        + " ".join(f"'{w}'" for w in wanted), shell=True, capture_output=True, text=True)
    shutil.rmtree(download)
    kernel = kernel_in(root)
    if kernel is None:
        fatal(f"no kernel image in {package}:\n{tar.stderr}")
    say(f"{package} downloaded and unpacked in {time.monotonic() - started:.1f} s")
    return kernel


def module_bytes(path):
    data = path.read_bytes()
    if path.name.endswith(".xz"):
        return lzma.decompress(data)
    if path.name.endswith(".gz"):
        return gzip.decompress(data)
    if path.name.endswith(".zst"):
        return subprocess.run(["zstd", "-dc", str(path)], capture_output=True, check=True).stdout
    return data


def modinfo_depends(elf):
    """The depends= field of a module's .modinfo section (ELF64, little-endian)."""
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)

    def section(i):
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", elf, shoff + i * shentsize)
        return name, offset, size

    _, names, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        if elf[names + name:elf.index(b"\0", names + name)] == b".modinfo":
            for field in elf[offset:offset + size].split(b"\0"):
                if field.startswith(b"depends="):
                    return [d for d in field[len(b"depends="):].decode().split(",") if d]
            return []
    return []


def guest_modules(kernel):
    """The module files the guest loads, each after what it depends on, as (name, ELF
    bytes); modules built into the kernel are left out."""
    def canonical(name):
        return name.replace("-", "_")

    files = {}
    for path in (kernel.modules / "kernel").rglob("*.ko*"):
        files[canonical(re.sub(r"\.ko(\.\w+)?$", "", path.name))] = path
    builtin = set()
    listed = kernel.modules / "modules.builtin"
    if listed.is_file():
        builtin = {canonical(Path(line).name[:-3]) for line in listed.read_text().split()}
    order, seen = [], set()

    def take(name):
        name = canonical(name)
        if name in seen or name in builtin:
            return
        seen.add(name)
        if name not in files:
            fatal(f"the kernel {kernel.modules.name} has no module {name}")
        elf = module_bytes(files[name])
        for dependency in modinfo_depends(elf):
            take(dependency)
        order.append((name, elf))

    for name in MODULES:
        take(name)
    return order


# ---- The initramfs ----

def newc(entries):
    """A cpio archive in the kernel's newc format from (path, mode, data, rdev)."""
    out = bytearray()

    def pad():
        out.extend(b"\0" * (-len(out) % 4))

    for ino, (path, mode, data, rdev) in enumerate(entries + [("TRAILER!!!", 0, b"", (0, 0))], 1):
        name = path.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name), 0]
        out.extend(b"070701" + b"".join(b"%08X" % f for f in fields))
        out.extend(name)
        pad()
        out.extend(data)
        pad()
    return bytes(out)


def static_busybox():
    for candidate in ("/bin/busybox", "/usr/bin/busybox"):
        path = Path(candidate)
        if not path.is_file():
            continue
        elf = path.read_bytes()
        phoff, = struct.unpack_from("<Q", elf, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
        interpreted = any(struct.unpack_from("<I", elf, phoff + i * phentsize)[0] == 3
                          for i in range(phnum))  # PT_INTERP
        if not interpreted:
            return elf
    fatal("no static busybox (Debian's busybox-static)")


def make_initramfs(kernel, source, work):
    directory, regular, character = 0o040755, 0o100755, 0o020600
    entries = [(d, directory, b"", (0, 0)) for d in ("bin", "dev", "proc", "sys", "host", "tmp",
                                                     "modules")]
    entries.append(("dev/console", character, b"", (5, 1)))
    entries.append(("bin/busybox", regular, static_busybox(), (0, 0)))
    entries.append(("init", regular, (source / "tests/vm/guest/init").read_bytes(), (0, 0)))
    modules = guest_modules(kernel)
    for name, elf in modules:
        entries.append((f"modules/{name}.ko", 0o100644, elf, (0, 0)))
    order = "".join(name + "\n" for name, _ in modules).encode()
    entries.append(("modules/order", 0o100644, order, (0, 0)))
    initramfs = work / "initramfs.gz"
    initramfs.write_bytes(gzip.compress(newc(entries), compresslevel=1))
    return initramfs


def write_rule_program(source, work):
    """The udev rule's program for the card's VFIO group, with the stand-in's ids for the
    card's, as the guest runs it (%k, the group, is the guest's to fill in), and the
    group and mode the rule gives."""
    rule = (source / "library/platform/linux/70-tarsa300-vfio.rules").read_text()
    rule = rule.replace("\\\n", "")
    program = re.search(r"PROGRAM=\"/bin/sh -c '(.*?)'\"", rule)
    group = re.search(r'GROUP="([^"]+)"', rule)
    mode = re.search(r'MODE="([0-7]+)"', rule)
    if not (program and group and mode) or CARD_IDS not in program.group(1):
        fatal("the VFIO udev rule has no PROGRAM, GROUP and MODE of the expected form")
    script = program.group(1).replace("$$", "$").replace(CARD_IDS, STAND_IN_IDS)
    (work / "rule-program.sh").write_text(script + "\n")
    (work / "rule-assignments.sh").write_text(
        f"rule_group={group.group(1)}\nrule_mode={mode.group(1)}\n")


# ---- The card on the host, and the boots ----

def start_card(build, source, work):
    (work / "sim").mkdir(exist_ok=True)
    server = subprocess.Popen(
        [str(build / "tools/tarsa-sim/tarsa-sim"), "serve", "--profile",
         str(source / "sim/profiles/demo.json"), "--dir", str(work / "sim"), "--json", "--report"],
        stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    try:
        return server, json.loads(line)
    except json.JSONDecodeError:
        server.kill()
        fatal(f"tarsa-sim did not start: {line!r}")


def stop_card(server):
    server.send_signal(signal.SIGINT)
    report, _ = server.communicate(timeout=60)
    return report


def qemu_value(text):
    return str(text).replace(",", ",,")


def boot(phase, kernel, initramfs, window, paths, cmdline=""):
    """Boots the guest for one phase of checks; returns its console output and the
    seconds from QEMU's start to the checks and to its end."""
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        fatal("no qemu-system-x86_64 (Debian's qemu-system-x86)")
    build, source, work = paths
    command = [
        qemu, "-machine", "q35", "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults",
        "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
        "-device", "intel-iommu",
        "-kernel", str(kernel.image), "-initrd", str(initramfs),
        "-append", f"console=ttyS0 quiet panic=-1 intel_iommu=on {cmdline} tarsa.phase={phase} "
                   f"tarsa.build={build} tarsa.source={source} tarsa.work={work}",
        "-object", f"memory-backend-file,id=card,share=on,mem-path={qemu_value(window)},size=16K",
        "-device", "ivshmem-plain,memdev=card",
        "-fsdev", "local,id=host,path=/,readonly=on,security_model=none,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=host,mount_tag=host",
    ]
    # qboot starts a -kernel boot in a fraction of SeaBIOS's time.
    if Path("/usr/share/qemu/qboot.rom").is_file():
        command += ["-bios", "/usr/share/qemu/qboot.rom"]
    started = time.monotonic()
    guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace")
    lines, to_checks = [], None
    deadline = started + BOOT_TIMEOUT_S
    for line in guest.stdout:
        lines.append(line)
        if to_checks is None and "tarsa-vm: checks of" in line:
            to_checks = time.monotonic() - started
        if time.monotonic() > deadline:
            guest.kill()
            lines.append(f"vm bench: killed after {BOOT_TIMEOUT_S} s\n")
            break
    status = guest.wait()
    total = time.monotonic() - started
    output = "".join(lines)
    (work / f"console-{phase}.log").write_text(output)
    if status != 0 or to_checks is None:
        fatal(f"the {phase} boot did not reach the checks (QEMU's status {status}); its console "
              f"is in {work / f'console-{phase}.log'}:\n{output[-3000:]}")
    return output, to_checks, total


class Steps:
    """The guest's steps: name -> (status, output), with what the guest found out."""

    def __init__(self, console):
        self.steps = {}
        for match in re.finditer(r"== STEP (\S+)\n(.*?)== END \1 rc=(\d+)(?: pid=(\d+))?\n",
                                 console, re.S):
            name, text, status, pid = match.groups()
            self.steps[name] = (int(status), text, int(pid) if pid else None)
        card = re.search(r"== CARD (\S+)", console)
        group = re.search(r"== GROUP (\d+)", console)
        self.card = card.group(1) if card else "?"
        self.group = group.group(1) if group else "?"

    def status(self, name):
        return self.steps.get(name, (None, "", None))[0]

    def text(self, name):
        return self.steps.get(name, (None, f"(no step {name})", None))[1]

    def pid(self, name):
        return self.steps.get(name, (None, "", None))[2]

    def json(self, name):
        """The JSON document of a --json step (the debug lines on stderr come first)."""
        text = self.text(name)
        start = text.find("{")
        try:
            return json.JSONDecoder().raw_decode(text[start:])[0] if start >= 0 else {}
        except json.JSONDecodeError:
            return {}

    def card_listed(self, name):
        cards = self.json(name).get("cards", [])
        return cards[0] if cards else {}


def holder_text(steps, holder):
    pid = steps.pid(holder)
    return f"process {pid} (python3)"


def judge_plain(s, f):
    card = s.card
    f.check("[none]" in s.text("lockdown"), "plain: the kernel is not locked down",
            s.text("lockdown"))
    f.check(s.status("list-without-ids") == 0 and "no Tarsa300 card" in s.text("list-without-ids"),
            "plain: without TARSA300_PCI_IDS discovery finds nothing", s.text("list-without-ids"))
    listed = s.card_listed("list")
    f.check(listed.get("address") == card and listed.get("vendor") == "0x1AF4"
            and listed.get("device") == "0x1110" and listed.get("access") == "sysfs"
            and listed.get("usable") is True and listed.get("driver") is None,
            "plain: tarsa list shows the stand-in on the sysfs path, usable", s.text("list"))
    f.check(s.status("demo-sysfs") == 0 and "0 unexpected result(s)" in s.text("demo-sysfs")
            and "station  1 inputs: 0x00A5 0x8001" in s.text("demo-sysfs"),
            "plain: the C example runs through sysfs", s.text("demo-sysfs"))
    f.check(s.text("holder-writer").startswith(f"holding {card} 0x00A5 0x8001"),
            "plain: the Python package opens the card and reads station 1",
            s.text("holder-writer"))
    held = holder_text(s, "holder-writer")
    second = s.json("second-writer-sysfs")
    f.check(s.status("second-writer-sysfs") == 1 and second.get("result") == 40
            and f"{card} is held by {held}" in s.text("second-writer-sysfs")
            and "--force writes it anyway" in s.text("second-writer-sysfs"),
            "plain: the claim refuses a second writer, naming the holder",
            s.text("second-writer-sysfs"))
    f.check(s.status("reader-beside-sysfs") == 0,
            "plain: a read-only open maps beside the writer on the sysfs path",
            s.text("reader-beside-sysfs"))
    f.check(s.card_listed("list-held-sysfs").get("held_by") == s.pid("holder-writer"),
            "plain: tarsa list names the holder", s.text("list-held-sysfs"))
    decoding = (f"{card}: memory decoding is off (bit 1 of the PCI command word); turn it on as "
                f"root: setpci -s {card} COMMAND=0x02:0x02")
    off = s.card_listed("list-decoding-off")
    f.check(off.get("usable") is False and off.get("reason") == decoding,
            "plain: tarsa list says memory decoding is off", s.text("list-decoding-off"))
    # QEMU reads zeros where a real bus reads all ones (a master abort): the line "the card
    # does not answer on the bus" cannot show here (the simulated card's knob shows it).
    f.check(s.status("demo-decoding-off") == 1
            and "KQ_OpenExtMdl()                              -> 32" in s.text("demo-decoding-off")
            and f"tarsa300: {decoding}\n" in s.text("demo-decoding-off"),
            "plain: with decoding off the open says so and gives 32", s.text("demo-decoding-off"))
    f.check(s.card_listed("list-decoding-on").get("usable") is True,
            "plain: decoding on again, the card is usable", s.text("list-decoding-on"))


def judge_locked(s, f):
    card, group = s.card, s.group
    group_file = f"/dev/vfio/{group}"
    f.check("[integrity]" in s.text("lockdown"), "locked: the kernel is locked down",
            s.text("lockdown"))
    refusal = (f"cannot map /sys/bus/pci/devices/{card}/resource2: the kernel is locked down "
               f"(Secure Boot); bind {card} to vfio-pci, as root: tarsa bind {card} --vfio")
    f.check(s.status("demo-locked-down") == 1
            and "KQ_OpenExtMdl()                              -> -6" in s.text("demo-locked-down")
            and f"tarsa300: {refusal}\n" in s.text("demo-locked-down"),
            "locked: without VFIO the open gives -6 with the lockdown message",
            s.text("demo-locked-down"))
    f.check(s.card_listed("list-locked-down").get("reason") == refusal,
            "locked: tarsa list gives the lockdown message", s.text("list-locked-down"))
    f.check(s.status("bind") == 0 and f"{card} is bound to vfio-pci; the library maps it through "
            f"{group_file}" in s.text("bind"), "locked: tarsa bind --vfio", s.text("bind"))
    vfio = s.card_listed("list-vfio")
    f.check(vfio.get("access") == "vfio" and str(vfio.get("vfio_group")) == group
            and vfio.get("driver") == "vfio-pci" and vfio.get("usable") is True,
            "locked: tarsa list shows the VFIO path and the group", s.text("list-vfio"))
    f.check(s.status("demo-vfio-root") == 0 and "0 unexpected result(s)" in s.text("demo-vfio-root"),
            "locked: the C example runs through VFIO as root", s.text("demo-vfio-root"))
    f.check(s.text("holder-writer").startswith(f"holding {card} 0x00A5 0x8001"),
            "locked: the Python package opens the card through VFIO and reads station 1",
            s.text("holder-writer"))
    held = holder_text(s, "holder-writer")
    for step, what in (("second-writer-vfio", "a second writer"),
                       ("reader-vfio", "a read-only open beside a writer")):
        f.check(s.status(step) == 1 and s.json(step).get("result") == 40
                and f"{card} is held by {held}" in s.text(step)
                and "through VFIO one program at a time may have the card open" in s.text(step)
                and "--force" not in s.text(step),
                f"locked: the group refuses {what} with 40, naming the holder", s.text(step))
    f.check(s.status("demo-held-vfio") == 1
            and f"tarsa300: {card} is held by {held}, which has {group_file} open (a VFIO group "
                "opens in one program at a time)\n" in s.text("demo-held-vfio"),
            "locked: the C open of a held card gives -6 naming the holder",
            s.text("demo-held-vfio"))
    listed = s.card_listed("list-held-vfio")
    f.check(listed.get("held_by") == s.pid("holder-writer") and listed.get("usable") is False,
            "locked: tarsa list names the program that has the group open",
            s.text("list-held-vfio"))
    f.check(s.text("holder-read-only").startswith(f"holding {card}"),
            "locked: a read-only open through VFIO", s.text("holder-read-only"))
    reader = holder_text(s, "holder-read-only")
    f.check(s.status("writer-beside-reader-vfio") == 1
            and s.json("writer-beside-reader-vfio").get("result") == 40
            and f"{card} is held by {reader}" in s.text("writer-beside-reader-vfio"),
            "locked: a read-only open holds the card against a writer",
            s.text("writer-beside-reader-vfio"))
    f.check(s.status("demo-vfio-no-access") == 1
            and f"tarsa300: permission denied on {group_file} (the udev rule "
                "70-tarsa300-vfio.rules gives it to the group tarsa)\n"
                in s.text("demo-vfio-no-access"),
            "locked: a user outside the group is refused, naming the group file",
            s.text("demo-vfio-no-access"))
    f.check(s.card_listed("list-vfio-no-access").get("reason")
            == f"permission denied on {group_file} (the udev rule 70-tarsa300-vfio.rules gives "
               "it to the group tarsa)",
            "locked: tarsa list tells that user why", s.text("list-vfio-no-access"))
    f.check(s.status("rule-card-group") == 0 and s.status("rule-other-group") == 1,
            "locked: the udev rule's program takes the card's group and no other",
            s.text("rule-card-group") + s.text("rule-other-group"))
    f.check(re.match(r"crw-rw---- +1 +0 +4712 ", s.text("group-file")) is not None,
            "locked: the group file as the rule leaves it", s.text("group-file"))
    f.check(s.status("clear-outputs") == 0, "locked: root clears station 4's outputs",
            s.text("clear-outputs"))
    f.check(s.status("demo-vfio-user") == 0 and "0 unexpected result(s)" in s.text("demo-vfio-user"),
            "locked: the C example runs through VFIO as a user of the group",
            s.text("demo-vfio-user"))
    f.check(s.status("unbind") == 0 and "it has no driver" in s.text("unbind"),
            "locked: tarsa bind --unbind", s.text("unbind"))
    unbound = s.card_listed("list-unbound")
    f.check(unbound.get("access") == "sysfs" and unbound.get("reason") == refusal,
            "locked: unbound, the sysfs path is refused again", s.text("list-unbound"))


def judge_report(phase, report, bring_ups, f):
    """What tarsa-sim saw: every bring-up's handshake, and the outputs the demo wrote."""
    handshakes = re.search(r"handshake register writes:(.*)", report)
    f.check(handshakes is not None
            and handshakes.group(1).split() == ["0x55", "0xAA"] * bring_ups,
            f"{phase}: the card saw {bring_ups} bring-up(s)", report)
    f.check(re.search(r"station  4 control .*, outputs: 0x0102 0x0304 0x0506 0x0708", report)
            is not None, f"{phase}: the card holds the outputs the C example wrote", report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    args = parser.parse_args()
    build, source, work = args.build.resolve(), args.source.resolve(), args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()

    kernel = installed_kernel() or downloaded_kernel(work)
    initramfs = make_initramfs(kernel, source, work)
    write_rule_program(source, work)
    say(f"kernel {kernel.image}, initramfs {initramfs.stat().st_size // 1024} KB")

    failures = Failures()
    # Each boot on a card of its own, so that each report is that boot's. The plain boot:
    # the demo and the Python holder bring the bus up (the demo with decoding off writes
    # nowhere). The locked one: the demo as root, the holder, the demo as the user.
    for phase, cmdline, judge, bring_ups in (
            ("plain", "", judge_plain, 2),
            ("locked", "lockdown=integrity", judge_locked, 3)):
        server, ready = start_card(build, source, work)
        try:
            console, to_checks, total = boot(phase, kernel, initramfs, ready["resource"],
                                             (build, source, work), cmdline)
        finally:
            report = stop_card(server)
        steps = Steps(console)
        judge(steps, failures)
        judge_report(phase, report, bring_ups, failures)
        say(f"{phase} boot: {to_checks:.1f} s to the checks, {total:.1f} s in all "
            f"({len(steps.steps)} steps)")
        print(report, end="", flush=True)

    say(f"{time.monotonic() - started:.1f} s in all")
    if failures.lines:
        for line in failures.lines:
            print(f"FAILED {line}", file=sys.stderr)
        print(f"vm bench: {len(failures.lines)} check(s) failed; the consoles are in {work}",
              file=sys.stderr)
        return 1
    say("every check holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
