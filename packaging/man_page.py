#!/usr/bin/env python3
"""Writes reelcard-cli's man page (roff) from its own --help and --version text.

Usage: man_page.py CLI OUTPUT

The help text names each way to run the program on a line indented by two spaces, with what
it does below, indented by six. The page lists the former as its synopsis, and both as the
description; its date honours SOURCE_DATE_EPOCH, so that the same sources give the same page.
"""
import os
import subprocess
import sys
import time

SUMMARY = "make edited copies of movies from an edit list"


def roff(text: str) -> str:
    """Text as roff reads it literally: backslashes and hyphens escaped, no request at the start."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def invocation(usage: str) -> str:
    """'reelcard-cli render MOVIE …' with the program and its subcommand in bold."""
    words = usage.split(" ", 2)
    command, rest = " ".join(words[:2]), " ".join(words[2:])
    return f"\\fB{roff(command)}\\fR" + (f" {roff(rest)}" if rest else "")


def main() -> None:
    cli, output = sys.argv[1:3]
    help_text = subprocess.run([cli, "--help"], check=True, capture_output=True, text=True).stdout
    version = subprocess.run([cli, "--version"], check=True, capture_output=True, text=True).stdout.strip()

    forms: list[tuple[str, list[str]]] = []
    for line in help_text.splitlines():
        if not line.strip() or line.strip() == "Usage:":
            continue
        if line.startswith("      ") and forms:
            forms[-1][1].append(line.strip())
        elif line.startswith("  ") and not line.startswith("   "):
            forms.append((line.strip(), []))
        else:
            sys.exit(f"man_page.py: {cli} --help has a line of no known form: {line!r}")
    if not forms:
        sys.exit(f"man_page.py: {cli} --help names no way to run it")

    date = time.strftime("%B %Y", time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))))
    name = os.path.basename(cli)
    page = [
        f'.TH {name.upper()} 1 "{date}" "{roff(version)}" "User Commands"',
        ".SH NAME",
        f"{roff(name)} \\- {roff(SUMMARY)}",
        ".SH SYNOPSIS",
    ]
    for number, (usage, _) in enumerate(forms):
        page += [".br"] if number else []
        page.append(invocation(usage))
    page.append(".SH DESCRIPTION")
    for usage, description in forms:
        page += [".TP", invocation(usage)] + [roff(line) for line in description]
    page += [".SH SEE ALSO", "\\fBffmpeg\\fR(1), \\fBmkvmerge\\fR(1)"]

    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
