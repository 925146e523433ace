#!/usr/bin/env python3
"""The documents quote only what the game can say, and say what each of its lines means.

Every quote in README.md, CONTRIBUTING.md, docs/*.md and the manual page (an inline code span,
a line of a code block, a bold phrase or an example line of the manual page) is either one of
the game's lines, a command, or a name; a quote that reads as a sentence and is none of the
game's lines fails, named by file and line. A table of messages (a table whose header says
"says" or "console") quotes one of the game's lines in every row. And docs/MESSAGES.md quotes
every line that the game can print or draw (each case of each Words function, in one of the
forms it takes), so that each has its meaning written down.

The game's lines come from the catalog that the Words modules make (tests/tools/WordCatalog.cpp),
with their variable parts marked ({IPV4}, {PORT}, {CODE}, {N}, ...). A quote may write each
variable part as an example of its kind (192.168.1.20 where the line names a home address, 4444,
K7QM-3XPA, 104) or as its placeholder (ADDRESS or A, PORT or P, CODE, N), and may leave out a
part of the line as "...". Nothing else stands in for a variable part.

Usage: check_quotes.py --catalog PROGRAM --source ROOT
       check_quotes.py --catalog PROGRAM --self-test
"""
import argparse
import functools
import glob
import ipaddress
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass

DOCUMENTS = ["README.md", "CONTRIBUTING.md", "docs/*.md", "packaging/gravelock.6"]
MESSAGES = "docs/MESSAGES.md"
# Where a line shows, as the catalog says; "reason" (a part of a router's line) and "help" (the
# usage text) are quoted in part or not at all, so MESSAGES.md need not quote them.
EXPLAINED = {"console", "error", "window", "problem"}

ELLIPSIS = object()


@dataclass(frozen=True)
class Slot:
    kind: str


@dataclass
class Entry:
    where: str
    name: str
    line: str
    tokens: tuple


@dataclass
class Quote:
    path: str
    number: int
    text: str
    row: int = 0  # the table row it stands in (its line number), 0 outside a table of messages


# --- What may stand for a variable part -------------------------------------------------------

def _network(*cidrs):
    return [ipaddress.ip_network(c) for c in cidrs]


# As the game classifies a router's outside address (src/router/PortMapping.cpp).
HOME = _network("10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16")
SHARED = _network("100.64.0.0/10")
RESERVED = _network("0.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "192.0.0.0/24", "192.0.2.0/24",
                    "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/3")
CODE_LETTER = "[A-HJ-NP-Z2-9]"  # no 0 or O, no 1 or I


def _ipv4(text, ranges=None, outside=None):
    if text in ("ADDRESS", "A"):
        return True
    if not re.fullmatch(r"\d{1,3}(\.\d{1,3}){3}", text):
        return False
    try:
        address = ipaddress.IPv4Address(text)
    except ValueError:
        return False
    if ranges is not None:
        return any(address in n for n in ranges)
    if outside is not None:
        return not any(address in n for n in outside)
    return True


def _ipv6(text):
    if text in ("ADDRESS", "A", "IPV6"):
        return True
    try:
        ipaddress.IPv6Address(text)
    except ValueError:
        return False
    return "%" not in text


def _port(text):
    if text in ("PORT", "P", "N"):
        return True
    return re.fullmatch(r"[1-9]\d{0,4}", text) is not None and int(text) <= 65535


ACCEPTS = {
    "IPV4": _ipv4,
    "IPV4_HOME": lambda t: _ipv4(t, ranges=HOME),
    "IPV4_SHARED": lambda t: _ipv4(t, ranges=SHARED),
    "IPV4_RESERVED": lambda t: _ipv4(t, ranges=RESERVED),
    "IPV4_OUTSIDE": lambda t: _ipv4(t, outside=HOME + SHARED),
    "IPV6": _ipv6,
    "PORT": _port,
    "N": lambda t: t == "N" or re.fullmatch(r"-?\d+", t) is not None,
    "CODE": lambda t: t == "CODE" or re.fullmatch(CODE_LETTER + "{4}-" + CODE_LETTER + "{4}", t),
    "OPTION": lambda t: t == "OPTION" or re.fullmatch(r"--[a-z]+( or --[a-z]+)*", t),
    "VERSION": lambda t: t == "VERSION" or re.fullmatch(r"\d+(\.\d+)+", t),
    # Outside text (a router's reason, what a player typed, an error's own words): any words.
    "TEXT": lambda t: t.strip() != "",
}


# --- The catalog ----------------------------------------------------------------------------

def _normal(text):
    return re.sub(r"\s+", " ", text).strip()


