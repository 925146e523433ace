"""A desktop entry as the desktop reads it: its groups, and the command of the entry or of one
of its actions with the field codes filled in, as a desktop starts it (the link for %u, and
nothing where there is none)."""

import shlex


def groups(path):
    """{group: {key: value}} of a desktop entry file."""
    found, current = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = found.setdefault(line[1:-1], {})
            else:
                key, value = line.split("=", 1)
                current[key] = value
    return found


def command(exec_line, url=None):
    """The argv of an Exec= line: %u, %U, %f and %F become the url (or nothing), the icon,
    name and location codes nothing, %% a percent sign."""
    argv = []
    for word in shlex.split(exec_line):
        if word in ("%u", "%U", "%f", "%F"):
            argv += [url] if url else []
        elif word in ("%i", "%c", "%k"):
            continue
        else:
            argv.append(word.replace("%%", "%"))
    return argv
