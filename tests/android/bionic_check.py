#!/usr/bin/env python3
"""bionic_check.py TREE: compiles what Android.bp builds for the device as
Soong would, for aarch64-linux-android29, 30 and 34, against bionic's
headers, with warnings as errors; and each public header alone, from C and
from C++. Compile only: without bionic's libraries nothing links.

The headers, in this order: the sysroot of the NDK in ANDROID_NDK_HOME (with
the NDK's clang and libc++); TREE/../shared/bionic-sysroot (bionic's headers,
the kernel's and liblog's) with Debian's clang 14 and libc++ 14
(libc++-14-dev). Without either the check says why it is skipped and
passes.

The flags are Soong's for a device module (build/soong cc/config/global.go,
android-15: the common, device and C++ lists before the module's own
"-Wall -Werror" and cflags, the no-override list after them), less those
that only place code or debug data, and less the three that android-15
marks as disabled for the time being and android-14 does not have:
-Wno-error=format (b/315250603), -Wno-unused-variable (b/315246135) and
-Wno-missing-field-initializers (b/323050926); a release of either kind
builds the module then. A flag of a newer clang than the one at hand is
dropped by -Wno-unknown-warning-option."""

import collections
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys

API_LEVELS = (29, 30, 34)

SOONG_COMMON = [
    "-O2", "-Wall", "-Wextra", "-Winit-self", "-Wpointer-arith", "-Wunguarded-availability",
    "-Werror=date-time", "-Werror=int-conversion", "-Werror=pragma-pack",
    "-Werror=pragma-pack-suspicious-include", "-Werror=sizeof-array-div", "-Werror=string-plus-int",
    "-Werror=unreachable-code-loop-increment", "-Wno-error=deprecated-declarations",
    "-Wno-c99-designator", "-Wno-gnu-folding-constant", "-Wno-inconsistent-missing-override",
    "-Wno-error=reorder-init-list", "-Wno-reorder-init-list", "-Wno-sign-compare", "-Wno-unused",
    "-DANDROID", "-DNDEBUG", "-UDEBUG", "-D__compiler_offsetof=__builtin_offsetof",
    "-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__", "-ffp-contract=off", "-fno-exceptions",
    "-fno-strict-aliasing",
]
SOONG_DEVICE = [
    "-fno-short-enums", "-funwind-tables", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2",
    "-Wstrict-aliasing=2", "-Werror=return-type", "-Werror=non-virtual-dtor", "-Werror=address",
    "-Werror=sequence-point", "-Werror=format-security",
]
SOONG_CPP = [
    "-Wimplicit-fallthrough", "-D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS", "-Wno-gnu-include-next",
    "-fvisibility-inlines-hidden",
]
SOONG_NO_OVERRIDE = [
    "-Werror=bool-operation", "-Werror=format-insufficient-args", "-Werror=implicit-int-float-conversion",
    "-Werror=int-in-bool-context", "-Werror=int-to-pointer-cast", "-Werror=pointer-to-int-cast",
    "-Werror=xor-used-as-pow", "-Wno-void-pointer-to-enum-cast", "-Wno-void-pointer-to-int-cast",
    "-Wno-pointer-to-int-cast", "-Werror=fortify-source", "-Wno-packed-non-pod", "-Werror=address-of-temporary",
    "-Werror=null-dereference", "-Werror=return-type", "-Wno-tautological-constant-compare",
    "-Wno-tautological-type-limit-compare", "-Wno-implicit-int-float-conversion",
    "-Wno-tautological-overlap-compare", "-Wno-deprecated-copy", "-Wno-range-loop-construct",
    "-Wno-zero-as-null-pointer-constant", "-Wno-deprecated-anon-enum-enum-conversion",
    "-Wno-deprecated-enum-enum-conversion", "-Wno-pessimizing-move", "-Wno-non-c-typedef-for-linkage",
    "-Wno-align-mismatch", "-Wno-error=unused-but-set-variable", "-Wno-error=unused-but-set-parameter",
    "-Wno-error=deprecated-builtins", "-Wno-error=deprecated",
    "-Wno-error=single-bit-bitfield-constant-conversion", "-Wno-error=enum-constexpr-conversion",
    "-Wno-error=invalid-offsetof", "-Wno-error=thread-safety-reference-return",
    "-Wno-deprecated-dynamic-exception-spec", "-Wno-vla-cxx-extension",
]
# Soong's defaults where a module names no standard.
DEFAULT_C_STD = "gnu17"
DEFAULT_CPP_STD = "gnu++20"

# The module types that build for the device, and the properties read.
DEVICE_TYPES = {"cc_library", "cc_library_shared", "cc_library_static", "cc_binary", "cc_object"}
LIST_PROPERTIES = ("srcs", "cflags", "cppflags", "conlyflags", "local_include_dirs", "export_include_dirs",
                   "shared_libs", "static_libs", "whole_static_libs", "header_libs", "defaults")


