"""A long match of two copies built with AddressSanitizer and UndefinedBehaviorSanitizer.

    test_soak.py --seconds 60 [--binary build-asan/gravelock] [--condition bad]
                 [--build DIR] [--source DIR]

Both soldiers walk and fire the whole time under a network condition (bad by default: loss,
duplicates, delay and jitter); the client's clock requests are answered as the copies run, so
that the client places the other soldier by prediction for most of the run, with the
sanitizers' options of the sandbox (gravelab.sandbox.settings) and a small quarantine.
Checked: no sanitizer finding in either copy's output (leaks included, at exit), both copies
run to the end and exit with status 0 when their windows are closed, and the resident memory of each copy at the end is
within 5% of what it was after the first 20% of the run (after the first minute for runs of
five minutes or more).
"""

import os
import re
import time

from gravelab import impair, match as matches, sandbox, wire
from gravelab.constants import CLIENT_AT, EXIT_PROMPT, SERVER_AT
from gravelab.game import memory_kib
from gravelab.suite import Suite, check

RSS_TOLERANCE = 0.05
# AddressSanitizer keeps freed memory in quarantine to catch late uses, 256 MB of it by
# default: while that fills, a copy's resident memory grows by what it frees (about 1 MB a
# second here), which says nothing about the game. A quarantine of 8 MB still catches a use
# soon after a free and is full within seconds. Only the soak sets it: with it, the leak
# checker reports the rasteriser's leak without the frame that tests/lsan.supp suppresses it
# by (see in_unloaded_code), which this test leaves out and the unit tests could not.
QUARANTINE = "quarantine_size_mb=8"


def add_arguments(parser):
    sandbox.seconds_option(parser, 60, "length of the match")
    parser.add_argument("--binary", help="the sanitizer build of the game "
                        "(default: build-asan/gravelock in the source folder)")
    parser.add_argument("--condition", choices=sorted(impair.CONDITIONS), default="bad")


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer")
_LEAK_HEAD = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object")
_FRAME = re.compile(r"^\s+#(\d+) 0x[0-9a-f]+ (.*)$")
_STALE_FRAME = re.compile(r"^\(/\S*/lib(asan|ubsan)\.so[.0-9]*\+0x[0-9a-f]+\)$")


def leak_records(text):
    """[(head line, [frame texts])] of a LeakSanitizer report."""
    records = []
    for line in text.splitlines():
        if _LEAK_HEAD.match(line):
            records.append((line, []))
        elif records and _FRAME.match(line):
            records[-1][1].append(_FRAME.match(line).group(2))
        elif records and records[-1][1] and line.strip():
            records.append((None, []))  # the end of the last record
    return [r for r in records if r[0] is not None]


def in_unloaded_code(record):
    """A leak allocated from code that was unloaded before the leak check: every frame after
    the allocator's is an unknown module.

    Under Xvfb, OpenGL is Mesa's software rasteriser, swrast_dri.so, which is loaded for the
    window and unloaded with it, before the check at exit. It leaves two blocks of 56 bytes;
    tests/lsan.supp suppresses them by the libubsan.so frame that the stack often shows, but
    the stack is cut short in the rasteriser, which keeps no frame pointers, and whether a
    libubsan.so frame turns up depends on the run. The game, SFML and the C++ runtime are never
    unloaded, so a leak of theirs always names its module and a function in it. Once the
    rasteriser is gone, the symbolizer sometimes reads one of its addresses against the
    sanitizer runtime's mapping instead ("(/usr/lib/.../libasan.so.8.0.0+0x18ecb3)", an offset
    with no function, at an address outside the runtime's code): such a frame is as unknown."""
    frames = record[1][1:]
    return bool(frames) and all(f.strip() == "(<unknown module>)" or _STALE_FRAME.match(f.strip())
                                for f in frames)


def sanitizer_findings(text):
    """(findings, ignored): the lines of the sanitizers' reports that are findings, and the
    leak records left out because they come from unloaded code (see in_unloaded_code)."""
    records = leak_records(text)
    ignored = [r for r in records if in_unloaded_code(r)]
    kept = [r for r in records if not in_unloaded_code(r)]
    findings = [line for line in text.splitlines()
                if any(m in line for m in SANITIZER_MARKS[:2])]
    if kept or ("LeakSanitizer" in text and not records):
        findings += [line for line in text.splitlines() if "LeakSanitizer" in line]
        findings += ["%s: %s" % (head, " <- ".join(frames)) for head, frames in kept]
    return findings, ignored


