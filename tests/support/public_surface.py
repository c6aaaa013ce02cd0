"""The public surface of the library's headers, read from their text.

Tarsa300.h and Tarsa300.hpp are plain declarations: enums, records, functions, a few
constants and aliases, in a namespace or an extern "C" block. This module reads them
into data that tests compare with what other parts of the project name: the functions
(with their parameters), the enums and their values, the records with their fields
and member functions, the constants and the aliases. It is no C++ parser: function
bodies and initialisers are kept as text or skipped, templates are recorded by name,
and the preprocessor's lines are dropped (both branches of an #if are read).

    c = parse_header("Tarsa300.h")
    cpp = parse_header("Tarsa300.hpp", known=c.enumerators())
    cpp.scope("tarsa300").records["Card"].methods
"""

from __future__ import annotations

import dataclasses
import pathlib
import re

# Words before a declaration that say how it is declared, not what it is.
_SPECIFIERS = {
    "TARSA300_API", "static", "inline", "constexpr", "extern", "virtual", "explicit",
    "friend", "typedef", "mutable", "consteval", "constinit",
}
# Words that end a type, never a parameter's name ("unsigned int").
_TYPE_WORDS = {"int", "char", "short", "long", "signed", "unsigned", "float", "double",
               "bool", "void"}
# Words after a function's parameters.
_QUALIFIERS = {"const", "noexcept", "override", "final", "volatile", "&", "&&"}

_TOKEN = re.compile(
    r"""
    (?P<space>\s+)
  | (?P<string>"(?:\\.|[^"\\])*")
  | (?P<char>'(?:\\.|[^'\\])*')
  | (?P<number>\.?\d(?:[\w.]|[eEpP][+-])*)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<punct>::|->|\.\.\.|&&|\|\||<<|>>|<=|>=|==|!=|[-+*/%&|^~!=<>?:;,.(){}\[\]#])
    """,
    re.VERBOSE,
)
_DIRECTIVE = re.compile(r"[ \t]*#")  # a preprocessor line, from its start


@dataclasses.dataclass
class Parameter:
    type: str
    name: str  # "" when the declaration names none
    default: str | None = None


@dataclasses.dataclass
class Function:
    name: str
    returns: str  # "" for a constructor or destructor
    parameters: list[Parameter]
    scope: str  # "tarsa300", "tarsa300::Card", "" for the global scope
    specifiers: set[str] = dataclasses.field(default_factory=set)  # static, inline, ...
    qualifiers: set[str] = dataclasses.field(default_factory=set)  # const, noexcept
    exported: bool = False  # declared with TARSA300_API (or in a TARSA300_API class)
    deleted: bool = False  # = delete
    access: str = "public"

    @property
    def special(self) -> bool:
        """A constructor, destructor or operator: part of the class, not an operation."""
        record = self.scope.rsplit("::", 1)[-1]
        return self.name in (record, "~" + record) or self.name.startswith("operator")


@dataclasses.dataclass
class Field:
    name: str
    type: str
    default: str | None = None  # the initialiser as written ("0", "{}", "Severity::error")
    array: str | None = None  # the extent as written ("128"), for an array
    access: str = "public"


@dataclasses.dataclass
class Enumerator:
    name: str
    text: str | None  # the value as written, None when it follows the one before
    value: int | str  # the value, or the text when it cannot be worked out


@dataclasses.dataclass
class Enum:
    name: str  # "" for an anonymous enum
    scope: str
    scoped: bool  # enum class
    underlying: str | None
    enumerators: list[Enumerator]

    def values(self) -> dict[str, int | str]:
        return {e.name: e.value for e in self.enumerators}


@dataclasses.dataclass
class Record:
    name: str
    scope: str
    kind: str  # "struct" or "class"
    fields: list[Field] = dataclasses.field(default_factory=list)
    methods: list[Function] = dataclasses.field(default_factory=list)
    aliases: dict[str, str] = dataclasses.field(default_factory=dict)
    nested: list[str] = dataclasses.field(default_factory=list)  # types declared inside
    bases: list[str] = dataclasses.field(default_factory=list)
    exported: bool = False
    template: bool = False  # a template or a specialisation of one

    def method_names(self, *, public_only: bool = True, operations_only: bool = False):
        return {m.name for m in self.methods
                if (m.access == "public" or not public_only)
                and not (operations_only and m.special)}


