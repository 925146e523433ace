"""Started where no X display can be opened, the game ends before it asks for the role, with
one plain line on standard error that says so and names the DISPLAY it tried: exit status 1,
no signal (so no abort and no core), no prompt, nothing else said. It ends without waiting
for input: standard input stays open and untouched.
"""

import os

from gravelab import sandbox
from gravelab.constants import NO_DISPLAY_AT, NO_DISPLAY_UNSET
from gravelab.game import Program
from gravelab.suite import Suite, check


def absent_display():
    """A display name with no X server behind it in this sandbox."""
    number = 4090
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock"
                                                                            % number):
        number += 1
    return ":%d" % number


def main(lab):
    suite = Suite("no_display", lab)
    wrong = absent_display()
    cases = [
        # DISPLAY (None: unset), the game's arguments, the line expected on standard error
        (None, [], NO_DISPLAY_UNSET),
        ("", [], NO_DISPLAY_UNSET),
        (wrong, [], NO_DISPLAY_AT % wrong),
        (wrong, ["--server"], NO_DISPLAY_AT % wrong),
        (None, ["--join", "127.0.0.1"], NO_DISPLAY_UNSET),
    ]
    for display, args, line in cases:
        shown = "unset" if display is None else repr(display)
        with suite.case("DISPLAY %s, arguments %r: one line before anything else, exit status 1"
                        % (shown, args)):
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            if display is not None:
                env["DISPLAY"] = display
            with Program([lab.game_binary] + args, cwd=lab.source, env=env) as game:
                status = game.wait_exit(20)
                check(status is not None, "still running after 20 s; %r" % game.stderr)
            check(status >= 0, "ended by signal %d (an abort leaves a core)" % -status)
            check(status == 1, "exit status %d" % status)
            check(game.stderr == line + "\n", "standard error: %r, expected %r"
                  % (game.stderr, line + "\n"))
            check(game.stdout == "", "standard output: %r (the role was asked)" % game.stdout)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
