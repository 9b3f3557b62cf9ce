#!/usr/bin/env python3
"""Runs join batch files under a real command interpreter: Wine's cmd.

usage: run-under-wine.py MAKE_JOIN_SET

For every name of the table below, make-join-set cuts a file into three
pieces and writes its join batch file; the source is removed and a wrapper
batch in another folder starts the join batch with `call "NAME.bat"`, from the
pieces' folder. This runs twice:

  - with a Japanese locale, where Wine's ANSI code page is 932: the file must
    come back byte for byte, the completion line must name it, and nothing
    else may appear in the folder;
  - with a Western locale (C.UTF-8, code page 1252/437): names of ASCII
    characters must still be rebuilt; Japanese names are read as other
    characters, so the pieces are not found, and the batch must stop there
    without running anything else or creating any file.

No command may go unrecognised (a name read as a command) in either run.
Fails, never skips, when wine or localedef is missing.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

REBUILD = "rebuild"  # must be rebuilt under code page 932
NO_BATCH = "no batch"  # BuildJoinBatch refuses the name
NOT_ON_WINDOWS = "not on windows"  # a character no Windows file name holds

# (base, ext, what must happen). The commands inside some names would create
# a folder if any part of the name were ever run as a command.
ROWS = [
    ("DATA", "LZH", REBUILD),
    ("README", "", REBUILD),
    ("my report 2", "doc", REBUILD),
    ("a&md amp", "txt", REBUILD),
    ("a^b^^c", "txt", REBUILD),
    ("a(1)", "txt", REBUILD),
    ("x)&md paren(", "txt", REBUILD),
    ("a,b", "txt", REBUILD),
    ("a;b", "txt", REBUILD),
    ("a=b", "txt", REBUILD),
    ("100%", "txt", REBUILD),
    (";lead", "txt", REBUILD),
    ("%PATH%%~F%%%1", "txt", REBUILD),
    ("hi!there!", "txt", REBUILD),
    ("c++", "txt", REBUILD),
    ("v2", "c+", REBUILD),
    ("~#$@'{x}[y]`", "z", REBUILD),
    ("表ポタ", "txt", REBUILD),  # trail bytes 5C (\), 7C (|), 5E (^)
    ("報告書", "", REBUILD),
    ("ｶﾀｶﾅ ﾃｽﾄ", "txt", REBUILD),  # half-width kana
    ("ポ&md kana (1)", "txt", REBUILD),
    ("a|md pipe", "txt", NOT_ON_WINDOWS),
    ("a<b", "txt", NOT_ON_WINDOWS),
    ("a>md gt", "txt", NOT_ON_WINDOWS),
    ("a*b", "txt", NOT_ON_WINDOWS),
    ("a?b", "", NOT_ON_WINDOWS),
    ('say"hi"', "txt", NO_BATCH),
    ("price¥100", "txt", NO_BATCH),
]

UNRECOGNISED = ["Can't recognize", "認識できません"]
DONE = "ファイルを結合しました。（{}）"
MISSING = "エラー！  分割後ファイルが足りません。"

failures = []


def Fail(row, text):
    failures.append(f"{row}: {text}")
    print(f"FAIL {row}: {text}", flush=True)


def WinePath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def Listing(folder):
    return sorted(os.listdir(folder))


def Run(wineEnv, folder, wrapper):
    # Output goes to files, not pipes: a Wine service started on the way
    # would inherit a pipe and keep it open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", "cmd", "/c", WinePath(wrapper)], cwd=folder, env=wineEnv,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=120)
        out.seek(0)
        err.seek(0)
        return (out.read().decode("cp932", "replace"), err.read().decode("cp932", "replace"),
                done.returncode)


def RunOnce(wineEnv, folder, wrapper, label):
    """Every wrapper prints something, if only cmd's complaint. On a loaded
    machine Wine has been seen to start cmd and print nothing at all; such a
    run says nothing of the batch file and is made once more."""
    out, err, code = Run(wineEnv, folder, wrapper)
    if not out and not err:
        print(f"note {label}: Wine printed nothing (exit {code}); running it again", flush=True)
        out, err, code = Run(wineEnv, folder, wrapper)
    return out, err, code


def Main():
    if len(sys.argv) != 2:
        sys.exit("usage: run-under-wine.py MAKE_JOIN_SET")
    makeJoinSet = os.path.abspath(sys.argv[1])
    for tool in ["wine", "wineboot", "wineserver", "localedef"]:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run tools/deps.sh (packages wine, wine64, locales)")

    work = tempfile.mkdtemp(prefix="kestrane-wine-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")
    env.pop("LANG", None)
    env.pop("LANGUAGE", None)
    locales = os.path.join(work, "locales")
    os.makedirs(locales)
    subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                    os.path.join(locales, "ja_JP.UTF-8")], check=True)
    japanese = dict(env, LOCPATH=locales, LC_ALL="ja_JP.UTF-8")
    western = dict(env, LC_ALL="C.UTF-8")
    # One prefix for every row. The server stays up between runs (and quits
    # by itself 30 s after the last one, should this script be killed); the
    # services the prefix starts keep no pipe of ours.
    os.makedirs(env["WINEPREFIX"])
    subprocess.run(["wineserver", "-p30"], env=env, check=True)
    try:
        subprocess.run(["wineboot", "-i"], env=japanese, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        Check(makeJoinSet, work, japanese, western)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    if failures:
        print(f"\n{len(failures)} failure(s); files kept in {work}")
        sys.exit(1)
    shutil.rmtree(work)
    print("\nall rows passed")


def Check(makeJoinSet, work, japanese, western):
    wrappers = os.path.join(work, "wrappers")
    os.makedirs(wrappers)

    # The marker of an unrecognised command, seen for real in both locales.
    probe = os.path.join(wrappers, "probe.bat")
    with open(probe, "wb") as f:
        f.write(b"@echo off\r\nnosuchcommand-kestrane\r\n")
    for name, wineEnv in [("Japanese", japanese), ("Western", western)]:
        _, err, _ = RunOnce(wineEnv, work, probe, f"probe ({name})")
        if not any(marker in err for marker in UNRECOGNISED):
            Fail("probe", f"no known marker for an unrecognised command ({name}): {err!r}")

    rng = random.Random(12)
    for number, (base, ext, expect) in enumerate(ROWS):
        row = f"{base!r}.{ext!r}"
        target = f"{base}.{ext}" if ext else base
        folder = os.path.join(work, "rows", f"{number:02d}")
        os.makedirs(folder)
        # Binary content: CR, LF, Ctrl-Z and NUL must all survive "copy /b".
        source = bytes(rng.randrange(256) for _ in range(2000 + number)) + b"\r\n\x1a\x00"
        with open(os.path.join(folder, target), "wb") as f:
            f.write(source)

        made = subprocess.run([makeJoinSet, folder, base, ext, "3"], capture_output=True)
        if expect == NO_BATCH:
            if made.returncode != 3 or Listing(folder) != [target]:
                Fail(row, f"a batch file was made: {made.returncode} {Listing(folder)}")
            else:
                print(f"ok   {row}: no batch file", flush=True)
            continue
        if made.returncode != 0:
            Fail(row, f"make-join-set failed: {made.stderr.decode(errors='replace')}")
            continue
        os.remove(os.path.join(folder, target))
        pieces = Listing(folder)

        # The wrapper names the batch in quotes; CALL expands percent signs
        # once more, so each % is written four times.
        wrapper = os.path.join(wrappers, f"{number:02d}.bat")
        called = (base + ".bat").replace("%", "%%%%")
        if expect == NOT_ON_WINDOWS:
            # cmd cannot open a batch file of that name: run a copy from the
            # wrappers' folder, in the pieces' folder all the same.
            called = WinePath(os.path.join(wrappers, f"{number:02d}-join.bat"))
            shutil.copy(os.path.join(folder, base + ".bat"), called[2:].replace("\\", "/"))
        with open(wrapper, "wb") as f:
            f.write(b'@echo off\r\ncall "' + called.encode("cp932") + b'"\r\n')
        # Under the Western locale the wrapper cannot spell a Japanese name;
        # it finds the one batch file of the folder instead.
        westernWrapper = wrapper
        if not target.isascii():
            westernWrapper = os.path.join(wrappers, f"{number:02d}-any.bat")
            with open(westernWrapper, "wb") as f:
                f.write(b'@echo off\r\nfor %%B in (*.bat) do call "%%~nxB"\r\n')

        for locale, wineEnv, script in [("ja", japanese, wrapper), ("C", western, westernWrapper)]:
            label = f"{row} [{locale}]"
            out, err, code = RunOnce(wineEnv, folder, script, label)
            now = Listing(folder)
            if any(marker in out + err for marker in UNRECOGNISED):
                Fail(label, f"part of a name ran as a command: {err!r}")
                continue
            if "------ Kestrane " not in out:
                Fail(label, f"the join batch file did not run (exit {code}): {out!r} {err!r}")
                continue
            rebuilt = None
            if target in now:
                with open(os.path.join(folder, target), "rb") as f:
                    rebuilt = f.read()
                os.remove(os.path.join(folder, target))
            extra = sorted(set(now) - set(pieces) - {target})
            if extra or set(pieces) - set(now):
                Fail(label, f"folder changed: {now}")
                continue
            if rebuilt is not None and rebuilt != source:
                Fail(label, f"rebuilt with {len(rebuilt)} bytes, not the {len(source)} of the source")
                continue
            mustRebuild = expect == REBUILD and (locale == "ja" or target.isascii())
            if mustRebuild:
                if rebuilt is None:
                    Fail(label, f"not rebuilt; output {out!r} {err!r}")
                elif err or (DONE.format(target) if locale == "ja" else target) not in out:
                    # The Western code page garbles the Japanese around the name.
                    Fail(label, f"wrong report: {out!r} {err!r}")
                else:
                    print(f"ok   {label}: rebuilt, reported", flush=True)
            elif expect == REBUILD:
                # A Japanese name under a Western code page.
                if rebuilt is not None:
                    print(f"ok   {label}: rebuilt", flush=True)
                elif err:
                    Fail(label, f"errors: {err!r}")
                else:
                    print(f"ok   {label}: pieces not found, nothing created", flush=True)
            else:
                if rebuilt is not None:
                    Fail(label, "a file Windows cannot name was rebuilt")
                else:
                    said = "missing pieces" if MISSING in out else err.strip().splitlines()[:1]
                    print(f"ok   {label}: not rebuilt, nothing created ({said})", flush=True)


if __name__ == "__main__":
    Main()