# --- Android.bp, as far as this check needs it --------------------------------

TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*|-?[0-9]+|[{}\[\]:,=+()]',
                   re.S)


def tokens(text):
    at = 0
    out = []
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m:
            sys.exit("bionic_check: Android.bp: cannot read at offset %d: %r" % (at, text[at:at + 20]))
        t = m.group(0)
        at = m.end()
        if not (t.isspace() or t.startswith("//") or t.startswith("/*")):
            out.append(t)
    return out


class Reader:
    """Android.bp's modules and variables: Blueprint's strings, booleans,
    integers, lists, maps, variables and "+", which is all this tree's file
    uses."""

    def __init__(self, text):
        self.tokens = tokens(text)
        self.at = 0
        self.variables = {}

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self, want=None):
        t = self.peek()
        if t is None or (want is not None and t != want):
            sys.exit("bionic_check: Android.bp: expected %r, found %r" % (want, t))
        self.at += 1
        return t

    def value(self):
        v = self.single()
        while self.peek() == "+":
            self.take()
            v = v + self.single()
        return v

    def single(self):
        t = self.take()
        if t.startswith('"'):
            return bytes(t[1:-1], "utf-8").decode("unicode_escape")
        if t == "[":
            items = []
            while self.peek() != "]":
                items.append(self.value())
                if self.peek() == ",":
                    self.take()
            self.take("]")
            return items
        if t == "{":
            return self.properties("}")
        if t in ("true", "false"):
            return t == "true"
        if re.fullmatch(r"-?[0-9]+", t):
            return int(t)
        return self.variables[t]

    def properties(self, end):
        props = {}
        while self.peek() != end:
            name = self.take()
            self.take(":")
            props[name] = self.value()
            if self.peek() == ",":
                self.take()
        self.take(end)
        return props

    def modules(self):
        found = []
        while self.peek() is not None:
            name = self.take()
            if self.peek() == "=":
                self.take()
                self.variables[name] = self.value()
            else:
                self.take("{")
                found.append((name, self.properties("}")))
        return found


def merged(props, into):
    """Adds props' lists to into's and their other values where into has none,
    taking the device's arm64 and android branches as Soong does."""
    for key in LIST_PROPERTIES:
        into.setdefault(key, [])
    for key, value in props.items():
        if key in LIST_PROPERTIES:
            into[key] = into[key] + list(value)
        elif key not in ("target", "arch"):
            into.setdefault(key, value)
    for branch, name in (("target", "android"), ("target", "bionic"), ("arch", "arm64")):
        sub = props.get(branch, {}).get(name)
        if sub:
            merged(sub, into)
    return into


def device_modules(tree):
    """(name, properties with their defaults', include folders) of each module
    that Android.bp builds for the device."""
    with open(os.path.join(tree, "Android.bp"), encoding="utf-8") as f:
        modules = Reader(f.read()).modules()
    by_name = {props.get("name"): (kind, props) for kind, props in modules}

    def resolved(props):
        # Defaults first, then the module: its lists come after theirs and
        # its values win.
        out = {}
        for layer in [resolved(by_name[name][1]) for name in props.get("defaults", [])] + [merged(props, {})]:
            for key, value in layer.items():
                out[key] = out.get(key, []) + value if key in LIST_PROPERTIES else value
        return out

    all_resolved = {name: resolved(props) for name, (kind, props) in by_name.items()}
    found = []
    for name, (kind, _) in by_name.items():
        props = all_resolved[name]
        if kind not in DEVICE_TYPES or props.get("device_supported") is False:
            continue
        includes = list(props["local_include_dirs"]) + list(props["export_include_dirs"])
        for dep in props["shared_libs"] + props["static_libs"] + props["whole_static_libs"] + props["header_libs"]:
            if dep in all_resolved:
                includes += all_resolved[dep]["export_include_dirs"]
        found.append((name, props, includes))
    return found


# --- the compiles -----------------------------------------------------------

# One compile: a source file (path) or a program's text (text), with the
# properties and include folders of the module it belongs to.
Job = collections.namedtuple("Job", "label props includes cxx path text")