def pattern_tokens(line):
    tokens = []
    for part in re.split(r"(\{[A-Z0-9_]+\})", _normal(line)):
        if re.fullmatch(r"\{[A-Z0-9_]+\}", part):
            kind = part[1:-1]
            if kind not in ACCEPTS and kind != "PROBLEM":
                raise SystemExit("the catalog marks a part of a kind this check does not know: "
                                 + part)
            tokens.append(Slot(kind))
        else:
            tokens.extend(part)
    return tuple(tokens)


def load_catalog(program):
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    entries = []
    for row in out.splitlines():
        where, name, line = row.split("\t", 2)
        entries.append(Entry(where, name, line, pattern_tokens(line)))
    if not entries:
        raise SystemExit("the catalog is empty")
    return entries


def quote_tokens(text):
    """The quote's characters, with "..." (and the spaces around it) as one token that stands
    for any part of the line."""
    tokens = []
    for part in re.split(r"\s*(\.\.\.|…)\s*", _normal(text)):
        if part in ("...", "…"):
            tokens.append(ELLIPSIS)
        else:
            tokens.extend(part)
    return tuple(tokens)


class Matcher:
    """Whether a quote is one of the catalog's lines."""

    def __init__(self, entries):
        self.entries = entries
        self.problems = [e for e in entries if e.where == "problem"]

    def slot_accepts(self, kind, text):
        if kind == "PROBLEM":
            return re.fullmatch(r"<[^<>]+>", text) is not None or any(
                self.matches(e.tokens, quote_tokens(text)) for e in self.problems)
        return bool(ACCEPTS[kind](text))

    def matches(self, pattern, quote):
        """Whether the quote's tokens are the pattern's: each character one of the line's, each
        variable part a text its kind accepts, each "..." any part of the line. Every stretch of
        the quote between two "..." holds some of the line's own words, so that no quote passes
        only as what a variable part may hold."""
        @functools.lru_cache(maxsize=None)
        def at(i, j, touched):
            if j == len(quote):
                return i == len(pattern) and (touched or j == 0 or quote[j - 1] is ELLIPSIS)
            if quote[j] is ELLIPSIS:
                if not touched and j > 0:
                    return False
                return any(at(k, j + 1, False) for k in range(i, len(pattern) + 1))
            if i == len(pattern):
                return False
            token = pattern[i]
            if isinstance(token, Slot):
                following = pattern[i + 1] if i + 1 < len(pattern) else None
                for end in range(j + 1, len(quote) + 1):
                    if quote[end - 1] is ELLIPSIS:
                        break
                    if end < len(quote) and isinstance(following, str) and \
                            quote[end] is not ELLIPSIS and quote[end] != following:
                        continue
                    if self.slot_accepts(token.kind, "".join(quote[j:end])) and \
                            at(i + 1, end, touched):
                        return True
                return False
            return token == quote[j] and at(i + 1, j + 1, touched or token != " ")

        return at(0, 0, False)

    def find(self, text):
        tokens = quote_tokens(text)
        literal = "".join(t for t in tokens if t is not ELLIPSIS).strip()
        if len(literal) < 4:
            return []
        return [e for e in self.entries if self.matches(e.tokens, tokens)]


# --- What is not the game's words -----------------------------------------------------------

COMMANDS = {"sudo", "ss", "ip", "perf", "callgrind_annotate", "xdg-open", "ctest", "cmake",
            "clang-format", "man", "nft", "heaptrack", "upnpc", "natpmpc", "apt", "apt-get",
            "python3", "git", "hyperfine", "valgrind", "xdotool", "ufw", "xvfb-run", "dpkg"}
# Lines of other programs that the documents show, each with whose it is.
OTHERS = {
    "under the sanitizers: display and netns tests: "
    "MaskCache.OnDemandMaskIsBuiltOnceFromTheTexture (Failed)": "test.sh's list of failures",
}


def not_the_games(text):
    """Why a quote that is none of the game's lines is no claim to be: or None."""
    text = _normal(text)
    words = text.split(" ")
    first = words[0]
    if len(words) == 1:
        return "a name"
    if text in OTHERS:
        return OTHERS[text]
    if first == "gravelock" and (words[1].startswith("-") or words[1].startswith("gravelock:")):
        return "a command"
    if first in COMMANDS or first.startswith("-") or re.match(r"[A-Z_]+=", first):
        return "a command"
    if "/" in first or re.search(r"\.(py|sh)$", first) or re.match(r"(gravelab|bench)\.", first):
        return "a command"
    if re.match(r"(struct |#include |TEST\()", text) or re.match(r"code \d+ \|", text):
        return "code or a layout"
    return None


# --- Reading the documents ------------------------------------------------------------------