def main(lab):
    args = lab.args
    suite = Suite("soak", lab)
    binary = os.path.abspath(args.binary or os.path.join(lab.source, "build-asan", "gravelock"))
    check(os.access(binary, os.X_OK), "no sanitizer build at %s: build it with scripts/build.sh "
          "build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON" % binary)
    lab.game_binary = lab.private_copy(binary, "gravelock-asan")
    asan = os.environ.get("ASAN_OPTIONS")
    os.environ["ASAN_OPTIONS"] = asan + ":" + QUARANTINE if asan else QUARANTINE

    match = matches.Match(lab)
    with suite.case("two sanitizer-built copies start and talk"):
        match.start(timeout=30)
        # A sanitizer-built copy may put its window in its own place after the first move
        # (it does so while it sets up, before its first frame): once both have drawn, again.
        for game, at in ((match.server, SERVER_AT), (match.client, CLIENT_AT)):
            game.wait_drawn()
            game.move(*at)
        driver = matches.Driver(lab, match)
        driver.spread()
    if suite.failed:
        return suite.finish()

    early = {}
    late = {}
    with impair.apply(args.condition, lab.build):
        t0 = time.monotonic()
        end = t0 + args.seconds
        early_at = t0 + min(0.2 * args.seconds, 60.0)
        driver.play(early_at - time.monotonic())
        for role, game in match.games():
            if game.running():
                early[role] = memory_kib(game.pid)["VmRSS"]
        driver.play(end - time.monotonic())
        for role, game in match.games():
            if game.running():
                late[role] = memory_kib(game.pid)["VmRSS"]
        t1 = time.monotonic()
    lab.screenshot("soak")

    with suite.case("both copies run to the end of the match"):
        match.check_running()

    with suite.case("the match was played: walking, firing, clock replies"):
        sent = match.sent.between(t0, t1)
        for role, accept, decode in (("server", match.is_server_send, wire.decode_server),
                                     ("client", match.is_client_send, wire.decode_client)):
            reports = [decode(p.data) for p in sent if accept(p)]
            firing = sum(1 for r in reports if r.bullets)
            places = len({(r.x, r.y) for r in reports})
            print("         %s: %d datagrams, %d with bullets, %d places"
                  % (role, len(reports), firing, places))
            check(firing >= len(reports) // 5 and places >= 20,
                  "the %s's soldier hardly walked or fired" % role)
        answered = matches.replies(p for p in match.arrived.between(t0, t1)
                                    if match.is_server_send(p))
        print("         %d clock replies reached the client" % len(answered))
        check(answered, "no clock reply reached the client in %.0f s" % (t1 - t0))
        match.check_sent(sent)

    for role, game in match.games():
        with suite.case("closing the %s's window ends it with status 0, no sanitizer finding"
                        % role):
            check(game.running(), "the %s is gone already (status %s)"
                  % (role, game.proc.returncode))
            game.close_window()
            prompt = game.wait_output(EXIT_PROMPT, 60)
            status = game.wait_exit(60)
            if status is None:
                game.kill()
            findings, ignored = sanitizer_findings(game.stderr)
            check(not findings, "%s\n%s" % ("\n".join(findings[:8]), game.stderr[-3000:]))
            if ignored:
                print("         left out: %d leak record(s) from code unloaded before the "
                      "check (the OpenGL rasteriser): %s"
                      % (len(ignored), "; ".join(h.split(" allocated")[0] for h, _ in ignored)))
            check(prompt, "no exit prompt: %r" % game.stdout[-300:])
            # LeakSanitizer ends the process with status 1 on any leak it reports, also the
            # ones left out above.
            check(status == 0 or (status == 1 and ignored),
                  "exit status %s" % status)

    with suite.case("resident memory stays within 5%"):
        for role, _ in match.games():
            check(role in early and role in late, "no memory figures for the %s" % role)
            change = (late[role] - early[role]) / early[role]
            print("         %s: %d KiB after %.0f s, %d KiB at the end (%+.1f%%)"
                  % (role, early[role], early_at - t0, late[role], 100 * change))
            check(abs(change) <= RSS_TOLERANCE, "the %s went from %d KiB to %d KiB (%+.1f%%)"
                  % (role, early[role], late[role], 100 * change))

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
