"""A long match of two copies built with AddressSanitizer and UndefinedBehaviorSanitizer.

    test_soak.py --seconds 60 [--binary build-asan/gravelock] [--condition bad]
                 [--build DIR] [--source DIR]

Both soldiers walk and fire the whole time under a network condition (bad by default: loss,
duplicates, delay and jitter), with the client's clock requests answered every 3 s so that the
client places the other soldier by prediction for most of the run. Checked: no sanitizer
finding in either copy's output (leaks included, at exit), both copies run to the end and exit
with status 0 when their windows are closed, and the resident memory of each copy at the end is
within 5% of what it was after the first 20% of the run (after the first minute for runs of
five minutes or more).
"""

import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gamelab  # noqa: E402
import impair  # noqa: E402
import matchlab  # noqa: E402
from gamelab import check  # noqa: E402

RSS_TOLERANCE = 0.05


def add_arguments(parser):
    matchlab.seconds_option(parser, 60, "length of the match")
    parser.add_argument("--binary", help="the sanitizer build of the game "
                        "(default: build-asan/gravelock in the source folder)")
    parser.add_argument("--condition", choices=sorted(impair.CONDITIONS), default="bad")


def sanitizer_environment(source):
    """Leak checks on, with the project's suppressions; UBSan stacks printed. AddressSanitizer
    keeps freed memory in quarantine to catch late uses, 256 MB of it by default: while that
    fills, a copy's resident memory grows by what it frees (about 1 MB a second here), which
    says nothing about the game. A quarantine of 8 MB still catches a use soon after a free
    and is full within seconds."""
    env = os.environ

    def add(name, *options):
        env[name] = ":".join([env.get(name, "")] * bool(env.get(name)) + list(options))
    add("LSAN_OPTIONS", "suppressions=" + os.path.join(source, "tests", "lsan.supp"))
    add("ASAN_OPTIONS", "detect_leaks=1", "quarantine_size_mb=8")
    add("UBSAN_OPTIONS", "print_stacktrace=1")


def main(lab, args):
    suite = gamelab.Suite("soak", lab)
    binary = os.path.abspath(args.binary or os.path.join(lab.source, "build-asan", "gravelock"))
    check(os.access(binary, os.X_OK), "no sanitizer build at %s: build it with scripts/build.sh "
          "build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON" % binary)
    # A private copy, as gamelab does for the plain build.
    lab.game_binary = os.path.join(os.path.dirname(lab.game_binary), "gravelock-asan")
    shutil.copy2(binary, lab.game_binary)
    sanitizer_environment(lab.source)

    match = matchlab.Match(lab)
    with suite.case("two sanitizer-built copies start and talk"):
        match.start(timeout=30)
        driver = matchlab.Driver(lab, match)
        driver.spread()
    if suite.failed:
        return suite.finish()

    early = {}
    late = {}
    clocks = matchlab.ClockExchanges(match, args.condition)
    with impair.apply(args.condition, lab.build):
        t0 = time.monotonic()
        end = t0 + args.seconds
        early_at = t0 + min(0.2 * args.seconds, 60.0)
        clocks.start(end)
        try:
            driver.play(early_at - time.monotonic())
            for role, game in match.games():
                if game.running():
                    early[role] = matchlab.vm_rss_kib(game.pid)
            driver.play(end - time.monotonic())
            for role, game in match.games():
                if game.running():
                    late[role] = matchlab.vm_rss_kib(game.pid)
        finally:
            clocks.stop()
        t1 = time.monotonic()
    lab.screenshot("soak")

    with suite.case("both copies run to the end of the match"):
        for role, game in match.games():
            check(game.running(), "the %s exited with status %s;\n%s"
                  % (role, game.proc.returncode, game.describe()))

    with suite.case("the match was played: walking, firing, clock replies"):
        sent = match.sent.between(t0, t1)
        for role, accept, decode in (("server", match.is_server_send, gamelab.decode_server),
                                     ("client", match.is_client_send, gamelab.decode_client)):
            reports = [decode(p.data) for p in sent if accept(p)]
            firing = sum(1 for r in reports if r.bullets)
            places = len({(r.x, r.y) for r in reports})
            print("         %s: %d datagrams, %d with bullets, %d places"
                  % (role, len(reports), firing, places))
            check(firing >= len(reports) // 5 and places >= 20,
                  "the %s's soldier hardly walked or fired" % role)
        answered = matchlab.replies(p for p in match.arrived.between(t0, t1)
                                    if match.is_server_send(p))
        print("         %d clock replies reached the client" % len(answered))
        check(answered, "no clock reply reached the client in %.0f s" % (t1 - t0))
        problems = (matchlab.finite_problems([p for p in sent if match.is_client_send(p)],
                                             gamelab.decode_client)
                    + matchlab.finite_problems([p for p in sent if match.is_server_send(p)],
                                               gamelab.decode_server))
        check(not problems, "\n".join(problems))

    for role, game in match.games():
        with suite.case("closing the %s's window ends it with status 0, no sanitizer finding"
                        % role):
            check(game.running(), "the %s is gone already (status %s)"
                  % (role, game.proc.returncode))
            game.close_window()
            prompt = game.wait_output(gamelab.EXIT_PROMPT, 60)
            status = game.wait_exit(60)
            if status is None:
                game.kill()
            findings, ignored = matchlab.sanitizer_findings(game.stderr)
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
    matchlab.run(main, add_arguments, __doc__.split("\n")[0])
