"""Started where no X display can be opened, the game answers the role prompt and then ends
with one plain line on standard error that says so and names the DISPLAY it tried: exit
status 1, no signal (so no abort and no core), nothing else said.
"""

import os

from gravelab import sandbox
from gravelab.constants import NO_DISPLAY_AT, NO_DISPLAY_UNSET, PROMPT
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
        # DISPLAY (None: unset), the role typed, the line expected on standard error
        (None, "s", NO_DISPLAY_UNSET),
        ("", "c", NO_DISPLAY_UNSET),
        (wrong, "s", NO_DISPLAY_AT % wrong),
        (wrong, "c", NO_DISPLAY_AT % wrong),
    ]
    for display, role, line in cases:
        shown = "unset" if display is None else repr(display)
        with suite.case("DISPLAY %s, answered %r: one line, exit status 1" % (shown, role)):
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            if display is not None:
                env["DISPLAY"] = display
            with Program([lab.game_binary], cwd=lab.source, env=env) as game:
                game.write(role + "\n")
                game.close_stdin()
                status = game.wait_exit(20)
                check(status is not None, "still running 20 s after the answer; %r"
                      % game.stderr)
            check(status >= 0, "ended by signal %d (an abort leaves a core)" % -status)
            check(status == 1, "exit status %d" % status)
            check(game.stderr == line + "\n", "standard error: %r, expected %r"
                  % (game.stderr, line + "\n"))
            check(game.stdout == PROMPT, "standard output: %r" % game.stdout)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
