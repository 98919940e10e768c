#!/usr/bin/env python3
"""The real-kernel test: boots Debian's own kernel under QEMU (TCG) with a
busybox initramfs that carries the client, the hub simulator and the usbfs
probe, and runs the scenarios of guest-init.sh against the kernel's real
vhci_hcd.

    run_guest.py --client QVCLIENT --hubsim HUBSIM --probe USBFSPROBE
                 [--cache DIR] [--work DIR] [--timeout S] [--show]
                 [--scenarios "boot insmod ..."]

The kernel package that linux-image-amd64 depends on is fetched with
`apt-get download` (never installed), unpacked with dpkg-deb, and the kernel
with the modules vhci-hcd needs is kept in the cache folder for later runs.
The guest has no network device at all: the simulator listens on the
guest's own loopback.  QEMU is killed by its pid when the time bound runs
out.  Exit status 0 when every scenario passed, 1 otherwise (the guest's
console is printed then), 77 when QEMU cannot run here."""

import argparse
import fcntl
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KERNEL_META = "linux-image-amd64"
WANTED_MODULE = "vhci-hcd"
SIM_PORT = 17625
SIM_IDS = "1209:0001"
SKIP = 77


def log(text):
    print("kernel-test: " + text, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


# --- the kernel and its modules, cached -------------------------------------

def kernel_package():
    """The versioned image package that the meta package depends on."""
    out = run(["apt-cache", "depends", KERNEL_META]).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends:") and "linux-image-" in line:
            return line.split()[1]
    raise RuntimeError("%s names no kernel image package:\n%s" % (KERNEL_META, out))


def module_name(path):
    return os.path.basename(path)[:-3].replace("_", "-")


def module_closure(root, kver, wanted):
    """The module files `wanted` needs, dependencies first, as paths
    relative to lib/modules/KVER."""
    base = os.path.join(root, "lib", "modules", kver)
    by_name = {}
    for folder, _, files in os.walk(base):
        for f in files:
            if f.endswith(".ko"):
                full = os.path.join(folder, f)
                by_name[module_name(full)] = os.path.relpath(full, base)
    order = []

    def visit(name):
        name = name.replace("_", "-")
        if name in order:
            return
        if name not in by_name:
            raise RuntimeError("module %s is not in the kernel package" % name)
        deps = run(["modinfo", "-F", "depends", os.path.join(base, by_name[name])]).stdout.strip()
        for dep in filter(None, deps.split(",")):
            visit(dep)
        order.append(name)

    visit(wanted)
    return [by_name[n] for n in order]


def cached_kernel(cache):
    """Fetches and unpacks the kernel once; returns its manifest."""
    os.makedirs(cache, exist_ok=True)
    package = kernel_package()
    entry = os.path.join(cache, package)
    manifest_path = os.path.join(entry, "manifest.json")
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(manifest_path):
            with open(manifest_path) as f:
                return json.load(f)
        log("fetching %s (the image %s depends on)" % (package, KERNEL_META))
        with tempfile.TemporaryDirectory(dir=cache) as tmp:
            # apt drops privileges for downloads; the folder must be the
            # download user's to write in.
            os.chmod(tmp, 0o777)
            run(["apt-get", "download", "-q", package], cwd=tmp)
            debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
            if len(debs) != 1:
                raise RuntimeError("apt-get download left %r" % debs)
            tree = os.path.join(tmp, "tree")
            run(["dpkg-deb", "-x", os.path.join(tmp, debs[0]), tree])
            kvers = os.listdir(os.path.join(tree, "lib", "modules"))
            if len(kvers) != 1:
                raise RuntimeError("kernel package holds modules for %r" % kvers)
            kver = kvers[0]
            modules = module_closure(tree, kver, WANTED_MODULE)
            staged = os.path.join(tmp, "entry")
            os.makedirs(os.path.join(staged, "modules"))
            shutil.copy(os.path.join(tree, "boot", "vmlinuz-" + kver), os.path.join(staged, "vmlinuz"))
            for rel in modules:
                dst = os.path.join(staged, "modules", rel)
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copy(os.path.join(tree, "lib", "modules", kver, rel), dst)
            manifest = {"package": package, "kver": kver, "modules": modules}
            with open(os.path.join(staged, "manifest.json"), "w") as f:
                json.dump(manifest, f, indent=1)
            shutil.rmtree(entry, ignore_errors=True)
            os.rename(staged, entry)
        return manifest


# --- the initramfs ------------------------------------------------------------

def shared_libraries(binary):
    """Every file the dynamic loader maps for binary, as ldd lists them."""
    done = subprocess.run(["ldd", binary], capture_output=True, text=True)
    out = done.stdout + done.stderr
    libs = []
    for line in out.splitlines():
        parts = line.split()
        if "=>" in parts:
            target = parts[parts.index("=>") + 1]
            if target.startswith("/"):
                libs.append(target)
        elif parts and parts[0].startswith("/"):
            libs.append(parts[0])  # the loader itself
    if not libs and "statically linked" not in out and "not a dynamic" not in out:
        raise RuntimeError("ldd found nothing for %s:\n%s" % (binary, out))
    return libs


class Image:
    """A folder that becomes the initramfs."""

    def __init__(self, root):
        self.root = root

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def mkdir(self, inside):
        os.makedirs(self.path(inside), exist_ok=True)

    def copy(self, src, inside, mode=None, strip=False):
        dst = self.path(inside)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(src, dst)  # follows links: the file itself
        os.chmod(dst, mode if mode is not None else (os.stat(src).st_mode & 0o777))
        if strip:
            subprocess.run(["objcopy", "--strip-debug", dst], check=True)

    def write(self, inside, text, mode=0o644):
        dst = self.path(inside)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "w") as f:
            f.write(text)
        os.chmod(dst, mode)

    def cpio(self, out_path):
        """newc archive of the folder, with /dev/console as a device node."""
        inode = [1]

        def header(f, name, mode, size, rdev=(0, 0), nlink=1):
            fields = [inode[0], mode, 0, 0, nlink, 0, size, 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
            inode[0] += 1
            f.write(b"070701" + b"".join(b"%08X" % v for v in fields))
            f.write(name.encode() + b"\0")
            f.write(b"\0" * ((-(110 + len(name) + 1)) % 4))

        def pad(f, n):
            f.write(b"\0" * ((-n) % 4))

        with open(out_path, "wb") as f:
            for folder, dirs, files in os.walk(self.root):
                dirs.sort()
                rel_dir = os.path.relpath(folder, self.root)
                if rel_dir != ".":
                    header(f, rel_dir, stat.S_IFDIR | 0o755, 0, nlink=2)
                for name in sorted(files) + sorted(d for d in dirs if os.path.islink(os.path.join(folder, d))):
                    full = os.path.join(folder, name)
                    rel = os.path.normpath(os.path.join(rel_dir, name))
                    st = os.lstat(full)
                    if stat.S_ISLNK(st.st_mode):
                        target = os.readlink(full).encode()
                        header(f, rel, stat.S_IFLNK | 0o777, len(target))
                        f.write(target)
                        pad(f, len(target))
                    else:
                        with open(full, "rb") as src:
                            data = src.read()
                        header(f, rel, stat.S_IFREG | (st.st_mode & 0o7777), len(data))
                        f.write(data)
                        pad(f, len(data))
            header(f, "dev/console", stat.S_IFCHR | 0o600, 0, rdev=(5, 1))
            header(f, "TRAILER!!!", 0, 0)


def build_image(args, manifest, cache, work):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    image = Image(root)
    for d in ("proc", "sys", "dev", "tmp", "run", "root", "etc", "bin", "sbin", "usr/bin", "usr/sbin"):
        image.mkdir(d)
    image.copy(shutil.which("busybox") or "/bin/busybox", "/bin/busybox", 0o755)
    image.copy(os.path.join(HERE, "guest-init.sh"), "/init", 0o755)
    image.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n")
    image.write("/etc/group", "root:x:0:\n")

    programs = {"/opt/qv/qvclient": args.client, "/opt/qv/hubsim": args.hubsim, "/opt/qv/usbfsprobe": args.probe}
    libs = set()
    for inside, src in programs.items():
        image.copy(src, inside, 0o755, strip=True)
        libs.update(shared_libraries(src))
    for lib in sorted(libs):
        image.copy(lib, lib, strip=False)

    kver = manifest["kver"]
    kmod_dir = "/lib/modules/%s" % kver
    entry = os.path.join(cache, manifest["package"])
    for rel in manifest["modules"]:
        image.copy(os.path.join(entry, "modules", rel), os.path.join(kmod_dir, rel), 0o644)
    # modules.dep for the modprobe the client runs (busybox's reads it).
    run(["depmod", "-b", root, kver])

    with open(args.client, "rb") as f:
        elf_class = f.read(5)[4:5]  # 1: 32-bit, 2: 64-bit
    image.write("/etc/qvk.conf", "\n".join([
        "KVER='%s'" % kver,
        "ARCH='%s'" % ("i386" if elf_class == b"\x01" else "x86-64"),
        "PORT=%d" % SIM_PORT,
        "VIDPID='%s'" % SIM_IDS,
        "KMOD_DIR='%s'" % kmod_dir,
        "MODULES='%s'" % " ".join(manifest["modules"]),
        "SCENARIOS='%s'" % args.scenarios,
    ]) + "\n")
    initrd = os.path.join(work, "initrd.cpio")
    image.cpio(initrd)
    return initrd


# --- the guest ----------------------------------------------------------------

def qemu_usable():
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        return None, "qemu-system-x86_64 is not installed"
    probe = subprocess.run([qemu, "-accel", "help"], capture_output=True, text=True)
    if probe.returncode != 0 or "tcg" not in probe.stdout:
        return None, "qemu-system-x86_64 has no TCG accelerator"
    return qemu, ""


def boot(qemu, vmlinuz, initrd, console_path, timeout, show):
    cmd = [qemu, "-accel", "tcg", "-cpu", "max", "-smp", "2", "-m", "1536",
           "-nodefaults", "-no-user-config", "-display", "none", "-net", "none",
           "-serial", "stdio", "-monitor", "none", "-no-reboot",
           "-kernel", vmlinuz, "-initrd", initrd,
           "-append", "console=ttyS0 panic=-1 oops=panic rdinit=/init"]
    started = time.monotonic()
    lines = []
    marks = {}
    with open(console_path, "w") as console:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)

        def pump():
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                lines.append(line)
                console.write(line + "\n")
                console.flush()
                if line.startswith("QVK: guest up") and "init" not in marks:
                    marks["init"] = time.monotonic() - started
                if show:
                    print(line, flush=True)

        reader = threading.Thread(target=pump, daemon=True)
        reader.start()
        try:
            proc.wait(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            timed_out = True
            os.kill(proc.pid, 9)  # QEMU itself, by its pid
            proc.wait()
        reader.join(10)
    return lines, timed_out, time.monotonic() - started, marks.get("init")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--client", required=True)
    ap.add_argument("--hubsim", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--cache", default=os.environ.get("QV_KERNEL_CACHE") or os.path.join(os.getcwd(), "kernel-cache"))
    ap.add_argument("--work", default=os.path.join(os.getcwd(), "kernel-guest"))
    ap.add_argument("--timeout", type=float, default=420)
    ap.add_argument("--scenarios", default="all")
    ap.add_argument("--show", action="store_true", help="print the guest's console as it runs")
    args = ap.parse_args()
    if os.environ.get("QV_KERNEL_CACHE"):
        args.cache = os.environ["QV_KERNEL_CACHE"]

    qemu, why = qemu_usable()
    if not qemu:
        print("SKIP: " + why)
        return SKIP
    for what in ("client", "hubsim", "probe"):
        if not os.access(getattr(args, what), os.X_OK):
            print("no %s program at %s" % (what, getattr(args, what)))
            return 1

    os.makedirs(args.work, exist_ok=True)
    t0 = time.monotonic()
    try:
        manifest = cached_kernel(os.path.abspath(args.cache))
        initrd = build_image(args, manifest, os.path.abspath(args.cache), args.work)
    except subprocess.CalledProcessError as e:
        log("FAILED: %s exited with %d\n%s%s" % (" ".join(e.cmd), e.returncode, e.stdout or "", e.stderr or ""))
        return 1
    except RuntimeError as e:
        log("FAILED: %s" % e)
        return 1
    log("kernel %s (%s), modules %s; initramfs %.1f MiB built in %.1f s" % (
        manifest["kver"], manifest["package"], ", ".join(module_name(m) for m in manifest["modules"]),
        os.path.getsize(initrd) / 1048576.0, time.monotonic() - t0))

    console_path = os.path.join(args.work, "console.log")
    vmlinuz = os.path.join(os.path.abspath(args.cache), manifest["package"], "vmlinuz")
    lines, timed_out, elapsed, init_at = boot(qemu, vmlinuz, initrd, console_path, args.timeout, args.show)

    results = []
    end = None
    for line in lines:
        if line.startswith("QVK-RESULT "):
            parts = line.split(" ", 4)
            results.append((parts[1], parts[2], int(parts[3]), parts[4] if len(parts) > 4 else ""))
        elif line.startswith("QVK-END "):
            end = line
    print()
    print("%-18s %-5s %8s  %s" % ("scenario", "", "ms", "detail"))
    for name, verdict, ms, detail in results:
        print("%-18s %-5s %8d  %s" % (name, verdict, ms, detail))
    print()
    log("guest ran %.1f s (QEMU start to init %s); console log %s" % (
        elapsed, "%.1f s" % init_at if init_at is not None else "never reached", console_path))
    failed = [r for r in results if r[1] == "FAIL"]
    skipped = [r for r in results if r[1] == "SKIP"]
    problem = None
    if timed_out:
        problem = "QEMU did not finish within %.0f s and was killed" % args.timeout
    elif end is None:
        problem = "the guest stopped before it finished its scenarios"
    elif failed:
        problem = "%d scenario(s) failed: %s" % (len(failed), ", ".join(r[0] for r in failed))
    elif skipped and os.environ.get("QV_KERNEL_ALLOW_SKIP") != "1":
        problem = "%d scenario(s) could not run: %s" % (len(skipped), ", ".join(r[0] for r in skipped))
    if problem:
        if not args.show:
            print("----- guest console -----")
            print("\n".join(lines))
            print("----- end of guest console -----")
        log("FAILED: " + problem)
        return 1
    log("%d scenarios passed" % len(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
