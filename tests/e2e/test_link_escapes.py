"""A link or a join line that carries terminal escapes (a new window title, a cleared screen, a
colour, a C1 escape) writes none of them to the terminal of the player who opens or pastes it:
the game says what is wrong with it, and the terminal gets only printable text.

    test_link_escapes.py [--build DIR] [--source DIR]

The game runs on a pseudo-terminal as from a console, with the link as its one argument (as
`gravelock LINK` and the desktop's link entry start it) or with the join line after --join, and
everything it writes there is read back. No window opens and nothing is sent: the game stops
at what it cannot read.
"""

import os
import pty
import select
import subprocess
import time

from gravelab import sandbox
from gravelab.suite import Suite, check

CONTROL = set(range(0x20)) - {0x0A, 0x0D} | {0x7F} | set(range(0x80, 0xA0))


def on_terminal(lab, args, timeout=20):
    """What the game wrote on its terminal, and its exit status."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([lab.game_binary.encode()] + args, cwd=lab.source, stdin=follower,
                            stdout=follower, stderr=follower, close_fds=True)
    os.close(follower)
    written = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([leader], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(leader, 4096)
            except OSError:    # the game closed its side
                break
            if not chunk:
                break
            written += chunk
        elif proc.poll() is not None:
            break
    status = proc.wait(timeout=5)
    os.close(leader)
    return written, status


def main(lab):
    suite = Suite("link_escapes", lab)
    cases = [
        # what the player opens or pastes (bytes, as a terminal hands them on), the start of
        # what the game says of it
        ([b"gravelock://1.2.3.4/\x1b]0;TITLE\x07\x1b[2J"],
         b"gravelock: ']0;TITLE[2J' is not a join code"),
        ([b"gravelock://1.2.3.4\xc2\x9b2J:4444/K7QM-3XPA"],       # U+009B, a C1 escape
         b"gravelock: '1.2.3.42J' is not an IP address"),
        ([b"gravelock://1.2.3.4\x9b2J:4444/K7QM-3XPA"],            # ... as one raw byte
         b"gravelock: '1.2.3.4?2J' is not an IP address"),
        ([b"--join", b"1.2.3.4:44\x1b[31m44", b"--code", b"K7QM-3XPA"],
         b"gravelock: '44[31m44' is not a port number"),
        ([b"--join", b"1.2.3.4", b"--code", b"K7QM\x1b]2;x\x07"],
         b"gravelock: 'K7QM]2;x' is not a join code"),
    ]
    for args, said in cases:
        with suite.case("%r: said without a control character" % args):
            written, status = on_terminal(lab, args)
            print("         the terminal got %r" % written)
            check(status == 2, "exit status %s" % status)
            check(written.startswith(said), "the game said %r" % written)
            bad = sorted({b for b in written if b in CONTROL})
            check(not bad, "the terminal got control bytes %s" % [hex(b) for b in bad])
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
