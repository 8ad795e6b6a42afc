#!/usr/bin/env python3
"""Lists every interface text of the program's sources: the string literals passed to Translate,
the interface-text wrappers and the widget text setters. The English language list
(app/lang/en.txt) is this list; the other language lists are aligned with it line by line.

  extract_strings.py [--root DIR] --check   exit 1 (and show the differences) when en.txt is stale
  extract_strings.py [--root DIR] --write   update en.txt: new texts are appended, texts no longer
                                            in the code are removed from en.txt and, at the same
                                            line, from every other list, so the lists stay aligned
  extract_strings.py [--root DIR] --print   print the texts found
  extract_strings.py [--root DIR] --missing list, per language, the lines still empty (to fill)

--write appends an empty line to every other list for each new text, so the lists stay aligned
and the language content test fails until the new lines are translated.
"""
import argparse
import os
import re
import sys

# Calls whose string-literal arguments are interface texts.
TEXT_CALLS = {
    "Translate", "TranslateText", "UiText", "UiTextMark", "TrText", "SetTranslatedHint",
    "setText", "setToolTip", "setWindowTitle", "setPlaceholderText", "addItem", "addItems",
    "QLabel", "QPushButton", "QCheckBox", "QToolButton", "QRadioButton", "QGroupBox", "TExpander",
    "AddSection", "AddRowLabel", "AddEdit", "AddCombo", "AddCheck", "AddButton", "AddHint",
}
# Wrappers that hold a literal inside a text argument.
LITERAL_WRAPPERS = {"QStringLiteral", "QString", "fromUtf8", "fromLatin1", "QLatin1String", "u8", "tr"}
SOURCE_DIRS_SKIPPED = {"tests", "bench", "tools", "build", "third_party", "cmake", "scripts", "docs"}
LIST_FILE = os.path.join("app", "lang", "en.txt")
# The effect catalogue's rows are plain data: their list entries and slider captions (and the
# category captions, listed without their leading blanks) are interface texts too.
CATALOGUE_FILE = os.path.join("core", "U_EffectCatalogue.cpp")

TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<str>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<chr>'(?:[^'\\\n]|\\.)+')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>::|[()\[\]{},;])
  | (?P<other>.)