@dataclasses.dataclass
class Constant:
    name: str
    type: str
    value: str | None
    scope: str


@dataclasses.dataclass
class Surface:
    functions: list[Function] = dataclasses.field(default_factory=list)
    enums: list[Enum] = dataclasses.field(default_factory=list)
    records: dict[str, Record] = dataclasses.field(default_factory=dict)  # by qualified name
    constants: list[Constant] = dataclasses.field(default_factory=list)
    aliases: dict[str, str] = dataclasses.field(default_factory=dict)  # by qualified name

    def scope(self, name: str) -> "ScopeView":
        return ScopeView(self, name)

    def enumerators(self) -> dict[str, int | str]:
        """Every enumerator by its unqualified name (C's), and by its qualified one."""
        known = {}
        for enum in self.enums:
            for e in enum.enumerators:
                if not enum.scoped:
                    known[e.name] = e.value
                known[_qualified(_qualified(enum.scope, enum.name), e.name)] = e.value
        return known

    def function(self, name: str) -> Function:
        matches = [f for f in self.functions if f.name == name]
        if len(matches) != 1:
            raise KeyError(f"{len(matches)} free functions named {name}")
        return matches[0]


@dataclasses.dataclass
class ScopeView:
    """What one namespace declares, by unqualified names."""

    surface: Surface
    name: str

    @property
    def functions(self) -> list[Function]:
        return [f for f in self.surface.functions if f.scope == self.name]

    @property
    def enums(self) -> dict[str, Enum]:
        return {e.name: e for e in self.surface.enums if e.scope == self.name and e.name}

    @property
    def records(self) -> dict[str, Record]:
        return {r.name: r for r in self.surface.records.values() if r.scope == self.name}

    @property
    def constants(self) -> dict[str, Constant]:
        return {c.name: c for c in self.surface.constants if c.scope == self.name}

    @property
    def aliases(self) -> dict[str, str]:
        prefix = self.name + "::" if self.name else ""
        return {k[len(prefix):]: v for k, v in self.surface.aliases.items()
                if k.startswith(prefix) and "::" not in k[len(prefix):]}


def _qualified(scope: str, name: str) -> str:
    return f"{scope}::{name}" if scope and name else scope or name


def _strip(text: str) -> str:
    """The text without comments and preprocessor lines; strings kept."""
    out, i, n = [], 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and _DIRECTIVE.match(text, i):
            # A directive, with its continuation lines.
            while i < n:
                end = text.find("\n", i)
                end = n if end < 0 else end
                continued = text[i:end].rstrip().endswith("\\")
                i = end + 1
                if not continued:
                    break
            out.append("\n")
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            chunk = text[i:n if end < 0 else end + 2]
            out.append("\n" * chunk.count("\n") or " ")
            i = n if end < 0 else end + 2
            continue
        if c in "\"'":
            m = _TOKEN.match(text, i)
            out.append(m.group(0))
            i = m.end()
            line_start = False
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def _tokens(text: str) -> list[str]:
    tokens, i = [], 0
    while i < len(text):
        m = _TOKEN.match(text, i)
        if not m:
            raise ValueError(f"cannot read {text[i:i + 20]!r}")
        if m.lastgroup != "space":
            tokens.append(m.group(0))
        i = m.end()
    return tokens


def _join(tokens: list[str]) -> str:
    """Tokens as a C++ programmer writes them: "const std::string&", "std::array<int, 2>"."""
    text = ""
    for t in tokens:
        wordlike = t[0].isalnum() or t[0] in "_\"'"
        if text and wordlike and (text[-1].isalnum() or text[-1] in "_\"'>*&"):
            text += " "
        elif text and text[-1] == "," and t != ",":
            text += " "
        elif t == "=" or (text.endswith("=") and t != "="):
            text += " "
        text += t
    return text


_OPEN = {"(": ")", "[": "]", "{": "}"}