def toolchain(tree):
    """(compiler, sysroot flags, libc++ flags, where the headers are from) and
    None, or None and why there are no headers."""
    why = []
    ndk = os.environ.get("ANDROID_NDK_HOME")
    if ndk:
        prebuilt = os.path.join(ndk, "toolchains", "llvm", "prebuilt", "linux-x86_64")
        clang = os.path.join(prebuilt, "bin", "clang")
        sysroot = os.path.join(prebuilt, "sysroot")
        if os.access(clang, os.X_OK) and os.path.isdir(sysroot):
            return (clang, ["--sysroot=" + sysroot], [], "the NDK in " + ndk), None
        why.append("ANDROID_NDK_HOME=%s has no clang and sysroot in %s" % (ndk, prebuilt))
    else:
        why.append("ANDROID_NDK_HOME is not set")
    sysroot = os.path.normpath(os.path.join(tree, "..", "shared", "bionic-sysroot"))
    clang = shutil.which("clang-14") or "/usr/lib/llvm-14/bin/clang"
    libcxx = "/usr/lib/llvm-14/include/c++/v1"
    if not os.path.isdir(os.path.join(sysroot, "usr", "include")):
        why.append("there is no %s" % sysroot)
    elif not os.access(clang, os.X_OK) or not os.path.isdir(libcxx):
        why.append("%s needs clang 14 and libc++ 14's headers (clang, libc++-14-dev)" % sysroot)
    else:
        if ndk:
            print("note: %s; bionic's headers from %s instead" % (why[0], sysroot))
        return (clang, ["--sysroot=" + sysroot], ["-nostdinc++", "-isystem", libcxx], sysroot), None
    return None, "; ".join(why)


def module_flags(props, includes, tree, cxx):
    flags = SOONG_COMMON + SOONG_DEVICE + (SOONG_CPP if cxx else [])
    if cxx:
        flags.append("-std=" + props.get("cpp_std", DEFAULT_CPP_STD))
        if not props.get("rtti", False):
            flags.append("-fno-rtti")
    else:
        flags.append("-std=" + props.get("c_std", DEFAULT_C_STD))
    if props.get("vendor") or props.get("vendor_available"):
        flags += ["-D__ANDROID_VNDK__", "-D__ANDROID_VENDOR__"]
    flags += ["-I" + os.path.join(tree, d) for d in includes]
    flags += ["-Wall", "-Werror"] + props["cflags"] + (props["cppflags"] if cxx else props["conlyflags"])
    return flags + SOONG_NO_OVERRIDE


def header_jobs(tree):
    """Each public header alone and all of them together, as a C and as a C++
    program includes them, plain and with the inline interface, at Soong's
    default standards."""
    names = ["cmdlink/" + os.path.basename(h) for h in sorted(glob.glob(os.path.join(tree, "include", "cmdlink", "*.h")))]
    jobs = []
    for group in [[name] for name in names] + [names]:
        for cxx in (False, True):
            for define in ([], ["-DCMDLINK_INLINE_CHECKED"]):
                props = merged({"cflags": define}, {})
                text = "".join('#include "%s"\n' % name for name in group)
                text += "int cmdlink_header_check(void) { return 0; }\n"
                label = "%s (%s%s)" % (group[0] if len(group) == 1 else "all public headers",
                                       "C++" if cxx else "C", ", inline" if define else "")
                jobs.append(Job(label, props, ["include"], cxx, None, text))
    return jobs


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bionic_check.py TREE")
    tree = os.path.abspath(sys.argv[1])
    found, why = toolchain(tree)
    if found is None:
        print("skipped (%s)" % why)
        return 0
    clang, sysroot_flags, libcxx_flags, origin = found
    jobs = []
    seen = set()
    for name, props, includes in device_modules(tree):
        for src in props["srcs"]:
            if src.startswith(":"):
                continue  # a generated source
            cxx = not src.endswith(".c")
            # A source that two modules compile alike (the shared and the
            # static library) is compiled once.
            key = (src, tuple(module_flags(props, includes, tree, cxx)))
            if key in seen:
                continue
            seen.add(key)
            jobs.append(Job("%s: %s" % (name, src), props, includes, cxx, os.path.join(tree, src), None))
    jobs += header_jobs(tree)

    def compile_one(job, api):
        command = [clang, "--target=aarch64-linux-android%d" % api, "-Wno-unknown-warning-option"]
        command += sysroot_flags + (libcxx_flags if job.cxx else [])
        command += module_flags(job.props, job.includes, tree, job.cxx)
        command += ["-x", "c++" if job.cxx else "c", "-c", "-o", os.devnull, job.path or "-"]
        run = subprocess.run(command, input=job.text, capture_output=True, text=True, cwd=tree)
        return api, job.label, run.returncode, run.stderr, command

    failed = 0
    jobs_count = int(os.environ.get("JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs_count) as pool:
        runs = [pool.submit(compile_one, job, api) for api in API_LEVELS for job in jobs]
        for run in runs:
            api, label, code, stderr, command = run.result()
            if code != 0 or stderr.strip():
                failed += 1
                print("android-%d, %s:\n%s\n  (%s)" % (api, label, stderr.rstrip(), " ".join(command)))
    sources = sum(1 for job in jobs if job.path)
    if failed:
        print("%d of %d compiles failed or warned" % (failed, len(runs)))
        return 1
    print("%d sources and %d header programs compiled warning-free for android-%s, "
          "headers from %s" % (sources, len(jobs) - sources, ", ".join(str(a) for a in API_LEVELS), origin))
    return 0


if __name__ == "__main__":
    sys.exit(main())
