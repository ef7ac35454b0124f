"""Lists the native recursions of core/ and extension/: the functions that call themselves, directly or
through others.

Every source is compiled at -O0 with GCC's -fcallgraph-info, which writes each translation unit's call graph
(every direct call the code makes, inline functions and template instances included, none inlined away); the
graphs are joined by symbol, and each strongly connected component with a cycle is one recursion. A call
through a pointer (a virtual function, a function pointer, the interpreter's slots) is no edge of the graph:
the functions that make one in our code are listed beside the recursions, so that a new one is seen too.

A recursion counts as guarded when every cycle in it passes a function whose body, or the body of a helper it
calls, compares the stack pointer against the thread's floor (StackGuard::exhausted, stack_exhausted,
step_too_deep, stack_floor). The list in tools/recursions.txt gives each recursion "guard:" or "bounded:" and
why; the check refuses a "guard:" the analysis does not find. Whether the guard's test is on every path through
its function is left to review.

  tools/recursions.py              print the recursions and the indirect callers
  tools/recursions.py --check      fail unless they are exactly those in tools/recursions.txt
  tools/recursions.py --update     rewrite tools/recursions.txt, keeping the reasons already given
"""

import argparse
import concurrent.futures
import functools
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCES = ("core/src", "extension/src")
LIST = ROOT / "tools" / "recursions.txt"
INDIRECT = "__indirect_call"

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')


def compile_flags():
    flags = ["-std=c++23", "-O0", "-w", "-fcallgraph-info", "-DFMT_SHARED", "-pthread"]
    flags += ["-I" + str(ROOT / "core" / "include"), "-I" + str(ROOT / "extension" / "src")]
    flags += ["-isystem", sysconfig.get_paths()["include"]]
    re2 = subprocess.run(["pkg-config", "--cflags", "re2"], capture_output=True, text=True, check=True)
    return flags + shlex.split(re2.stdout)


def sources():
    return sorted(p for d in SOURCES for p in (ROOT / d).rglob("*.cpp"))


def compile_graph(source, out_dir, flags):
    name = str(source.relative_to(ROOT)).replace("/", "__")
    obj = Path(out_dir) / (name + ".o")
    cmd = [os.environ.get("CXX", "g++"), *flags, "-c", str(source), "-o", str(obj)]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"compiling {source} failed:\n{done.stderr}")
    return obj.with_suffix(".ci")


def symbol(title):
    """One name per function across translation units. GCC prefixes a title with its unit's file name for
    functions it emits there on its own (inline, template, internal): only those of internal linkage keep it,
    since two units may hold different ones under one name. The complete- and base-object constructors and
    destructors are one function at -O0."""
    unit, sep, name = title.partition(":")
    if not sep or not name.startswith("_Z"):
        unit, name = "", title
    internal = name.startswith("_ZL") or "_GLOBAL__N" in name
    name = re.sub(r"(?<=[A-Za-z0-9_])([CD])1(?=[EI])", r"\g<1>2", name)
    return f"{unit}:{name}" if internal and unit else name


def display(label):
    """The function's signature without the template arguments GCC spells out after it, and where it is."""
    text, _, place = label.partition("\\n")
    text = text.split(" [with ")[0]
    return text, place


def read_graphs(paths):
    labels, edges = {}, {}
    for path in paths:
        for line in Path(path).read_text(errors="replace").splitlines():
            if m := NODE.match(line):
                labels.setdefault(symbol(m[1]), {})[m[2]] = None
            elif m := EDGE.match(line):
                edges.setdefault(symbol(m[1]), set()).add(symbol(m[2]) if m[2] != INDIRECT else INDIRECT)
    return labels, edges


def components(edges):
    """Strongly connected components (Tarjan's, without recursion) that hold a cycle."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in edges:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            else:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    members = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        members.append(member)
                        if member == node:
                            break
                    if len(members) > 1 or node in edges.get(node, ()):
                        found.append(members)
    return found


def demangled(symbols):
    names = [s.rpartition(":")[2] for s in symbols]
    done = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True)
    return dict(zip(symbols, done.stdout.splitlines()))


def findings(jobs):
    flags = compile_flags()
    with tempfile.TemporaryDirectory() as out_dir:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            graphs = list(pool.map(lambda s: compile_graph(s, out_dir, flags), sources()))
        labels, edges = read_graphs(graphs)
    found = components(edges)
    # GCC cuts some template instances' labels short; the symbol says what they are.
    cut = [m for members in found for m in members if any(display(l)[0].startswith(")") for l in labels.get(m, ()))]
    spelled = demangled(cut) if cut else {}

    def shown(sym):
        # A unit that only calls a function places it at its declaration: the definition is where its body is.
        found = [display(label) for label in labels.get(sym, {sym: None})]
        text, place = next((f for f in found if body_at(f[1])), found[0])
        return spelled.get(sym, text), place

    # A recursion is named by its functions in our sources; the standard library's that it passes through
    # (an algorithm calling our lambda, a container's copy) are left out of its name. It is guarded when every
    # cycle in it passes through a function that compares the stack pointer against the thread's floor.
    cycles = {}
    for members in found:
        named = [shown(m) for m in members]
        own = {text for text, place in named if ours(place)}
        key = tuple(sorted(own or {text for text, _ in named}))
        inside = set(members)
        # A step's guard may sit in a helper it calls (a depth check that also compares the stack pointer).
        unguarded = {
            m: {t for t in edges.get(m, ()) if t in inside}
            for m in members
            if not any(watches_stack(shown(f)[1]) for f in {m} | (edges.get(m, set()) - inside - {INDIRECT}))
        }
        unguarded = {m: {t for t in targets if t in unguarded} for m, targets in unguarded.items()}
        guards = sorted({short(text) for m, (text, place) in zip(members, named) if m not in unguarded})
        guarded = bool(guards) and not components(unguarded)
        if not guarded and os.environ.get("RECURSIONS_DEBUG"):
            for part in components(unguarded):
                print("unguarded:", [short(shown(m)[0]) for m in part], file=sys.stderr)
        cycles[key] = cycles.get(key, guards) if guarded else None
    indirect = set()
    for caller, targets in edges.items():
        text, place = shown(caller)
        if INDIRECT in targets and ours(place):
            indirect.add(text)
    return cycles, sorted(indirect)


def short(text):
    """A function's name without its return type and parameters."""
    name = text.split("(")[0] if not text.startswith("(") else text
    return name.split(" ")[-1]


