#!/usr/bin/env python3
"""Runs a program under the memory and system-call rules of ventaro.service, without systemd:
MemoryDenyWriteExecute=yes (the kernel's PR_SET_MDWE, Linux 6.3 and later) and
SystemCallFilter=@system-service with SystemCallErrorNumber=EPERM (the group as
systemd-analyze lists it, loaded with libseccomp). Exit status 77 when the kernel or
libseccomp cannot do either.

Usage: scripts/sandboxed.py program [arguments...]"""
import ctypes
import errno
import os
import subprocess
import sys

PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1
SCMP_ACT_ALLOW = 0x7FFF0000


def scmp_act_errno(e):
    return 0x00050000 | (e & 0xFFFF)


def syscalls(group, seen):
    """The system calls of a group, its nested groups expanded."""
    out = subprocess.run(["systemd-analyze", "syscall-filter", group], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines()[1:]:
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        if item.startswith("@"):
            if item not in seen:
                seen.add(item)
                names |= syscalls(item, seen)
        else:
            names.add(item)
    return names


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    names = syscalls("@system-service", {"@system-service"})
    libc = ctypes.CDLL(None, use_errno=True)
    try:
        seccomp = ctypes.CDLL("libseccomp.so.2")
    except OSError:
        print("sandboxed: libseccomp not found", file=sys.stderr)
        sys.exit(77)
    seccomp.seccomp_init.restype = ctypes.c_void_p
    seccomp.seccomp_init.argtypes = [ctypes.c_uint32]
    seccomp.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    seccomp.seccomp_rule_add.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                         ctypes.c_uint]
    seccomp.seccomp_load.argtypes = [ctypes.c_void_p]
    ctx = seccomp.seccomp_init(scmp_act_errno(errno.EPERM))
    if not ctx:
        sys.exit(77)
    for name in sorted(names):
        nr = seccomp.seccomp_syscall_resolve_name(name.encode())
        if nr >= 0:  # not on this architecture otherwise
            seccomp.seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0)
    if libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
        print("sandboxed: PR_SET_MDWE: " + os.strerror(ctypes.get_errno()), file=sys.stderr)
        sys.exit(77)
    if seccomp.seccomp_load(ctx) != 0:
        print("sandboxed: seccomp_load failed", file=sys.stderr)
        sys.exit(77)
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