def _balanced(tokens: list[str], i: int) -> int:
    """The index after the bracket that closes the one at tokens[i]."""
    stack = []
    while i < len(tokens):
        t = tokens[i]
        if t in _OPEN:
            stack.append(_OPEN[t])
        elif stack and t == stack[-1]:
            stack.pop()
            if not stack:
                return i + 1
        i += 1
    raise ValueError("unbalanced brackets")


def _split(tokens: list[str], separator: str = ",") -> list[list[str]]:
    """Splits at `separator` outside brackets and template arguments."""
    parts, current, depth, angle = [], [], 0, 0
    for t in tokens:
        if t in _OPEN:
            depth += 1
        elif t in _OPEN.values():
            depth -= 1
        elif t == "<" and depth == 0 and current and (current[-1][0].isalpha() or
                                                       current[-1][0] == "_"):
            angle += 1
        elif t == ">" and angle:
            angle -= 1
        elif t == ">>" and angle:
            angle = max(0, angle - 2)
        if t == separator and depth == 0 and angle == 0:
            parts.append(current)
            current = []
        else:
            current.append(t)
    if current or parts:
        parts.append(current)
    return parts


def _evaluate(text: str, known: dict[str, int | str]) -> int | str:
    """An enumerator's value: an integer, a name known before, or simple arithmetic."""
    expression = re.sub(r"(?<=\d)[uUlL]+\b", "", text)
    names = {}
    for word in set(re.findall(r"\b[A-Za-z_][\w:]*", expression)):
        value = known.get(word)
        if not isinstance(value, int):
            return text
        names[word] = value
    expression = re.sub(r"\b[A-Za-z_][\w:]*", lambda m: str(names[m.group(0)]), expression)
    if not re.fullmatch(r"[\d\sxXa-fA-F()+\-*|&<>~]*", expression):
        return text
    try:
        return int(eval(expression, {"__builtins__": {}}))  # digits and operators only
    except (SyntaxError, ValueError, TypeError, ZeroDivisionError):
        return text