GUARDS = ("exhausted()", "step_too_deep(", "stack_floor(")


def body_at(place):
    """The text of the function defined at file:line:column, from its first brace to the one that closes it;
    empty for a function with no body there (one the compiler made)."""
    path, _, rest = place.partition(":")
    line = int(rest.split(":")[0]) if rest else 0
    try:
        text = Path(path).read_text().splitlines()[line - 1 :]
    except (OSError, ValueError):
        return ""
    text = "\n".join(text)
    text = re.sub(r"//[^\n]*", "", text)
    # An empty brace pair before the body is a default argument's value.
    start = next((m.start() for m in re.finditer(r"\{(?!\s*\})", text)), -1)
    if start < 0 or ";" in text[:start]:
        return ""
    depth = 0
    for at in range(start, len(text)):
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        if depth == 0:
            return text[start : at + 1]
    return ""


@functools.cache
def watches_stack(place):
    body = body_at(place)
    return any(guard in body for guard in GUARDS)


def ours(place):
    return place.startswith(str(ROOT / "core") + "/") or place.startswith(str(ROOT / "extension") + "/")


# The list: one block per recursion or indirect caller, its functions one per line, then its reason on lines
# that begin with "  " (a guard, or why its depth is bounded). Lines beginning with "#" are comments.
def read_list(path):
    blocks = {}
    if not path.exists():
        return blocks
    current, reason = [], []
    for line in path.read_text().splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                blocks[tuple(sorted(current))] = "\n".join(reason)
            current, reason = [], []
        elif line.startswith("  "):
            reason.append(line)
        else:
            current.append(line.strip())
    return blocks


def entry_key(kind, names):
    return tuple(sorted(f"{kind} {n}" for n in names))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")))
    args = parser.parse_args()
    cycles, indirect = findings(args.jobs)
    guards = {entry_key("recursion:", c): g for c, g in cycles.items()}
    keys = sorted([*guards, *(entry_key("indirect:", (n,)) for n in indirect)])
    listed = read_list(LIST)

    def proposed(key):
        if key in listed:
            return listed[key]
        if key in guards and guards[key]:
            return "  guard: " + ", ".join(guards[key])
        return "  bounded: TODO" if key in guards else "  TODO: what it calls"

    if args.update:
        header = [line for line in LIST.read_text().splitlines() if line.startswith("#")] if LIST.exists() else []
        out = header + [""]
        for key in keys:
            out += [*key, proposed(key), ""]
        LIST.write_text("\n".join(out))
        return 0
    if not args.check:
        for key in keys:
            print("\n".join([*key, proposed(key)]) + "\n")
        return 0
    problems = {
        "not in tools/recursions.txt": [k for k in keys if k not in listed],
        "listed but no longer found": [k for k in listed if k not in keys],
        "listed without a reason": [k for k in keys if k in listed and (not listed[k].strip() or "TODO" in listed[k])],
        # The analysis decides which recursions are guarded; the list cannot claim otherwise.
        "listed with a guard, but a cycle in it does not watch the stack": [
            k for k in keys if k in guards and not guards[k] and listed.get(k, "").lstrip().startswith("guard:")
        ],
        "guarded, but listed as bounded": [
            k for k in keys if guards.get(k) and listed.get(k, "").lstrip().startswith("bounded:")
        ],
        "a recursion's reason must begin with guard: or bounded:": [
            k for k in keys if k in guards and k in listed and not listed[k].lstrip().startswith(("guard:", "bounded:"))
        ],
    }
    for title, group in problems.items():
        if group:
            print(f"{title}:")
            for key in group:
                print("\n".join("  " + n for n in key) + "\n")
    return 1 if any(problems.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
