#!/usr/bin/env python3
"""The user's pages against the tree: every command a page shows is run by a test or by
scripts/check-fresh-root, and every relative link points at a file and heading.

Pages: README.md and docs/*.md (their ```sh blocks), and the two manual pages' sources (their
.nf/.fi and .EX/.EE blocks, but for those listed in TEXT_BLOCKS). Which file runs a command is
told in commands.tsv beside this script; placeholders.tsv says what a page's example names stand
for in the tests.

usage: check_docs.py <source tree> [<page>...]   (pages relative to the tree; default: all)
"""
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Displays in the manual pages that are no commands: the report and the unit's drop-in.
TEXT_BLOCKS = ("Dll Version", "[Service]")

# The application id and object path the manual pages' sources leave to the build.
MAN_SUBSTITUTIONS = {
    "@QTR57_APP_ID@": "org.example.qtr57_remote_interface",
    "@QTR57_APP_OBJECT_PATH@": "/org/example/qtr57_remote_interface",
}

# A row may name other proof than the command itself only where no test can run the command:
# what check-fresh-root reads from the README and runs, and what needs systemd as the system's
# service manager.
EVIDENCE_ALLOWED = re.compile(r"^(systemctl|journalctl) ")
EVIDENCE_FILES = ("scripts/check-fresh-root",)


def normalise(text):
    """One line: continuations joined, quotes dropped, white space made one space."""
    text = re.sub(r"\\\n", " ", text)
    text = text.replace('"', "").replace("'", "")
    return re.sub(r"\s+", " ", text).strip()


def strip_comment(line):
    """The line without a trailing `# ...` note; a # inside quotes or a word stays."""
    quote = None
    for i, char in enumerate(line):
        if quote:
            if char == quote:
                quote = None
        elif char in "'\"":
            quote = char
        elif char == "#" and (i == 0 or line[i - 1] in " \t"):
            return line[:i].rstrip()
    return line.rstrip()


def shell_commands(lines):
    """(offset, command) for each command in a block's lines."""
    commands, pending, start = [], "", 0
    for offset, line in enumerate(lines):
        line = strip_comment(line)
        if not pending:
            start = offset
            if not line.strip():
                continue
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        commands.append((start, normalise(pending + line)))
        pending = ""
    if pending.strip():
        commands.append((start, normalise(pending)))
    return commands


def markdown_commands(text):
    commands, lines = [], text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```sh":
            end = i + 1
            while end < len(lines) and lines[end].strip() != "```":
                end += 1
            for offset, command in shell_commands(lines[i + 1:end]):
                commands.append((i + 2 + offset, command))
            i = end
        i += 1
    return commands


def deroff(line):
    for name, value in MAN_SUBSTITUTIONS.items():
        line = line.replace(name, value)
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
    return re.sub(r"\\f[BIRP]", "", line)


def man_commands(text):
    commands, lines = [], text.split("\n")
    i = 0
    while i < len(lines):
        closing = {".nf": ".fi", ".EX": ".EE"}.get(lines[i].strip())
        if closing:
            end = i + 1
            while end < len(lines) and lines[end].strip() != closing:
                end += 1
            block = [deroff(line) for line in lines[i + 1:end] if not line.startswith(".")]
            if block and not block[0].startswith(TEXT_BLOCKS):
                for offset, command in shell_commands(block):
                    commands.append((i + 2 + offset, command))
            i = end
        i += 1
    return commands


def read_table(name, columns):
    rows = []
    with open(os.path.join(HERE, name), encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = [field.strip() for field in re.split(r"\t+", line)]
            if not columns[0] <= len(fields) <= columns[1]:
                sys.exit(f"{name}:{number}: {len(fields)} columns, not {columns[0]} to {columns[1]}")
            rows.append((number, fields))
    return rows


def code_text(path):
    """The file as one line, without its comment lines: a command in a comment runs nowhere."""
    with open(path, encoding="utf-8") as source:
        lines = [line for line in source.read().split("\n")
                 if not line.lstrip().startswith(("#", "//"))]
    return normalise("\n".join(lines))


def pattern_for(command, placeholders):
    """The command as a regular expression, its example names made what they stand for."""
    pieces, i = [], 0
    while i < len(command):
        for shown, pattern in placeholders:
            if command.startswith(shown, i):
                pieces.append("(?:" + pattern + ")")
                i += len(shown)
                break
        else:
            pieces.append(re.escape(command[i]))
            i += 1
    return re.compile(r"(?<![\w.-])" + "".join(pieces) + r"(?=$|[\s);,|&>])")


def check_links(page, text, problems):
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        file, _, anchor = target.partition("#")
        path = os.path.normpath(os.path.join(os.path.dirname(page), file))
        if not os.path.exists(path):
            problems.append(f"{os.path.relpath(page)}: the link to {target} points at no file")
        elif anchor and path.endswith(".md") and anchor not in headings(path):
            problems.append(f"{os.path.relpath(page)}: the link to {target} points at no heading")


def headings(path):
    """The anchors a Markdown viewer gives the page's headings."""
    with open(path, encoding="utf-8") as page:
        text = re.sub(r"```.*?```", "", page.read(), flags=re.S)
    return {re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
            for title in re.findall(r"^#+ (.*)$", text, flags=re.M)}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.chdir(sys.argv[1])
    pages = sys.argv[2:] or (["README.md"] + sorted(glob.glob("docs/*.md")) +
                             ["packaging/qtr57_remote_interface.1.in",
                              "packaging/qtr57_selectord.8.in",
                              "packaging/qtr57_webd.8.in"])
    placeholders = [(normalise(f[0]), f[1]) for _, f in read_table("placeholders.tsv", (2, 2))]
    table = {}
    for number, fields in read_table("commands.tsv", (2, 3)):
        table[normalise(fields[0])] = (number, fields[1], fields[2] if len(fields) == 3 else None)

    problems, shown, texts = [], set(), {}
    for page in pages:
        with open(page, encoding="utf-8") as source:
            text = source.read()
        if page.endswith(".md"):
            commands = markdown_commands(text)
            check_links(page, text, problems)
        else:
            commands = man_commands(text)
        for line, command in commands:
            where = f"{page}:{line}"
            if command.startswith("sudo "):  # the test runs it as the user it has
                command = command[len("sudo "):]
            shown.add(command)
            if command not in table:
                problems.append(f"{where}: `{command}` is run by no test "
                                f"(tests/docs/commands.tsv names none)")
                continue
            number, runner, evidence = table[command]
            if not os.path.isfile(runner):
                problems.append(f"commands.tsv:{number}: {runner} is no file")
                continue
            if runner not in texts:
                texts[runner] = code_text(runner)
            if evidence is not None:
                if not (EVIDENCE_ALLOWED.match(command) or runner in EVIDENCE_FILES):
                    problems.append(f"commands.tsv:{number}: `{command}` can be run by a test: "
                                    "name the file that runs it, with no other proof")
                elif normalise(evidence) not in texts[runner]:
                    problems.append(f"{where}: {runner} no longer holds `{evidence}`, "
                                    f"which runs `{command}`")
            elif not pattern_for(command, placeholders).search(texts[runner]):
                problems.append(f"{where}: {runner} does not run `{command}` "
                                f"(placeholders as in tests/docs/placeholders.tsv)")
    if len(sys.argv) == 2:
        for command, (number, _, _) in table.items():
            if command not in shown:
                problems.append(f"commands.tsv:{number}: no page shows `{command}` any more")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) in the pages")
        return 1
    print(f"{len(shown)} commands shown, each run by a test; every link points at a file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