def markdown_quotes(path, shown):
    """The inline code spans and code block lines of a Markdown file, and the rows of its
    tables of messages."""
    quotes, rows = [], []
    lines = open(path, encoding="utf-8").read().split("\n")
    paragraph = []  # (number, text)
    messages_table = False

    def spans_of(block):
        text = "\n".join(t for _, t in block)
        starts = []
        offset = 0
        for number, t in block:
            starts.append((offset, number))
            offset += len(t) + 1
        for m in re.finditer(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", text, re.S):
            number = max(n for o, n in starts if o <= m.start())
            yield number, m.group(2)

    def flush():
        for number, span in spans_of(paragraph):
            quotes.append(Quote(shown, number, span))
        paragraph.clear()

    previous_blank, in_fence, in_code = True, False, False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            flush()
            in_fence = not in_fence
            continue
        if in_fence or (line.startswith("    ") and (previous_blank or in_code)):
            flush()
            in_code = not in_fence
            if line.strip():
                quotes.append(Quote(shown, number, line.strip()))
            previous_blank = False
            continue
        in_code = False
        previous_blank = not line.strip()
        if line.startswith("|"):
            flush()
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if all(re.fullmatch(r":?-+:?", c) for c in cells):
                continue
            following = lines[number] if number < len(lines) else ""
            if re.match(r"\|\s*:?-+", following):  # a header row
                messages_table = any(re.search(r"\bsays\b|\bconsole\b", c) for c in cells)
                continue
            if messages_table:
                rows.append((shown, number))
            for _, span in spans_of([(number, line)]):
                quotes.append(Quote(shown, number, span, number if messages_table else 0))
            continue
        messages_table = False
        if not line.strip():
            flush()
        else:
            paragraph.append((number, line))
    flush()
    return quotes, rows


ROFF_ESCAPES = [(r"\(mu", "×"), (r"\(en", "–"), (r"\(em", "—"), (r"\-", "-"), (r"\&", ""),
                (r"\%", ""), (r"\c", ""), (r"\fB", ""), (r"\fI", ""), (r"\fR", ""),
                (r"\fP", ""), (r"\ ", " "), (r"\e", "\\")]


def unescape(text):
    for escape, plain in ROFF_ESCAPES:
        text = text.replace(escape, plain)
    return text


def roff_arguments(rest):
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', rest)]


def manual_quotes(path, shown):
    """The bold phrases (a .B line, or a .BI/.IB line whole, with its italic placeholders) and
    the example lines of a manual page, outside the tags of .TP lists and section names."""
    quotes = []
    lines = open(path, encoding="utf-8").read().split("\n")
    sections = {unescape(" ".join(roff_arguments(l[3:]))) for l in lines
                if l.startswith((".SH ", ".SS "))}
    tag, example = False, False
    for number, line in enumerate(lines, 1):
        macro, _, rest = line.partition(" ") if line.startswith(".") else ("", "", line)
        if macro == ".EX":
            example = True
            continue
        if macro == ".EE":
            example = False
            continue
        if example:
            quotes.append(Quote(shown, number, unescape(line)))
            continue
        if macro == ".TP":
            tag = True
            continue
        if tag:
            tag = False
            continue
        arguments = [unescape(a) for a in roff_arguments(rest)]
        if macro == ".B":
            phrases = [" ".join(arguments)]
        elif macro in (".BI", ".IB"):
            phrases = ["".join(arguments)]
        elif macro in (".BR", ".RB"):
            phrases = arguments[(0 if macro == ".BR" else 1)::2]
        else:
            phrases = []
        quotes.extend(Quote(shown, number, p) for p in phrases if p and p not in sections)
    return quotes


def read_documents(root):
    quotes, rows = [], []
    for pattern in DOCUMENTS:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            shown = os.path.relpath(path, root)
            if path.endswith(".md"):
                q, r = markdown_quotes(path, shown)
                quotes += q
                rows += r
            else:
                quotes += manual_quotes(path, shown)
    return quotes, rows


# --- The check ------------------------------------------------------------------------------

def explained_lines(entries):
    """The lines that MESSAGES.md must quote: each case of each function once, whatever values
    it is printed with."""
    lines = []
    for e in entries:
        if e.where in EXPLAINED and (e.where, e.name) not in lines:
            lines.append((e.where, e.name))
    return lines


def check(root, entries, explained=True):
    """Every fault found, as "FILE:LINE: what" lines, and how many quotes were the game's."""
    matcher = Matcher(entries)
    quotes, rows = read_documents(root)
    faults, covered, quoted_rows, games = [], set(), set(), 0
    for q in quotes:
        found = matcher.find(q.text)
        if found:
            games += 1
            if q.row:
                quoted_rows.add((q.path, q.row))
            if q.path == MESSAGES:
                covered.update((e.where, e.name) for e in found)
        elif not_the_games(q.text) is None:
            faults.append("%s:%d: `%s` reads as the game's words, but the game never says it"
                          % (q.path, q.number, _normal(q.text)))
    for path, number in rows:
        if (path, number) not in quoted_rows:
            faults.append("%s:%d: this row of a table of messages quotes none of the game's lines"
                          % (path, number))
    if explained:
        for where, name in explained_lines(entries):
            if (where, name) not in covered:
                line = next(e.line for e in entries if (e.where, e.name) == (where, name))
                faults.append("%s: says nothing of the game's %s line %s: %s"
                              % (MESSAGES, where, name, line))
    return faults, games


# --- The check of the check -----------------------------------------------------------------

PLANTED_README = """# A page

The console says `The other player has left` and `Round trip 104 ms`, and the host's
`A player joined from 192.168.1.21:51234`.
Then it says `The other player has gone`.

    Waiting for a player: they can join with gravelock --join 192.168.1.20
    Waiting for a player: join with gravelock --join 192.168.1.20

A command: `gravelock --join 192.168.1.20`, a name: `K7QM-3XPA`, elided: `The router at ... has
no public address ...`; a number where the line has one: `Round trip fast ms`.
At home `No answer from 192.168.1.20:4444 yet: ... 192.168.1.20 is an address inside somebody's
home: ...`, but not `No answer from 8.8.8.8:4444 yet: ... 8.8.8.8 is an address inside somebody's
home: ...`.
Nor words that only a variable part of a line could hold: `... the game melted down ...`.

| the console says | what it means |
|---|---|
| `The server at A:P did not accept the code` | a wrong code |
| the same, adding that it is inside a home | no quote in this row |
| `Press enter to exit...` | the end |
"""

PLANTED_MANUAL = r""".TH X 6
.SH DESCRIPTION
The server prints
.BI "A player joined from " ADDRESS : PORT
and then
.B The other player has left
or
.BR "The other player went away" .
See
.BR "Over the internet" .
.SS Over the internet
.TP
.B Arrow keys or W, A, S, D
walk
.PP
.EX
Players on the internet can join with gravelock \-\-join 203.0.113.7:4444 \-\-code K7QM\-3XPA
Players on the web can join with gravelock \-\-join 203.0.113.7:4444
.EE
"""


def self_test(entries):
    """Plants wrong quotes among right ones and checks that exactly the wrong ones are named."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        os.makedirs(os.path.join(root, "packaging"))
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(PLANTED_README)
        with open(os.path.join(root, "packaging", "gravelock.6"), "w") as f:
            f.write(PLANTED_MANUAL)
        with open(os.path.join(root, MESSAGES), "w") as f:
            f.write("`The other player has left`\n")
        faults, games = check(root, entries)
    named = sorted({f.split(": ", 1)[0] for f in faults if not f.startswith(MESSAGES + ":")})
    expected = sorted(["README.md:5", "README.md:8", "README.md:11", "README.md:13",
                       "README.md:15", "README.md:20", "packaging/gravelock.6:8",
                       "packaging/gravelock.6:18"])
    ok = True
    if named != expected:
        print("the planted faults are %s, but the check named %s" % (expected, named))
        ok = False
    if games != 13:
        print("the check took %d quotes as the game's, not the 13 planted" % games)
        ok = False
    explained = [f for f in faults if f.startswith(MESSAGES + ":")]
    if any("leftLine(client)" in f for f in explained) or \
            not any("leftLine(server)" in f for f in explained) or \
            len(explained) != len(explained_lines(entries)) - 1:
        print("docs/MESSAGES.md quotes one line, but the check says: %s" % explained)
        ok = False
    for f in faults:
        if not f.startswith(MESSAGES + ":"):
            print("   ", f)
    print("    and %d lines that %s does not quote" % (len(explained), MESSAGES))
    print("self-test:", "the check names every planted fault and nothing else" if ok
          else "FAILED")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--catalog", required=True, help="the word_catalog program")
    parser.add_argument("--source", help="the project root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    entries = load_catalog(args.catalog)
    if args.self_test:
        return 0 if self_test(entries) else 1
    faults, games = check(args.source, entries)
    for f in faults:
        print(f)
    if faults:
        print("FAILED: %d faults in the documents' quotes of the game" % len(faults))
        return 1
    print("%d quotes in the documents are the game's words, and %s quotes every one of its %d "
          "lines" % (games, MESSAGES, len(explained_lines(entries))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