''', re.S | re.X)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "'": "'", "\\": "\\", "?": "?", "0": "\0"}


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n in "xuU":
            width = {"x": 2, "u": 4, "U": 8}[n]
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        else:
            out.append(ESCAPES.get(n, n))
            i += 2
    s = "".join(out)
    # \xNN sequences in narrow literals are UTF-8 bytes
    try:
        return s.encode("latin-1").decode("utf-8") if any(0x80 <= ord(ch) < 0x100 for ch in s) else s
    except (UnicodeEncodeError, UnicodeDecodeError):
        return s


def tokens(text):
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind == "comment" or (kind == "other" and m.group(kind).isspace()):
            continue
        if kind == "raw":
            yield ("str", m.group("rawbody"))
        elif kind == "str":
            yield ("str", unescape(m.group("body")))
        elif kind == "chr":
            continue
        else:
            yield (kind, m.group(kind))


def texts_of_source(text):
    toks = list(tokens(text))
    found = []
    for i, (kind, val) in enumerate(toks):
        if kind != "ident" or val not in TEXT_CALLS:
            continue
        if i + 1 >= len(toks) or toks[i + 1] != ("punct", "("):
            continue
        if i > 0 and toks[i - 1][1] in ("void", "QString", "bool", "int") :
            continue  # a declaration, not a call
        depth, j, pending = 0, i + 1, []
        wrapper_depths = []
        while j < len(toks):
            k, v = toks[j]
            if k == "punct" and v in "([{":
                opener = toks[j - 1]
                depth += 1
                if opener[0] == "ident" and opener[1] in LITERAL_WRAPPERS:
                    wrapper_depths.append(depth)
            elif k == "punct" and v in ")]}":
                if wrapper_depths and wrapper_depths[-1] == depth:
                    wrapper_depths.pop()
                depth -= 1
                if depth == 0:
                    break
            if k == "str" and (depth == 1 or (wrapper_depths and wrapper_depths[-1] == depth)):
                pending.append(v)
            else:
                if pending:
                    found.append("".join(pending))
                    pending = []
            j += 1
        if pending:
            found.append("".join(pending))
    return found


def catalogue_texts(text):
    """List entries and slider captions of the catalogue rows, and the category captions."""
    found = []
    start = text.find("#define QL_PAINTER_STYLE")
    rows = text.find("kRows[]")
    end = text.find("\n};", rows)
    if start < 0 or rows < 0 or end < 0:
        return found
    region = text[start:end]
    # A row opens with its number, its list entry and its name: the name is a file-name text.
    region = re.sub(r'(\{\s*\d+\s*,\s*(?:"(?:[^"\\]|\\.)*"|nullptr)\s*,\s*)(?:UiTextMark\()?"(?:[^"\\]|\\.)*"',
                    r"\1", region)
    found += [unescape(m) for m in re.findall(r'"((?:[^"\\\n]|\\.)*)"', region)]
    caps = text.find("kGroupCaptions[")
    if caps >= 0:
        body = text[caps:text.find("};", caps)]
        found += [unescape(m).strip() for m in re.findall(r'"((?:[^"\\\n]|\\.)*)"', body)]
    return found


def interface_texts(root):
    texts = set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        top = rel.split(os.sep)[0]
        if rel != "." and (top in SOURCE_DIRS_SKIPPED or top.startswith("build") or top.startswith(".")):
            dirnames[:] = []
            continue
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                source = f.read()
            found = texts_of_source(source)
            if os.path.normpath(os.path.join(rel, name)) == CATALOGUE_FILE:
                found += catalogue_texts(source)
            for t in found:
                for line in t.replace("\r\n", "\n").split("\n"):
                    line = line.strip("\r")
                    # Texts without a letter (numbers, symbols, format codes) are not translated.
                    if any(ch.isalpha() for ch in line) and line.strip() == line:
                        texts.add(line)
    return texts


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8-sig") as f:
        data = f.read()
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [l.rstrip("\r") for l in lines]


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(l + "\n" for l in lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--print", action="store_true")
    mode.add_argument("--missing", action="store_true")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    found = interface_texts(root)
    if args.print:
        for t in sorted(found):
            print(t)
        return 0
    list_path = os.path.join(root, LIST_FILE)
    current = read_lines(list_path)
    lang_dir = os.path.dirname(list_path)
    others = sorted(n for n in os.listdir(lang_dir) if n.endswith(".txt") and n != "en.txt") \
        if os.path.isdir(lang_dir) else []
    if args.missing:
        empty = 0
        for name in others:
            other = read_lines(os.path.join(lang_dir, name))
            other += [""] * (len(current) - len(other))
            for i, english in enumerate(current):
                if english and not other[i]:
                    print("%s:%d: %s" % (name, i + 1, english))
                    empty += 1
        return 1 if empty else 0
    missing = sorted(found - set(current))
    extra = sorted(set(l for l in current if l) - found)
    dupes = sorted(set(l for l in current if l and current.count(l) > 1))
    if args.check:
        if not (missing or extra or dupes):
            return 0
        for t in missing:
            print("not in %s: %s" % (LIST_FILE, t))
        for t in extra:
            print("no longer in the code: %s" % t)
        for t in dupes:
            print("twice in %s: %s" % (LIST_FILE, t))
        print("run tools/extract_strings.py --write to update the language lists")
        return 1
    # --write: drop stale lines everywhere at the same index, then append the new texts, leaving an
    # empty line in every other list for each (filled by a translator; --missing lists them).
    seen, drop = set(), set()
    for i, l in enumerate(current):
        if not l or l not in found or l in seen:
            drop.add(i)
        seen.add(l)
    os.makedirs(lang_dir, exist_ok=True)
    kept = [l for i, l in enumerate(current) if i not in drop]
    for name in others:
        p = os.path.join(lang_dir, name)
        other = read_lines(p)
        other += [""] * (len(current) - len(other))
        other = [l for i, l in enumerate(other[:len(current)]) if i not in drop]
        write_lines(p, other + [""] * len(missing))
    write_lines(list_path, kept + missing)
    print("%s: %d texts (%d new, %d removed)" % (LIST_FILE, len(kept) + len(missing), len(missing), len(drop)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
