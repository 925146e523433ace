"""Starting and ending the game: the role prompt, the assets, the window, the exit.

Each copy runs in a temporary folder holding a copy of resources/, with one file left out.
An image that fails to load says "Load failed" and waits for Enter; a missing sound says
"Load failed" and goes on; a missing font goes unmentioned. The game opens its window anyway.
"""

import errno
import os
import shutil
import socket
import tempfile
import time

from gravelab import sandbox
from gravelab.constants import (EXIT_PROMPT, GAME_PORT, LOAD_FAILED, PARK, PAUSE_PROMPT,
                                PROMPT)
from gravelab.suite import Suite, check


MISSING_FILE_CASES = [
    # file left out, "Load failed" lines, whether each one waits for Enter
    ("background.png", 1, True),
    ("gun-pointer.png", 1, True),
    ("Survivor 1/survivor1_gun.png", 2, True),   # both soldiers start with the survivor art
    ("Soldier 1/soldier1_gun.png", 1, True),
    ("bullet_1.png", 2, True),                   # the shot template and the remote marker
    ("gun_shot_sound.wav", 1, False),
    ("American Captain.ttf", 0, False),
    (None, 0, False),
]

ROLE_CASES = [
    # what is typed at the prompt, whether the copy plays the client
    ("c", True),
    ("  c", True),
    ("s", False),
    ("C", False),
    ("", False),   # end of input at once
]


def copy_resources(lab, destination, missing=None):
    """Copies resources/ into destination, leaving out one file (relative to resources/)."""
    shutil.copytree(os.path.join(lab.source, "resources"),
                    os.path.join(destination, "resources"))
    if missing:
        os.remove(os.path.join(destination, "resources", missing))


def port_taken(port=GAME_PORT):
    """Whether a UDP socket of this machine holds port on every address."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("0.0.0.0", port))
        return False
    except OSError as error:
        if error.errno != errno.EADDRINUSE:
            raise
        return True
    finally:
        probe.close()


def close_and_exit(game):
    problem = game.close_and_exit(10)
    check(problem is None, problem)


def main(lab):
    suite = Suite("startup", lab)
    lab.pointer(*PARK)

    for missing, failures, pauses in MISSING_FILE_CASES:
        name = ("resources without %s" % missing) if missing else "all resources present"
        with suite.case(name):
            with tempfile.TemporaryDirectory(prefix="gravelock-e2e-") as folder:
                copy_resources(lab, folder, missing)
                with lab.start_game("s", cwd=folder) as game:
                    x, y, width, height = game.geometry()
                    check((width, height) == (500, 500), "window is %dx%d" % (width, height))
                    # The frame loop ran (so setup went through) if closing ends it.
                    close_and_exit(game)
                out = game.stdout
                check(out.startswith(PROMPT), "output starts %r" % out[:80])
                check(out.endswith(EXIT_PROMPT + "\n"), "output ends %r" % out[-80:])
                check(out.count(LOAD_FAILED) == failures,
                      "%d \"Load failed\" lines, expected %d: %r"
                      % (out.count(LOAD_FAILED), failures, out))
                check(out.count(PAUSE_PROMPT) == (failures if pauses else 0),
                      "%d waits for Enter: %r" % (out.count(PAUSE_PROMPT), out))

    with suite.case("a missing image holds the game until Enter"):
        with tempfile.TemporaryDirectory(prefix="gravelock-e2e-") as folder:
            copy_resources(lab, folder, "background.png")
            with lab.start_game("s", cwd=folder, close_stdin=False, find_window=False) as game:
                check(game.wait_output(PAUSE_PROMPT, 10), "no pause: %r" % game.stdout)
                # The window exists already, but no frame is drawn: the game never gets to
                # close it.
                game.find_window(20)
                game.close_window()
                time.sleep(1.0)
                check(game.running() and EXIT_PROMPT not in game.stdout,
                      "the game went on without Enter: %r" % game.stdout)
                game.write("\n")
                game.close_stdin()
                check(game.wait_output(EXIT_PROMPT, 10),
                      "no exit prompt after Enter: %r" % game.stdout)
                check(game.wait_exit(10) == 0, "exit status %s" % game.proc.returncode)

    with suite.case("the window closed, the copy keeps its port until Enter ends it"):
        with lab.start_game("s", close_stdin=False) as game:
            game.close_window()
            check(game.wait_output(EXIT_PROMPT, 10), "no exit prompt: %r" % game.stdout)
            check(game.running() and port_taken(),
                  "the port was let go before Enter (running: %s)" % game.running())
            game.write("\n")
            game.close_stdin()
            check(game.wait_exit(10) == 0, "exit status %s" % game.proc.returncode)
            check(not port_taken(), "the port is still held after the exit")

    observer = lab.observer()
    for typed, is_client in ROLE_CASES:
        with suite.case("typing %r starts the %s" % (typed, "client" if is_client
                                                      else "server")):
            index = observer.mark()
            with lab.start_game(typed) as game:
                time.sleep(1.0)
                sent = [d for d in observer.since(index) if d.dst_port == GAME_PORT]
                if is_client:
                    check(len(sent) >= 10, "only %d datagrams to port 4444 in 1 s" % len(sent))
                    check(all(d.src_port != GAME_PORT for d in sent),
                          "the client sends from port 4444, which belongs to the server")
                else:
                    check(not sent, "the server sent %d datagrams on its own" % len(sent))
                close_and_exit(game)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
