#!/usr/bin/env python3
"""Compiles C++ files one by one with -fsyntax-only and the flags the build
gives them, and fails on a file that does not compile on its own.

The continuous build compiles each test program's sources in batches, one
unit a batch, so a file that uses a name without including its header still
builds there as long as a neighbour in its batch includes it; a plain build
then stops on it. This check finds such a file before the build.

Usage: scripts/alone-check.py BUILD_DIR [--all] [--jobs N] [--base COMMIT] [FILE ...]

BUILD_DIR is a configured build (its compile_commands.json). The files are
the FILEs named, or with --all every C++ file of the project, or else those
changed since scripts/format-base (scripts/changed-files.sh) but for the
sources the build compiles one by one anyway. A source gets its own compile
command, or that of the batch that includes it; a header is included alone
by a one-line source, with the flags of a source that includes it (its own
.cpp first). The checks run through ninja in BUILD_DIR/alone/, so a file is
not compiled again until it or a header it includes changes.

Each file is compiled with clang++ as well (the same flags, but for warning
switches clang does not know), the sources the build compiles one by one
too: the build uses one compiler, and the other may refuse or warn about
what it takes.

Exit status: 0 all compile, 1 one does not, 2 the changed files cannot be told.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Arguments of a compile command that name the output, the input or the
# dependency file: the check sets its own.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def project_files(args):
    if args.files:
        return [os.path.abspath(f) for f in args.files]
    if args.all:
        out = subprocess.run(["git", "ls-files", "-z", "--", "*.cpp", "*.h"], cwd=ROOT,
                             check=True, stdout=subprocess.PIPE).stdout
    else:
        command = ["bash", os.path.join(ROOT, "scripts", "changed-files.sh")]
        if args.base:
            command.append(args.base)
        result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE)
        if result.returncode != 0:
            sys.exit(2 if result.returncode == 2 else 1)
        out = result.stdout
    return [os.path.join(ROOT, f) for f in out.decode().split("\0") if f]


def compile_commands(build):
    """The command of every source the build compiles, by the source's path
    (a source compiled in a batch gets the batch's command), and the sources
    it compiles one by one."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    commands, alone, batched = {}, set(), set()
    for entry in entries:
        if "arguments" in entry:
            arguments = entry["arguments"]
        else:
            arguments = shlex.split(entry["command"])
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        flags = []
        skip = False
        for argument in arguments:
            if skip:
                skip = False
            elif argument in DROP_WITH_VALUE:
                skip = True
            elif argument in DROP or os.path.realpath(
                    os.path.join(entry["directory"], argument)) == source:
                continue
            else:
                flags.append(argument)
        command = (entry["directory"], flags)
        commands[source] = command
        alone.add(source)
        if "/Unity/unity_" in source:
            with open(source) as batch:
                for included in INCLUDE.findall(batch.read()):
                    batched.add(os.path.realpath(included))
                    commands.setdefault(os.path.realpath(included), command)
    return commands, alone - batched


def includers(sources):
    """For each header name, the sources that include it by that name."""
    found = {}
    for source in sources:
        try:
            with open(source, encoding="latin-1") as f:
                text = f.read()
        except OSError:
            continue
        for name in INCLUDE.findall(text):
            found.setdefault(os.path.basename(name), []).append(source)
    return found


def command_for_header(header, commands, by_name):
    folder = os.path.dirname(header)
    own = os.path.splitext(header)[0] + ".cpp"
    if own in commands:
        return commands[own]
    users = [s for s in by_name.get(os.path.basename(header), []) if s in commands]
    # A user in the header's folder first: it has the folder's include paths.
    users.sort(key=lambda s: (os.path.dirname(s) != folder, s))
    if users:
        return commands[users[0]]
    in_folder = sorted(s for s in commands if os.path.dirname(s) == folder)
    return commands[in_folder[0]] if in_folder else None


def command_for_source(source, commands):
    """A source the build does not list (new since the build was configured)
    gets the flags of a source beside it, a test's those of a test."""
    if source in commands:
        return commands[source]
    folder = os.path.dirname(source)
    test = source.endswith("_test.cpp")
    beside = sorted((s.endswith("_test.cpp") != test, s) for s in commands
                    if os.path.dirname(s) == folder)
    return commands[beside[0][1]] if beside else None


def with_clang(flags, clang):
    """The flags with clang++ for the build's compiler, or None when that is
    clang already. Warning switches of the other compiler are left to clang
    to ignore, as GCC ignores clang's."""
    if "clang" in os.path.basename(os.path.realpath(shutil.which(flags[0]) or flags[0])):
        return None
    return [clang] + flags[1:] + ["-Wno-unknown-warning-option"]


def escape(text):
    return text.replace("$", "$$").replace(" ", "$ ").replace(":", "$:").replace("\n", "$\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--all", action="store_true", help="every C++ file, not only the changed ones")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--base", help="the commit to compare with (scripts/format-base)")
    parser.add_argument("files", nargs="*", help="the files to check")
    args = parser.parse_intermixed_args()
    build = os.path.realpath(args.build)
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"alone-check: {build} is not configured (no compile_commands.json)", file=sys.stderr)
        return 1

    clang = shutil.which("clang++")
    if clang is None:
        print("alone-check: no clang++ (scripts/deps.sh installs it)", file=sys.stderr)
        return 1
    files = project_files(args)
    commands, built_alone = compile_commands(build)
    # The build compiles these one by one anyway, right after the check, but
    # with its own compiler only.
    skip_build_compiler = set() if args.files or args.all else built_alone
    by_name = includers(s for s in commands if s.startswith(ROOT + os.sep))
    work = os.path.join(build, "alone")
    os.makedirs(work, exist_ok=True)
    lines = [
        "ninja_required_version = 1.10",
        "rule source",
        "  command = rm -f $out && cd $dir && $flags -fsyntax-only -MMD -MF $out.d -MT $out $in && touch $out",
        "  depfile = $out.d",
        "  deps = gcc",
        "  description = $in",
        "rule header",
        "  command = rm -f $out && cd $dir && printf '#include \"%s\"\\n' $in | $flags -x c++ -fsyntax-only"
        " -MMD -MF $out.d -MT $out - && touch $out",
        "  depfile = $out.d",
        "  deps = gcc",
        "  description = $in",
    ]
    stamps = {}
    skipped = []
    for path in files:
        real = os.path.realpath(path)
        relative = os.path.relpath(real, ROOT)
        if real.endswith(".h"):
            command, rule = command_for_header(real, commands, by_name), "header"
        else:
            command, rule = command_for_source(real, commands), "source"
        if command is None:
            skipped.append(relative)
            continue
        directory, flags = command
        checks = [(".ok", relative, None if real in skip_build_compiler else flags),
                  (".clang.ok", relative + " (clang++)", with_clang(flags, clang))]
        for suffix, shown, used in checks:
            if used is None:
                continue
            stamp = os.path.join(work, relative + suffix)
            stamps[stamp] = shown
            lines += [
                f"build {escape(stamp)}: {rule} {escape(real)}",
                f"  dir = {shlex.quote(directory).replace('$', '$$')}",
                "  flags = " + " ".join(shlex.quote(f) for f in used).replace("$", "$$"),
            ]
    with open(os.path.join(work, "build.ninja"), "w") as f:
        f.write("\n".join(lines) + "\n")
    for relative in skipped:
        print(f"alone-check: no flags for {relative} in this build: not checked")
    if not stamps:
        print("alone-check: no C++ file to check")
        return 0
    # A check removes its stamp first and makes it again only when the file compiles.
    result = subprocess.run(["ninja", "-C", work, "-k", "0", "-j", str(args.jobs), "--quiet"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    failed = sorted(r for s, r in stamps.items() if not os.path.exists(s))
    if result.returncode != 0 or failed:
        # The compiler's messages without the command lines ninja shows after "FAILED:".
        shown, lines = [], result.stdout.decode(errors="replace").splitlines()
        for i, line in enumerate(lines):
            if not (i > 0 and lines[i - 1].startswith("FAILED: ")):
                shown.append(line)
        print("\n".join(shown), file=sys.stderr)
        print(f"alone-check: {len(failed)} of {len(stamps)} checks fail: files that do not compile on"
              " their own (include what each uses; write what both compilers take):", file=sys.stderr)
        for relative in failed:
            print(f"  {relative}", file=sys.stderr)
        return 1
    print(f"alone-check: {len(stamps)} checks pass: the files compile on their own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