class _Reader:
    def __init__(self, tokens: list[str], known: dict[str, int | str]):
        self.t = tokens
        self.known = dict(known)
        self.surface = Surface()

    def read(self) -> Surface:
        i = self.block(0, "", None)
        if i != len(self.t):
            raise ValueError(f"stray {self.t[i]!r}")
        return self.surface

    # A sequence of declarations up to the closing brace (or the end); `record` is the
    # class or struct being read, if any.
    def block(self, i: int, scope: str, record: Record | None) -> int:
        access = "private" if record and record.kind == "class" else "public"
        while i < len(self.t) and self.t[i] != "}":
            t = self.t[i]
            if t == ";":
                i += 1
            elif record and t in ("public", "private", "protected") and self.t[i + 1] == ":":
                access = t
                i += 2
            elif t == "namespace":
                j = i + 1
                name = []
                while self.t[j] != "{":
                    name.append(self.t[j])
                    j += 1
                j = self.block(j + 1, _qualified(scope, "".join(name)), None)
                i = j + 1
            elif t == "extern" and self.t[i + 1].startswith('"') and self.t[i + 2] == "{":
                i = self.block(i + 3, scope, record) + 1
            else:
                i = self.declaration(i, scope, record, access)
        return i

    def declaration(self, i: int, scope: str, record: Record | None, access: str) -> int:
        start = i
        template = False
        if self.t[i] == "template":
            template = True
            i = self.angle_end(i + 1)
        head = []
        while True:
            t = self.t[i]
            if t == ";":
                self.statement(head, scope, record, access, template)
                return i + 1
            if t == "{":
                kind = self.kind(head)
                if kind in ("struct", "class", "union"):
                    return self.record(head, i, scope, record, access, template)
                if kind == "enum":
                    return self.enum(head, i, scope)
                if head and (head[-1] == ")" or head[-1] in _QUALIFIERS):
                    # A function with its body: the declaration is what stands before it.
                    self.statement(head, scope, record, access, template)
                    return _balanced(self.t, i)
                end = _balanced(self.t, i)  # a brace initialiser
                head.extend(self.t[i:end])
                i = end
                continue
            if t in ("(", "["):
                end = _balanced(self.t, i)
                head.extend(self.t[i:end])
                i = end
                continue
            head.append(t)
            i += 1
            if i >= len(self.t):
                raise ValueError(f"unterminated declaration at {' '.join(self.t[start:i])}")

    def angle_end(self, i: int) -> int:
        depth = 0
        while True:
            t = self.t[i]
            depth += {"<": 1, ">": -1, ">>": -2}.get(t, 0)
            i += 1
            if depth <= 0:
                return i

    @staticmethod
    def kind(head: list[str]) -> str | None:
        words = [t for t in head if t not in _SPECIFIERS]
        if words and words[0] in ("struct", "class", "union", "enum"):
            return words[0]
        return None

    def record(self, head, i, scope, outer, access, template) -> int:
        words = [t for t in head if t not in _SPECIFIERS]
        exported = "TARSA300_API" in head
        kind = words[0]
        rest = [t for t in words[1:] if t != "TARSA300_API"]
        bases = []
        if ":" in rest:
            colon = rest.index(":")
            bases = [_join([t for t in b if t not in ("public", "private", "protected")])
                     for b in _split(rest[colon + 1:])]
            rest = rest[:colon]
        name = _join(rest)
        qualified_scope = scope  # an inner record's scope names the outer one already
        record = Record(name=name, scope=qualified_scope, kind=kind, bases=bases,
                        exported=exported, template=template)
        end = self.block(i + 1, _qualified(qualified_scope, name), record)
        end += 1  # the closing brace
        # typedef struct X {...} X; or struct {...} a, b;
        trailing = []
        while self.t[end] != ";":
            trailing.append(self.t[end])
            end += 1
        if not name and trailing:
            record.name = name = trailing[0]
        self.surface.records[_qualified(qualified_scope, name)] = record
        if "typedef" in head and trailing and trailing[0] != name:
            self.surface.aliases[_qualified(qualified_scope, trailing[0])] = name
        if outer:
            outer.nested.append(name)
        return end + 1

    def enum(self, head, i, scope) -> int:
        words = [t for t in head if t not in _SPECIFIERS]
        scoped = len(words) > 1 and words[1] in ("class", "struct")
        rest = words[2:] if scoped else words[1:]
        underlying = None
        if ":" in rest:
            colon = rest.index(":")
            underlying = _join(rest[colon + 1:])
            rest = rest[:colon]
        name = _join(rest)
        end = _balanced(self.t, i)
        enumerators, previous = [], -1
        for item in _split(self.t[i + 1:end - 1]):
            if not item:
                continue
            if "=" in item:
                text = _join(item[item.index("=") + 1:])
                value = _evaluate(text, self.known)
            else:
                text = None
                value = previous + 1 if isinstance(previous, int) else f"{previous} + 1"
            enumerators.append(Enumerator(item[0], text, value))
            previous = value
            if not scoped:
                self.known[item[0]] = value
            self.known[_qualified(_qualified(scope, name), item[0])] = value
        trailing = []
        while self.t[end] != ";":
            trailing.append(self.t[end])
            end += 1
        if not name and "typedef" in head and trailing:
            name = trailing[0]
        self.surface.enums.append(Enum(name, scope, scoped, underlying, enumerators))
        return end + 1

    def statement(self, head, scope, record, access, template):
        if not head:
            return
        owner = scope  # a record's members are read in the record's own scope
        if head[0] == "using":
            if "=" in head:
                name = head[1]
                target = _join(head[head.index("=") + 1:])
                (record.aliases if record else self.surface.aliases)[
                    name if record else _qualified(scope, name)] = target
            return
        if head[0] == "static_assert" or head[0] in ("struct", "class", "union", "enum"):
            if record and head[0] in ("struct", "class") and len(head) == 2:
                record.nested.append(head[1])  # a nested type declared here
            return
        if head[0] == "typedef":
            self.surface.aliases[_qualified(scope, head[-1])] = _join(head[1:-1])
            return
        paren = self.call_parenthesis(head)
        if paren is not None:
            self.function(head, paren, owner, record, access)
        elif not template:
            self.variables(head, owner, record, access)

    @staticmethod
    def call_parenthesis(head: list[str]) -> int | None:
        """Where a function's parameter list opens, if the statement declares one."""
        depth = 0
        for k, t in enumerate(head):
            if t in ("{", "["):
                depth += 1
            elif t in ("}", "]"):
                depth -= 1
            elif depth:
                continue
            elif t == "=" and head[k - 1:k] != ["operator"]:
                return None  # a variable with an initialiser
            elif t == "(" and k > 0:
                before = head[k - 1]
                if before[0].isalpha() or before[0] == "_" or head[k - 2:k - 1] == ["operator"]:
                    return k
                return None
        return None

    def function(self, head, paren, owner, record, access):
        close = _balanced(head, paren)
        name_start = paren - 1
        if "operator" in head[:paren]:
            name_start = head.index("operator")
        if name_start > 0 and head[name_start - 1] == "~":
            name_start -= 1
        name = "".join(head[name_start:paren])
        before = head[:name_start]
        specifiers = {t for t in before if t in _SPECIFIERS}
        returns = _join([t for t in before if t not in _SPECIFIERS])
        if not returns and not (record and name in (record.name, "~" + record.name)):
            return  # a macro's use (TARSA300_STATIC_ASSERT(...)), not a declaration
        parameters = []
        for part in _split(head[paren + 1:close - 1]):
            if not part or part == ["void"]:
                continue
            default = None
            if "=" in part:
                k = part.index("=")
                default = _join(part[k + 1:])
                part = part[:k]
            if len(part) > 1 and (part[-1][0].isalpha() or part[-1][0] == "_") \
                    and part[-2] != "::" and part[-1] not in _TYPE_WORDS:
                parameters.append(Parameter(_join(part[:-1]), part[-1], default))
            else:
                parameters.append(Parameter(_join(part), "", default))
        after = head[close:]
        deleted = after[-2:] == ["=", "delete"]
        qualifiers = {t for t in after if t in _QUALIFIERS}
        function = Function(name=name, returns=returns, parameters=parameters, scope=owner,
                            specifiers=specifiers, qualifiers=qualifiers,
                            exported="TARSA300_API" in head or bool(record and record.exported),
                            deleted=deleted, access=access)
        (record.methods if record else self.surface.functions).append(function)

    def variables(self, head, owner, record, access):
        specifiers = [t for t in head if t in _SPECIFIERS]
        words = [t for t in head if t not in _SPECIFIERS]
        declarators = _split(words)
        first = declarators[0]
        # The base type is what stands before the first declarator's name.
        end = len(first)
        for k, t in enumerate(first):
            if t in ("=", "{", "["):
                end = k
                break
        base = first[:end - 1]
        for n, d in enumerate(declarators):
            if n:
                d = base + d
            value_at = next((k for k, t in enumerate(d) if t in ("=", "{", "[")), len(d))
            name = d[value_at - 1]
            type_text = _join(d[:value_at - 1])
            rest = d[value_at:]
            array = None
            if rest[:1] == ["["]:
                close = _balanced(rest, 0)
                array = _join(rest[1:close - 1])
                rest = rest[close:]
            default = None
            if rest[:1] == ["="]:
                default = _join(rest[1:])
            elif rest[:1] == ["{"]:
                default = _join(rest)
            if record:
                record.fields.append(Field(name, type_text, default, array, access))
            elif "constexpr" in specifiers or "const" in d[:value_at]:
                self.surface.constants.append(Constant(name, type_text, default, owner))


def parse_text(text: str, known: dict[str, int | str] | None = None) -> Surface:
    """The surface of a header's text; `known` gives enumerators it refers to by name."""
    return _Reader(_tokens(_strip(text)), known or {}).read()


def parse_header(path: str | pathlib.Path, known: dict[str, int | str] | None = None) -> Surface:
    return parse_text(pathlib.Path(path).read_text(), known)


def parse_public_headers(folder: str | pathlib.Path) -> tuple[Surface, Surface]:
    """Tarsa300.h and Tarsa300.hpp of `folder`, the second with the first's enumerators."""
    folder = pathlib.Path(folder)
    c = parse_header(folder / "Tarsa300.h")
    return c, parse_header(folder / "Tarsa300.hpp", c.enumerators())
