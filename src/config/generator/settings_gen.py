#!/usr/bin/env python3
"""Generates settings records from a schema file (see src/config/README.md).

    settings_gen.py SCHEMA OUT_HEADER OUT_SOURCE [--include-prefix config]
    settings_gen.py --out-dir DIR SCHEMA... [--include-prefix config]
    settings_gen.py --vector-default-cases OUT SCHEMA...

Reads one .schema file (and the files it imports, for their type names) and
writes one C++ header and source: the records and enums, their default
values, the libconfig readers and writers, the diff functions and the field
descriptor tables. --out-dir does the same for each schema named, into
DIR/<schema name>.h and DIR/<schema name>.cpp, in one process (the build
runs it once per library: starting the interpreter cost more than
generating a schema's code). A file whose text is unchanged is not
rewritten, so only the sources that changed are compiled again.
Standard library only.
"""

import argparse
import os
import re
import sys

SCALAR_KINDS = {
    # kind: (C++ type, accessor suffix, FieldType, message type name)
    "Int": ("i32", "i32", "Int", "i32"),
    "Long": ("i64", "i64", "Long", "i64"),
    "Float": ("r32", "r32", "Float", "r32"),
    "Bool": ("bool", "bool", "Bool", "bool"),
    "String": ("std::string", "string", "String", "std::string"),
    "Vec2i": ("Vec2i", "vec2i", "Vec2i", "Vec2i"),
    "Vec4i": ("Vec4i", "vec4i", "Vec4i", "Vec4i"),
    "Vec2": ("Vec2", "vec2", "Vec2", "Vec2"),
    "Vec3": ("Vec3", "vec3", "Vec3", "Vec3"),
    "Vec4": ("Vec4", "vec4", "Vec4", "Vec4"),
    "EulerDeg": ("Vec3", "euler_deg", "EulerDeg", "Vec3"),
    "EulerRad": ("Vec3", "euler_rad", "EulerRad", "Vec3"),
    "Quat": ("Quat", "quat", "Quat", "Quat"),
    "Rotation": ("Kavo::Rotation", "rotation", "Rotation", "Kavo::Rotation"),
    "Uuid": ("Kavo::Uuid", "uuid", "Uuid", "Kavo::Uuid"),
}
# Element kinds of vectors, and of options (stored in arrays: scalars only).
VECTOR_ELEMENT_KINDS = {"Int", "Long", "Float", "String", "Uuid", "Vec2i", "Vec4i", "Vec2", "Vec3",
                        "Vec4", "Quat", "Rotation"}
OPTION_ELEMENT_KINDS = {"Int", "Long", "Float", "Bool", "String"}
FLOAT_VECTORS = {"Vec2": 2, "Vec3": 3, "Vec4": 4, "EulerDeg": 3, "EulerRad": 3, "Quat": 4}
INT_VECTORS = {"Vec2i": 2, "Vec4i": 4}
CPP_KEYWORDS = {"default", "delete", "new", "class", "struct", "union", "enum", "int", "float", "double", "bool",
                "char", "auto", "register", "this", "template", "typename", "public", "private", "protected",
                "switch", "case", "return", "true", "false", "operator", "namespace", "using", "static", "const",
                "volatile", "virtual", "explicit", "friend", "inline", "signed", "unsigned", "short", "long",
                "void", "do", "if", "else", "for", "while", "break", "continue", "goto", "try", "catch", "throw",
                "and", "or", "not", "xor", "export", "extern", "mutable", "sizeof", "typedef", "asm", "concept",
                "requires", "NULL"}


class SchemaError(Exception):
    pass


def snake(name):
    """CamelCase to snake_case: KavoSettingsLog -> kavo_settings_log, NvMedia -> nv_media."""
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    s = re.sub(r"(?<=[A-Z])([A-Z][a-z])", r"_\1", s)
    return s.lower()


def local(cpp):
    """A type name as written inside namespace Kavo::Config."""
    return cpp[len("Kavo::Config::"):] if cpp.startswith("Kavo::Config::") else cpp


def cpp_ident(name):
    return name + "_" if name in CPP_KEYWORDS else name


def c_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 32:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


# --- Tokenizer -------------------------------------------------------------

TOKEN_RE = re.compile(r"""
    (?P<space>[ \t\r\n]+|\#[^\n]*)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<number>[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<punct>[{}()\[\]<>:,=])
""", re.VERBOSE)


class Token:
    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return "%s %r" % (self.kind, self.text)


def tokenize(text, path):
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise SchemaError("%s:%d: unexpected character %r" % (path, line, text[pos]))
        kind = m.lastgroup
        value = m.group(kind)
        if kind != "space":
            if kind == "string":
                value = bytes(value[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
            tokens.append(Token(kind, value, line))
        line += m.group(0).count("\n")
        pos = m.end()
    tokens.append(Token("end", "", line))
    return tokens


class Parser:
    def __init__(self, tokens, path):
        self.tokens, self.pos, self.path = tokens, 0, path

    def peek(self, offset=0):
        return self.tokens[self.pos + offset]

    def next(self):
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def error(self, message, token=None):
        token = token or self.peek()
        return SchemaError("%s:%d: %s" % (self.path, token.line, message))

    def expect(self, text):
        token = self.next()
        if token.text != text or token.kind == "string":
            raise self.error("expected %r, found %r" % (text, token.text), token)
        return token

    def accept(self, text):
        if self.peek().text == text and self.peek().kind != "string":
            self.pos += 1
            return True
        return False

    def name(self):
        token = self.next()
        if token.kind != "name":
            raise self.error("expected a name, found %r" % token.text, token)
        return token.text

    def string(self):
        token = self.next()
        if token.kind != "string":
            raise self.error("expected a string, found %r" % token.text, token)
        return token.text

    # A default value: number, name, string, (tuple), [list], {record}.
    def value(self):
        token = self.peek()
        if token.kind in ("number", "string"):
            self.next()
            return (token.kind, token.text)
        if token.text == "(":
            self.next()
            items = []
            while not self.accept(")"):
                items.append(self.value())
                self.accept(",")
            return ("tuple", items)
        if token.text == "[":
            self.next()
            items = []
            while not self.accept("]"):
                items.append(self.value())
                self.accept(",")
            return ("list", items)
        if token.text == "{":
            self.next()
            members = []
            while not self.accept("}"):
                field = self.name()
                self.expect("=")
                members.append((field, self.value()))
                self.accept(",")
            return ("record", members)
        if token.kind == "name":
            self.next()
            if token.text == "code":
                return ("code", self.string())
            return ("name", token.text)
        raise self.error("expected a value, found %r" % token.text)


# --- Schema model ----------------------------------------------------------

class Enum:
    def __init__(self, name, cpp, extern, values, last, path, line):
        self.name, self.cpp, self.extern = name, cpp, extern
        self.values = values  # [(name, number, display or None)]
        self.last = last      # (name, number) or None
        self.stem = snake(name)
        self.path, self.line = path, line
        self.display = any(v[2] is not None for v in values)
        if self.display and not all(v[2] is not None for v in values):
            raise SchemaError("%s:%d: enum %s gives display texts for some values only" % (path, line, name))

    def member(self, value_name):
        for name, _, _ in self.values:
            if name == value_name:
                return "%s::%s" % (local(self.cpp), cpp_ident(name))
        if self.last and self.last[0] == value_name:
            return "%s::%s" % (local(self.cpp), cpp_ident(value_name))
        raise SchemaError("%s: %s is no value of enum %s" % (self.path, value_name, self.name))


class Field:
    def __init__(self, name, kind, line):
        self.name, self.kind, self.line = name, kind, line
        self.default = None
        self.required = False
        self.merge = False
        self.noundo = False
        self.transient = False   # a member in memory only: no descriptor, never read, written or compared
        self.omit_when = None    # (selector field, enum value name): not written while the selector has it
        self.optional_selector = False  # union: the selector is saved like an optional field
        self.keep_unknown_name = False  # optional enum: a name matching no value is kept and written back
        self.range = None        # (low, high) number texts: a value read outside them is clamped and logged
        self.names_file = None   # read, write, folder or device: the string names a file (FileRole)


class Record:
    def __init__(self, name, fields, path, line, union_of=None):
        self.name, self.fields, self.path, self.line = name, fields, path, line
        self.cpp = "Kavo::Config::" + name
        self.stem = snake(name)
        self.union_of = union_of  # enum name for union data records

    def stored_fields(self):
        """The fields of the descriptor table: all but the transient ones."""
        return [f for f in self.fields if not f.transient]

    def has_required(self):
        return any(f.required or f.kind[0] == "union" for f in self.stored_fields())


class Schema:
    def __init__(self):
        self.enums, self.records, self.order = {}, {}, []
        self.includes, self.imports = [], []
        self.local_enums, self.local_records = [], []


def parse_kind(p):
    name = p.name()
    if name in ("Vector", "Option", "Union"):
        p.expect("<")
        inner = p.name()
        p.expect(">")
        return (name.lower(), inner)
    return ("type", name)


def parse_file(path, schema, local, seen):
    path = os.path.abspath(path)
    if path in seen:
        return
    seen.add(path)
    with open(path, encoding="utf-8") as f:
        p = Parser(tokenize(f.read(), path), path)
    while p.peek().kind != "end":
        keyword = p.name()
        line = p.tokens[p.pos - 1].line
        if keyword == "include":
            header = p.string()
            if local:
                schema.includes.append(header)
        elif keyword == "import":
            other = p.string()
            if local:
                schema.imports.append(other)
            parse_file(os.path.join(os.path.dirname(path), other + ".schema"), schema, False, seen)
        elif keyword == "enum":
            parse_enum(p, schema, local, path, line)
        elif keyword == "record":
            name = p.name()
            record = Record(name, parse_fields(p), path, line)
            add_record(schema, record, local)
        elif keyword == "union":
            name = p.name()
            p.expect(":")
            selector = p.name()
            record = Record(name + "Union", parse_fields(p), path, line, union_of=selector)
            record.stem = snake(name) + "_union"
            add_record(schema, record, local)
        else:
            raise p.error("expected include, import, enum, record or union, found %r" % keyword)


def add_record(schema, record, local):
    if record.name in schema.records or record.name in schema.enums:
        raise SchemaError("%s:%d: %s is defined twice" % (record.path, record.line, record.name))
    schema.records[record.name] = record
    if local:
        schema.local_records.append(record)


def parse_enum(p, schema, local, path, line):
    qualified = p.name()
    extern = p.accept("extern")
    cpp = qualified if "::" in qualified else "Kavo::Config::" + qualified
    name = qualified.split("::")[-1]
    p.expect("{")
    entries = []
    while not p.accept("}"):
        value_name = p.name()
        number = None
        display = None
        if p.accept("="):
            token = p.next()
            if token.kind != "number":
                raise p.error("expected a number", token)
            number = int(token.text)
        if p.peek().kind == "string":
            display = p.string()
        p.accept(",")
        entries.append((value_name, number, display))
    last = None
    if entries and (entries[-1][0] == "last" or entries[-1][0].endswith("_last")):
        alias = entries.pop()
        if alias[1] is not None:
            last = (alias[0], alias[1])
        else:
            last = (alias[0], len(entries))
    values, next_number = [], 0
    for value_name, number, display in entries:
        if number is None:
            number = next_number
        values.append((value_name, number, display))
        next_number = number + 1
    if not values:
        raise SchemaError("%s:%d: enum %s has no values" % (path, line, name))
    enum = Enum(name, cpp, extern, values, last, path, line)
    if name in schema.enums or name in schema.records:
        raise SchemaError("%s:%d: %s is defined twice" % (path, line, name))
    schema.enums[name] = enum
    if local:
        schema.local_enums.append(enum)


def parse_range(p, field):
    """`range(low, high)` of an Int, Long or Float field; the default must lie inside."""
    if field.kind not in (("type", "Int"), ("type", "Long"), ("type", "Float")):
        raise p.error("range applies to Int, Long and Float fields only, not %s" % field.name)
    p.expect("(")
    bounds = []
    for i in range(2):
        token = p.next()
        if token.kind != "number":
            raise p.error("expected a number in the range of %s, found %r" % (field.name, token.text), token)
        bounds.append(token.text)
        if i == 0:
            p.expect(",")
    p.expect(")")
    low, high = float(bounds[0]), float(bounds[1])
    if field.kind[1] != "Float" and not all(re.fullmatch(r"[-+]?\d+", b) for b in bounds):
        raise p.error("the range of integer field %s takes integers" % field.name)
    if low > high:
        raise p.error("the range of %s is empty" % field.name)
    if field.default is not None and field.default[0] == "number" and not low <= float(field.default[1]) <= high:
        raise p.error("the default of %s lies outside its range" % field.name)
    return tuple(bounds)


FILE_ROLES = ("read", "write", "folder", "device")


def parse_names_file(p, field):
    """`names_file(role)` of a String field (or a Vector or Option of String)."""
    if field.kind not in (("type", "String"), ("vector", "String"), ("option", "String")):
        raise p.error("names_file applies to String fields (and Vector or Option of String) only, not %s"
                      % field.name)
    p.expect("(")
    role = p.name()
    if role not in FILE_ROLES:
        raise p.error("names_file takes one of %s, not %s" % (", ".join(FILE_ROLES), role))
    p.expect(")")
    return role


def parse_fields(p):
    p.expect("{")
    fields = []
    while not p.accept("}"):
        line = p.peek().line
        field = Field(p.name(), None, line)
        p.expect(":")
        field.kind = parse_kind(p)
        if p.accept("="):
            field.default = p.value()
        # A modifier is a name not followed by ':' (that would start the next field).
        while (p.peek().kind == "name" and p.peek(1).text != ":"
               and p.peek().text in ("required", "merge", "noundo", "transient", "omit_when",
                                    "optional_selector", "keep_unknown_name", "range", "names_file")):
            modifier = p.next().text
            if modifier == "range":
                field.range = parse_range(p, field)
            elif modifier == "names_file":
                field.names_file = parse_names_file(p, field)
            elif modifier == "omit_when":
                selector = p.name()
                p.expect("=")
                field.omit_when = (selector, p.name())
            else:
                setattr(field, modifier, True)
        if field.transient and (field.required or field.merge or field.noundo or field.omit_when or field.range
                                or field.names_file):
            raise p.error("transient field %s takes no required, merge, noundo, omit_when or names_file" % field.name)
        if field.transient and field.kind[0] == "union":
            raise p.error("a union selector cannot be transient")
        if field.optional_selector and field.kind[0] != "union":
            raise p.error("optional_selector applies to Union fields only, not %s" % field.name)
        if field.keep_unknown_name and (field.required or field.transient or field.kind[0] != "type"):
            raise p.error("keep_unknown_name applies to optional enum fields only, not %s" % field.name)
        if any(f.name == field.name for f in fields):
            raise p.error("field %s is declared twice" % field.name)
        if field.name in CPP_KEYWORDS:
            raise p.error("field name %s is a C++ keyword" % field.name)
        fields.append(field)
    return fields


# --- Type resolution and C++ rendering ---------------------------------------

class Generator:
    def __init__(self, schema, source_tag):
        self.schema = schema
        self.tag = source_tag

    def fail(self, record, field, message):
        raise SchemaError("%s:%d: %s.%s: %s" % (record.path, field.line, record.name, field.name, message))

    def resolve(self, record, field):
        """Returns one of ('scalar', kind), ('enum', Enum), ('struct', Record), ('vector', inner),
        ('option', kind), ('union', Record)."""
        form, name = field.kind
        if form == "type":
            return self.resolve_name(record, field, name)
        if form == "vector":
            inner = self.resolve_name(record, field, name)
            if inner[0] == "scalar" and name not in VECTOR_ELEMENT_KINDS:
                self.fail(record, field, "vectors of %s are not supported" % name)
            if inner[0] not in ("scalar", "struct"):
                self.fail(record, field, "vectors hold records or value kinds, not %s" % name)
            return ("vector", inner)
        if form == "option":
            if name not in OPTION_ELEMENT_KINDS:
                self.fail(record, field, "options hold Int, Long, Float, Bool or String, not %s" % name)
            return ("option", name)
        if form == "union":
            union = self.schema.records.get(name + "Union")
            if not union or not union.union_of:
                self.fail(record, field, "%s is no union" % name)
            if field.name.endswith("Data"):
                self.fail(record, field, "a union selector's name must not end in Data")
            return ("union", union)
        self.fail(record, field, "unknown kind")

    def omit_condition(self, record, field):
        """The C++ condition under which a writer leaves the field out, or None."""
        if not field.omit_when:
            return None
        selector_name, value_name = field.omit_when
        selector = next((f for f in record.stored_fields() if f.name == selector_name), None)
        if selector is None or selector is field:
            self.fail(record, field, "omit_when names no other stored field of %s" % record.name)
        resolved = self.resolve(record, selector)
        if resolved[0] == "enum":
            enum = resolved[1]
        elif resolved[0] == "union":
            enum = self.schema.enums[resolved[1].union_of]
        else:
            self.fail(record, field, "omit_when needs an enum or union selector, %s is neither" % selector_name)
        return "value.%s == %s" % (selector_name, enum.member(value_name))

    def resolve_name(self, record, field, name):
        if name in SCALAR_KINDS:
            return ("scalar", name)
        if name in self.schema.enums:
            return ("enum", self.schema.enums[name])
        if name in self.schema.records and not self.schema.records[name].union_of:
            return ("struct", self.schema.records[name])
        self.fail(record, field, "unknown type %s" % name)

    def cpp_type(self, resolved):
        form, what = resolved
        if form == "scalar":
            return SCALAR_KINDS[what][0]
        if form in ("enum", "struct", "union"):
            return local(what.cpp)
        if form == "vector":
            return "std::vector<%s>" % self.cpp_type(what)
        if form == "option":
            return "Kavo::Option<%s>" % SCALAR_KINDS[what][0]
        raise AssertionError(form)

    def message_type(self, resolved):
        form, what = resolved
        if form == "scalar":
            return SCALAR_KINDS[what][3]
        if form == "struct":
            return what.cpp
        if form == "vector":
            return "std::vector<%s>" % self.message_type(what)
        if form == "option":
            return "Option<%s>" % SCALAR_KINDS[what][3]
        raise AssertionError(form)

    # Default values.
    def literal(self, record, field, resolved, value):
        form, what = resolved
        kind, text = value
        if kind == "code":
            return text
        if form == "scalar":
            return self.scalar_literal(record, field, what, value)
        if form == "enum":
            if kind != "name":
                self.fail(record, field, "an enum default is a value name")
            return what.member(text)
        if form == "struct":
            return self.record_literal(record, field, what, value)
        if form == "vector":
            if kind != "list":
                self.fail(record, field, "a vector default is a [list]")
            items = [self.element_literal(record, field, what, item) for item in text]
            return "{%s}" % ", ".join(items)
        if form == "option":
            if kind == "name" and text == "none":
                return "{}"
            return "%s(%s)" % (self.cpp_type(resolved), self.scalar_literal(record, field, what, value))
        self.fail(record, field, "this field takes no default")

    def element_literal(self, record, field, resolved, value):
        literal = self.literal(record, field, resolved, value)
        if resolved[0] == "struct" or (resolved[0] == "scalar" and literal.startswith("{")):
            return self.cpp_type(resolved) + literal
        return literal

    def record_literal(self, record, field, target, value):
        kind, members = value
        if kind == "name" and members == "default":
            return "{}"
        if kind != "record":
            self.fail(record, field, "a record default is {field = value, ...} or default")
        by_name = {f.name: f for f in target.fields}
        order = [f.name for f in target.fields]
        parts, last_index = [], -1
        for member_name, member_value in members:
            if member_name not in by_name:
                self.fail(record, field, "%s has no field %s" % (target.name, member_name))
            index = order.index(member_name)
            if index < last_index:
                self.fail(record, field, "fields of a record default must follow the record's order")
            last_index = index
            member = by_name[member_name]
            resolved = self.resolve(target, member)
            if resolved[0] == "union":
                self.fail(record, field, "a union selector cannot be set in a record default")
            parts.append(".%s = %s" % (member_name, self.literal(target, member, resolved, member_value)))
        return "{%s}" % ", ".join(parts)

    def scalar_literal(self, record, field, kind, value):
        vkind, text = value
        if kind in ("Int", "Long"):
            if vkind != "number" or not re.fullmatch(r"[-+]?\d+", text):
                self.fail(record, field, "an integer default is a whole number")
            number = int(text)
            if kind == "Int" and not -2**31 <= number < 2**31:
                self.fail(record, field, "%s does not fit an Int" % text)
            return str(number) + ("LL" if kind == "Long" else "")
        if kind == "Float":
            if vkind != "number":
                self.fail(record, field, "a float default is a number")
            return float_literal(text)
        if kind == "Bool":
            if (vkind, text) not in (("name", "true"), ("name", "false")):
                self.fail(record, field, "a bool default is true or false")
            return text
        if kind == "String":
            if vkind != "string":
                self.fail(record, field, "a string default is \"text\"")
            return c_string(text)
        if kind == "Uuid":
            if (vkind, text) == ("name", "nil"):
                return "{}"
            if (vkind, text) == ("name", "random"):
                return "Kavo::generate_uuid()"
            self.fail(record, field, "a uuid default is nil or random")
        if kind == "Rotation":
            if (vkind, text) == ("name", "identity"):
                return "Kavo::Rotation::identity()"
            if vkind == "tuple" and len(text) == 3:
                return "Kavo::Rotation::fromEulerDeg({%s})" % ", ".join(self.numbers(record, field, text, float_literal))
            if vkind == "tuple" and len(text) == 4:
                return "Kavo::Rotation::fromQuat({%s})" % ", ".join(self.numbers(record, field, text, float_literal))
            self.fail(record, field, "a rotation default is identity, (x, y, z) degrees or (w, x, y, z)")
        if kind in FLOAT_VECTORS or kind in INT_VECTORS:
            count = FLOAT_VECTORS.get(kind) or INT_VECTORS[kind]
            if vkind != "tuple" or len(text) != count:
                self.fail(record, field, "a %s default is a tuple of %d numbers" % (kind, count))
            convert = float_literal if kind in FLOAT_VECTORS else int_literal
            return "{%s}" % ", ".join(self.numbers(record, field, text, convert))
        self.fail(record, field, "no default possible for %s" % kind)

    def numbers(self, record, field, items, convert):
        out = []
        for vkind, text in items:
            if vkind != "number":
                self.fail(record, field, "expected a number")
            out.append(convert(text))
        return out


def float_literal(text):
    if not re.search(r"[.eE]", text):
        text += ".0"
    elif text.endswith("."):
        text += "0"
    return text + "f"


def int_literal(text):
    if not re.fullmatch(r"[-+]?\d+", text):
        raise SchemaError("%s is not a whole number" % text)
    return str(int(text))


# --- Emission ----------------------------------------------------------------

def ordered_records(schema):
    """Local records with every record they hold by value defined first."""
    local = {r.name for r in schema.local_records}
    done, order, visiting = set(), [], set()

    def visit(record):
        if record.name in done:
            return
        if record.name in visiting:
            raise SchemaError("%s:%d: %s holds itself by value" % (record.path, record.line, record.name))
        visiting.add(record.name)
        for field in record.fields:
            form, name = field.kind
            dep = None
            if form == "type":
                dep = name
            elif form == "union":
                dep = name + "Union"
            elif form == "vector" and field.default and field.default[1]:
                dep = name
            if dep in local and dep != record.name:
                visit(schema.records[dep])
        visiting.discard(record.name)
        done.add(record.name)
        order.append(record)

    for record in schema.local_records:
        visit(record)
    return order


class Emitter:
    def __init__(self, gen, header_name, include_prefix):
        self.gen, self.schema = gen, gen.schema
        self.element_descriptors_used = {}
        self.header_name = header_name
        # Names local to one generated source carry its file's name, so that
        # sources compiled together in one unit do not clash.
        self.file_stem = "".join(part.capitalize() for part in header_name.rsplit(".", 1)[0].split("_"))
        self.prefix = include_prefix
        self.records = ordered_records(self.schema)

    def uses_rotation(self):
        return any(f.kind[1] == "Rotation" for r in self.schema.local_records for f in r.fields)

    # Header ------------------------------------------------------------------
    def header(self):
        out = ["#pragma once", "// Generated from %s.schema; do not edit." % self.gen.tag.split("/")[-1], ""]
        out += ["#include <string>", "#include <vector>", ""]
        includes = ["config/change.h", "config/config_utils.h", "config/field_descriptor.h", "math/vec.h",
                    "utils/option.h", "utils/uuid.h"]
        if self.uses_rotation():
            includes.append("math/rotation.h")
        includes += ["%s/%s.h" % (self.prefix, name) for name in self.schema.imports]
        includes += self.schema.includes
        out += ['#include "%s"' % name for name in sorted(set(includes))]
        out.append("")
        namespace = None
        for enum in self.schema.local_enums:
            if enum.extern:
                continue
            enum_namespace = enum.cpp.rpartition("::")[0]
            if enum_namespace != namespace:
                if namespace:
                    out += ["} // namespace %s" % namespace, ""]
                out += ["namespace %s {" % enum_namespace, ""]
                namespace = enum_namespace
            out += self.enum_definition(enum)
        if namespace:
            out += ["} // namespace %s" % namespace, ""]
        out.append("namespace Kavo::Config {")
        out.append("")
        for record in self.records:
            out.append("struct %s;" % record.name)
        out.append("")
        for enum in self.schema.local_enums:
            out += self.enum_declarations(enum)
        for record in self.records:
            out += self.record_definition(record)
        for record in self.records:
            out += self.record_declarations(record)
        out.append("} // namespace Kavo::Config")
        return "\n".join(out) + "\n"

    def enum_definition(self, enum):
        name = enum.cpp.rpartition("::")[2]
        out = ["enum class %s : i32 {" % name]
        for value_name, number, _ in enum.values:
            out.append("    %s = %d," % (cpp_ident(value_name), number))
        if enum.last:
            out.append("    %s = %d, // read-only alias of the last value" % (cpp_ident(enum.last[0]), enum.last[1]))
        out += ["};", ""]
        return out

    def enum_declarations(self, enum):
        t = local(enum.cpp)
        out = ["// %s" % enum.cpp,
               "extern const EnumNames %s_names;" % enum.stem,
               "extern const EnumInfo %s_info;" % enum.stem,
               "bool lookup_enum_%s(const config_setting_t* setting, const char* name, %s* out, bool report);"
               % (enum.stem, t),
               "bool save_enum_%s(config_setting_t* parent, const char* name, %s value, %s defaultValue, u32 flags);"
               % (enum.stem, t, t),
               "// Stored name of a value (\"Invalid enum value\" abort outside the list).",
               "const char* %s_name(%s value);" % (enum.stem, t)]
        if enum.display:
            out.append("// Text the GUI shows for a value (\"Invalid enum value\" abort outside the list).")
            out.append("const char* %s_display_name(i32 value);" % enum.stem)
        out.append("")
        return out

    def record_definition(self, record):
        out = ["struct %s {" % record.name]
        for field in record.fields:
            out += ["    " + line for line in self.member_lines(record, field)]
        out.append("")
        if not record.union_of:
            out += ["    struct New {",
                    "        static Kavo::Option<%s> load(const char* path);" % record.name,
                    "        static Kavo::Option<%s> loadFromMemory(const char* text);" % record.name,
                    "    };",
                    "    bool save(const char* path, bool writeDefaults) const;",
                    "    bool saveToMemory(std::string* out, bool writeDefaults) const;",
                    "    // Appends the fields in which this (newer) record differs from other (older).",
                    "    void diff(const %s& other, std::vector<Change>* changes) const;" % record.name]
        out.append("    static FieldTable fieldTable();")
        out += ["};", ""]
        return out

    def member_lines(self, record, field):
        if field.transient:
            return ["// In memory only: never read, written, compared or walked."] + self.value_member_lines(record, field)
        if field.keep_unknown_name:
            if self.gen.resolve(record, field)[0] != "enum":
                self.gen.fail(record, field, "keep_unknown_name applies to enum fields only")
            return self.value_member_lines(record, field) + [
                "// The stored name of %s when it matched no value (in memory only)." % field.name,
                "StoredEnumText %sStoredText;" % field.name]
        return self.value_member_lines(record, field)

    def value_member_lines(self, record, field):
        resolved = self.gen.resolve(record, field)
        if resolved[0] == "union":
            union = resolved[1]
            selector = self.schema.enums.get(union.union_of)
            if not selector:
                raise SchemaError("%s: union %s selects by unknown enum %s" % (union.path, union.name, union.union_of))
            init = ""
            if field.default:
                init = " = " + self.gen.literal(record, field, ("enum", selector), field.default)
            data_init = ""
            return ["%s %s%s;" % (local(selector.cpp), field.name, init), "%s %sData%s;" % (union.name, field.name, data_init)]
        init = ""
        if resolved[0] == "vector" and field.default and field.default[0] == "list" and len(field.default[1]) > 1:
            items = [self.gen.element_literal(record, field, resolved[1], item) for item in field.default[1]]
            return (["%s %s = {" % (self.gen.cpp_type(resolved), field.name)] +
                    ["    %s," % item for item in items] + ["};"])
        if resolved[0] == "vector" and field.default and field.default[0] == "list" and not field.default[1]:
            # An empty vector needs no initialiser; "= {}" would need the element type complete here,
            # which records defined further down are not (clang refuses it).
            init = ""
        elif field.default is not None:
            init = " = " + self.gen.literal(record, field, resolved, field.default)
        elif resolved[0] in ("enum",):
            init = " = " + resolved[1].member(resolved[1].values[0][0])
        elif resolved[0] == "scalar" and field.kind[1] in ("Int", "Long", "Float", "Bool"):
            init = "{}"
        elif resolved[0] == "scalar" and field.kind[1] == "Rotation":
            init = " = Kavo::Rotation::identity()"
        return ["%s %s%s;" % (self.gen.cpp_type(resolved), field.name, init)]

    def record_declarations(self, record):
        t, s = record.name, record.stem
        if record.union_of:
            selector = local(self.schema.enums[record.union_of].cpp)
            return ["// %s" % t,
                    "extern const FieldDescriptor %s_fields[];" % s,
                    "extern const i32 %s_field_count;" % s,
                    "bool lookup_struct_%s(const config_setting_t* setting, %s type, %s* out, bool report);"
                    % (s, selector, t),
                    "bool save_struct_%s(config_setting_t* setting, %s type, const %s& value, const %s& defaultValue,"
                    " u32 flags);" % (s, selector, t, t),
                    "void diff_struct_%s(const %s& newer, const %s& older, %s type, std::vector<Change>* changes);"
                    % (s, t, t, selector),
                    ""]
        return ["// %s" % t,
                "extern const FieldDescriptor %s_fields[];" % s,
                "extern const i32 %s_field_count;" % s,
                "bool lookup_struct_%s(const config_setting_t* setting, const char* name, %s* out, bool report);"
                % (s, t),
                "bool save_struct_%s(config_setting_t* parent, const char* name, const %s& value,"
                " const %s& defaultValue, u32 flags);" % (s, t, t),
                "void diff_struct_%s(const %s& newer, const %s& older, std::vector<Change>* changes);" % (s, t, t),
                "bool lookup_vector_struct_%s(const config_setting_t* setting, const char* name,"
                " std::vector<%s>* out, bool report);" % (s, t),
                "bool save_vector_struct_%s(config_setting_t* parent, const char* name, const std::vector<%s>& values,"
                " u32 flags, bool defaultEmpty = true);" % (s, t),
                ""]

    # Source ------------------------------------------------------------------
    def source(self):
        out = ["// Generated from %s.schema; do not edit." % self.gen.tag.split("/")[-1],
               '#include "%s/%s"' % (self.prefix, self.header_name), "",
               "#include <cstddef>", "",
               '#include "config/element_access.h"', "",
               "// Field offsets of records holding strings and vectors.",
               '#pragma GCC diagnostic ignored "-Winvalid-offsetof"', "",
               "namespace Kavo::Config {", ""]
        for enum in self.schema.local_enums:
            out += self.enum_source(enum)
        out += self.element_descriptor_block()
        for record in self.records:
            out += self.table_source(record)
        for record in self.records:
            if record.union_of:
                out += self.union_source(record)
            else:
                out += self.record_source(record)
        out.append("} // namespace Kavo::Config")
        return "\n".join(out) + "\n"

    def enum_source(self, enum):
        s, t = enum.stem, local(enum.cpp)
        names = ", ".join(c_string(v[0]) for v in enum.values)
        numbers = ", ".join(str(v[1]) for v in enum.values)
        out = ["// --- %s ---" % enum.cpp, "",
               "namespace {",
               "const char* const k%sNames[] = {%s};" % (enum.name, names),
               "const i32 k%sValues[] = {%s};" % (enum.name, numbers)]
        display = "nullptr"
        if enum.display:
            out.append("const char* const k%sDisplayNames[] = {%s};"
                       % (enum.name, ", ".join(c_string(v[2]) for v in enum.values)))
            display = "k%sDisplayNames" % enum.name
        out += ["} // namespace", "",
                "const EnumNames %s_names = {%s, k%sNames, k%sValues, %d, %s, %s};"
                % (s, c_string(enum.cpp), enum.name, enum.name, len(enum.values),
                   c_string(enum.last[0]) if enum.last else "nullptr", display),
                "const EnumInfo %s_info = {sizeof(%s), &%s_names};" % (s, t, s), "",
                "bool lookup_enum_%s(const config_setting_t* setting, const char* name, %s* out, bool report) {"
                % (s, t),
                "    return lookup_enum(setting, name, out, %s_names, report);" % s,
                "}", "",
                "bool save_enum_%s(config_setting_t* parent, const char* name, %s value, %s defaultValue, u32 flags) {"
                % (s, t, t),
                "    return save_enum(parent, name, value, defaultValue, %s_names, flags);" % s,
                "}", "",
                "const char* %s_name(%s value) { return enum_value_name(static_cast<i32>(value), %s_names); }"
                % (s, t, s), ""]
        if enum.display:
            out += ["const char* %s_display_name(i32 value) { return enum_display_name(value, %s_names); }" % (s, s),
                    ""]
        return out

    # Element descriptors of vectors and options, shared within the file.
    def element_descriptor(self, resolved, container):
        form, what = resolved
        if form == "struct":
            key = (container, "struct", what.name)
            cpp = what.cpp
            ftype = "Struct"
            sub = "%s_fields, &%s_field_count" % (what.stem, what.stem)
            name = "k%s%s%s" % (self.file_stem, what.name, container.capitalize())
        else:
            key = (container, "scalar", what)
            cpp = SCALAR_KINDS[what][0]
            ftype = SCALAR_KINDS[what][2]
            sub = "nullptr, nullptr"
            name = "k%s%s%s" % (self.file_stem, what, container.capitalize())
        if key not in self.element_descriptors_used:
            self.element_descriptors_used[key] = (
                name,
                "const ElementDescriptor %s = {static_cast<u32>(FieldType::%s), sizeof(%s), %s_data<%s>, "
                "%s_count<%s>, %s, nullptr, nullptr, nullptr};" % (name, ftype, cpp, container, cpp, container, cpp,
                                                                  sub))
        return self.element_descriptors_used[key][0]

    def element_descriptor_block(self):
        # Tables are rendered first so that the descriptors they use are known.
        self.element_descriptors_used = {}
        self.tables = {r.name: self.table_rows(r) for r in self.records}
        if not self.element_descriptors_used:
            return []
        out = ["// --- Elements of vectors and options ---", "", "namespace {"]
        out += [definition for _, definition in self.element_descriptors_used.values()]
        out += ["} // namespace", ""]
        return out

    def table_rows(self, record):
        rows = []
        t = record.name
        for field in record.stored_fields():
            resolved = self.gen.resolve(record, field)
            flags = "%d, %d" % (int(field.merge), int(field.noundo))
            if resolved[0] == "union":
                union, selector = resolved[1], self.schema.enums[resolved[1].union_of]
                rows.append(self.row(t, field.name, "Enum", flags, "nullptr, nullptr, nullptr, &%s_info, nullptr"
                                     % selector.stem))
                rows.append(self.row(t, field.name + "Data", "Struct", "0, 0",
                                     "%s_fields, &%s_field_count, nullptr, nullptr, nullptr" % (union.stem, union.stem)))
                continue
            form, what = resolved
            role = "FileRole::%s" % (field.names_file or "none")
            if form == "scalar":
                bounds = "{}"
                if field.range is not None:
                    bounds = "{true, %s, %s}" % tuple("static_cast<r64>(%s)" % b for b in field.range)
                rows.append(self.row(t, field.name, SCALAR_KINDS[what][2], flags,
                                     "nullptr, nullptr, nullptr, nullptr, nullptr", bounds, role))
            elif form == "enum":
                rows.append(self.row(t, field.name, "Enum", flags,
                                     "nullptr, nullptr, nullptr, &%s_info, nullptr" % what.stem))
            elif form == "struct":
                rows.append(self.row(t, field.name, "Struct", flags,
                                     "%s_fields, &%s_field_count, nullptr, nullptr, nullptr" % (what.stem, what.stem)))
            elif form == "vector":
                element = self.element_descriptor(what, "vector")
                rows.append(self.row(t, field.name, "Vector", flags,
                                     "nullptr, nullptr, &%s, nullptr, nullptr" % element, "{}", role))
            elif form == "option":
                element = self.element_descriptor(("scalar", what), "option")
                rows.append(self.row(t, field.name, "Option", flags,
                                     "nullptr, nullptr, nullptr, nullptr, &%s" % element, "{}", role))
        return rows

    def row(self, record, name, ftype, flags, rest, bounds="{}", role="FileRole::none"):
        return ("    {%s, FieldType::%s, sizeof(%s::%s), offsetof(%s, %s), %s, %s, %s, %s},"
                % (c_string(name), ftype, record, name, record, name, flags, rest, bounds, role))

    def table_source(self, record):
        s, t = record.stem, record.name
        rows = self.tables[t]
        out = ["// --- %s ---" % record.cpp, ""]
        if rows:
            out += ["const FieldDescriptor %s_fields[] = {" % s] + rows + ["};"]
        else:
            out += ["const FieldDescriptor %s_fields[] = {{}};" % s]
        out += ["const i32 %s_field_count = %d;" % (s, len(rows)), "",
                "FieldTable %s::fieldTable() { return {%s_fields, %s_field_count}; }" % (t, s, s), ""]
        return out

    # Per-field statements ------------------------------------------------------
    def lookup_statement(self, record, field):
        resolved = self.gen.resolve(record, field)
        form, what = resolved
        n, target = c_string(field.name), "&out->%s" % field.name
        report = "report" if field.required else "false"
        if form == "union":
            selector = self.schema.enums[what.union_of]
            return ["if (!lookup_enum_%s(group, %s, &out->%s, report) && report) {" % (selector.stem, n, field.name),
                    "    return false;", "}",
                    "if (!lookup_struct_%s(group, out->%s, &out->%sData, report) && report) {"
                    % (what.stem, field.name, field.name),
                    "    return false;", "}"]
        if form == "scalar" and field.range is not None:
            suffix = SCALAR_KINDS[what][1]
            literal = {"i32": "%s", "i64": "%sLL", "r32": "static_cast<r32>(%s)"}[suffix]
            call = "lookup_%s_in(group, %s, %s, %s, %s, %s)" % (suffix, n, target, report, literal % field.range[0],
                                                              literal % field.range[1])
        elif form == "scalar":
            call = "lookup_%s(group, %s, %s, %s)" % (SCALAR_KINDS[what][1], n, target, report)
        elif form == "enum" and field.keep_unknown_name:
            call = "lookup_enum_keeping_text(group, %s, %s, &out->%sStoredText, %s_names)" % (
                n, target, field.name, what.stem)
        elif form == "enum":
            call = "lookup_enum_%s(group, %s, %s, %s)" % (what.stem, n, target, report)
        elif form == "struct":
            call = "lookup_struct_%s(group, %s, %s, %s)" % (what.stem, n, target, report)
        elif form == "vector" and what[0] == "struct":
            call = "lookup_vector_struct_%s(group, %s, %s, %s)" % (what[1].stem, n, target, report)
        elif form == "vector":
            call = "lookup_vector(group, %s, %s, %s, %s)" % (n, target, report,
                                                            c_string(self.gen.message_type(resolved)))
        else:
            call = "lookup_option(group, %s, %s, %s, %s)" % (n, target, report,
                                                            c_string(self.gen.message_type(resolved)))
        if field.required:
            return ["if (!%s && report) {" % call, "    return false;", "}"]
        return [call + ";"]

    def save_term(self, record, field):
        terms = self.value_save_terms(record, field)
        condition = self.gen.omit_condition(record, field)
        if condition:
            return ["(%s || %s)" % (condition, term) for term in terms]
        return terms

    def value_save_terms(self, record, field):
        resolved = self.gen.resolve(record, field)
        form, what = resolved
        n = c_string(field.name)
        v, d = "value.%s" % field.name, "defaultValue.%s" % field.name
        flags = "flags" if field.required else "optional"
        if form == "union":
            selector = self.schema.enums[what.union_of]
            selector_flags = "optional" if field.optional_selector else "flags"
            return ["save_enum_%s(group, %s, %s, %s, %s)" % (selector.stem, n, v, d, selector_flags),
                    "save_struct_%s(group, %s, %sData, %sData, flags)" % (what.stem, v, v, d)]
        if form == "scalar":
            return ["save_%s(group, %s, %s, %s, %s)" % (SCALAR_KINDS[what][1], n, v, d, flags)]
        if form == "enum" and field.keep_unknown_name:
            return ["save_enum_keeping_text(group, %s, %s, %s, %sStoredText, %s_names, %s)" % (
                n, v, d, v, what.stem, flags)]
        if form == "enum":
            return ["save_enum_%s(group, %s, %s, %s, %s)" % (what.stem, n, v, d, flags)]
        if form == "struct":
            return ["save_struct_%s(group, %s, %s, %s, %s)" % (what.stem, n, v, d, flags)]
        # An emptied list whose default is not empty is kept (written empty) so it reads back empty.
        if form == "vector" and what[0] == "struct":
            return ["save_vector_struct_%s(group, %s, %s, %s, %s.empty())" % (what[1].stem, n, v, flags, d)]
        if form == "vector":
            return ["save_vector(group, %s, %s, %s, %s.empty())" % (n, v, flags, d)]
        return ["save_option(group, %s, %s, %s, %s)" % (n, v, d, flags)]

    def diff_statement(self, record, field, index):
        resolved = self.gen.resolve(record, field)
        form, what = resolved
        a, b, f = "newer.%s" % field.name, "older.%s" % field.name, "&%s_fields[%d]" % (record.stem, index)
        if form == "union":
            selector = self.schema.enums[what.union_of]
            return ["diff_enum(%s, %s, %s, changes);" % (f, a, b),
                    "diff_struct_%s(%sData, %sData, %s, changes);" % (what.stem, a, b, a)]
        if form == "scalar":
            return ["diff_%s(%s, %s, %s, changes);" % (SCALAR_KINDS[what][1], f, a, b)]
        if form == "enum":
            return ["diff_enum(%s, %s, %s, changes);" % (f, a, b)]
        if form == "struct":
            return ["diff_struct_%s(%s, %s, changes);" % (what.stem, a, b)]
        if form == "vector" and what[0] == "struct":
            return ["diff_vector_struct(%s, %s, %s, changes, diff_struct_%s);" % (f, a, b, what[1].stem)]
        if form == "vector":
            return ["diff_vector(%s, %s, %s, changes);" % (f, a, b)]
        return ["diff_option(%s, %s, %s, changes);" % (f, a, b)]

    def field_indices(self, record):
        """Descriptor index of each field (a union takes two descriptors)."""
        index, out = 0, []
        for field in record.stored_fields():
            out.append(index)
            index += 2 if field.kind[0] == "union" else 1
        return out

    # Record functions -----------------------------------------------------------
    def record_source(self, record):
        s, t = record.stem, record.name
        fields = record.stored_fields()
        report = "false" if record.has_required() else "true"
        required = "true" if record.has_required() else "false"
        out = ["Kavo::Option<%s> %s::New::load(const char* path) {" % (t, t),
               "    return load_record_file(path, lookup_struct_%s, %s);" % (s, report), "}", "",
               "Kavo::Option<%s> %s::New::loadFromMemory(const char* text) {" % (t, t),
               "    return load_record_text(text, lookup_struct_%s, %s);" % (s, report), "}", "",
               "bool %s::save(const char* path, bool writeDefaults) const {" % t,
               "    return save_record_file(path, *this, save_struct_%s, entry_flags(writeDefaults, %s));"
               % (s, required), "}", "",
               "bool %s::saveToMemory(std::string* out, bool writeDefaults) const {" % t,
               "    return save_record_text(out, *this, save_struct_%s, entry_flags(writeDefaults, %s));"
               % (s, required), "}", "",
               "void %s::diff(const %s& other, std::vector<Change>* changes) const {" % (t, t),
               "    diff_struct_%s(*this, other, changes);" % s, "}", ""]
        # Reader
        out += ["bool lookup_struct_%s(const config_setting_t* setting, const char* name, %s* out, bool report) {"
                % (s, t),
                "    const config_setting_t* group = find_record_group(setting, name, %s, report);" % c_string(record.cpp),
                "    if (!group) {", "        return false;", "    }"]
        if not fields:
            out.append("    (void)out;")
        for field in fields:
            out += ["    " + line for line in self.lookup_statement(record, field)]
        out += ["    return true;", "}", ""]
        # Writer
        terms = []
        for field in fields:
            terms += self.save_term(record, field)
        terms.append("end_record_group(parent, group, flags)")
        out += ["bool save_struct_%s(config_setting_t* parent, const char* name, const %s& value,"
                " const %s& defaultValue, u32 flags) {" % (s, t, t),
                "    config_setting_t* group = begin_record_group(parent, name);"]
        if any((not f.required and f.kind[0] != "union") or f.optional_selector for f in fields):
            out.append("    const u32 optional = flags | 1u;")
        if not fields:
            out.append("    (void)value;")
            out.append("    (void)defaultValue;")
        out.append("    return group &&")
        for i, term in enumerate(terms):
            out.append("           %s%s" % (term, ";" if i == len(terms) - 1 else " &&"))
        out += ["}", ""]
        # Diff
        out += ["void diff_struct_%s(const %s& newer, const %s& older, std::vector<Change>* changes) {" % (s, t, t)]
        if not fields:
            out += ["    (void)newer;", "    (void)older;", "    (void)changes;"]
        for field, index in zip(fields, self.field_indices(record)):
            out += ["    " + line for line in self.diff_statement(record, field, index)]
        out += ["}", ""]
        # Vectors of this record
        out += ["bool lookup_vector_struct_%s(const config_setting_t* setting, const char* name,"
                " std::vector<%s>* out, bool report) {" % (s, t),
                "    return lookup_vector_struct(setting, name, out, report, %s, lookup_struct_%s);"
                % (c_string("std::vector<%s>" % record.cpp), s), "}", "",
                "bool save_vector_struct_%s(config_setting_t* parent, const char* name, const std::vector<%s>& values,"
                " u32 flags, bool defaultEmpty) {" % (s, t),
                "    return save_vector_struct(parent, name, values, flags, save_struct_%s, defaultEmpty);" % s, "}", ""]
        return out

    def union_source(self, record):
        s, t = record.stem, record.name
        selector = self.schema.enums[record.union_of]
        for field in record.fields:
            if field.transient or field.omit_when:
                raise SchemaError("%s:%d: union variant %s takes no modifier" % (record.path, field.line, field.name))
            if self.gen.resolve(record, field)[0] != "struct":
                raise SchemaError("%s:%d: union variant %s must be a record" % (record.path, field.line, field.name))
            selector.member(field.name)
        out = ["bool lookup_struct_%s(const config_setting_t* setting, %s type, %s* out, bool report) {"
               % (s, local(selector.cpp), t),
               "    const config_setting_t* group = union_group(setting);",
               "    if (!group) {", "        return false;", "    }",
               "    switch (type) {"]
        for field in record.fields:
            what = self.gen.resolve(record, field)[1]
            out += ["    case %s:" % selector.member(field.name),
                    "        return lookup_struct_%s(group, \"\", &out->%s, report);" % (what.stem, field.name)]
        out += ["    default:", "        return true;", "    }", "}", ""]
        out += ["bool save_struct_%s(config_setting_t* setting, %s type, const %s& value, const %s& defaultValue,"
                " u32 flags) {" % (s, local(selector.cpp), t, t),
                "    if (!check_union_setting(setting)) {", "        return false;", "    }",
                "    switch (type) {"]
        for field in record.fields:
            what = self.gen.resolve(record, field)[1]
            out += ["    case %s:" % selector.member(field.name),
                    "        return save_struct_%s(setting, \"\", value.%s, defaultValue.%s, flags);"
                    % (what.stem, field.name, field.name)]
        out += ["    default:", "        return true;", "    }", "}", ""]
        out += ["void diff_struct_%s(const %s& newer, const %s& older, %s type, std::vector<Change>* changes) {"
                % (s, t, t, local(selector.cpp)),
                "    switch (type) {"]
        for field in record.fields:
            what = self.gen.resolve(record, field)[1]
            out += ["    case %s:" % selector.member(field.name),
                    "        diff_struct_%s(newer.%s, older.%s, changes);" % (what.stem, field.name, field.name),
                    "        break;"]
        out += ["    default:", "        break;", "    }", "}", ""]
        return out


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def nonempty_vector_paths(gen, record, overrides):
    """Member paths ("filters", "net_settings.links") of the vectors of record
    whose default may hold elements: the field's own default, or the value a
    record default of an enclosing field gives it (overrides: name -> value)."""
    paths = []
    for field in record.stored_fields():
        default = field.default
        if overrides is not None:
            default = overrides.get(field.name)
        if default is None:
            continue
        resolved = gen.resolve(record, field)
        if resolved[0] == "vector":
            if default[0] != "list" or default[1]:
                paths.append(field.name)
        elif resolved[0] == "struct" and default[0] == "record":
            inner = dict(default[1])
            paths += [field.name + "." + p for p in nonempty_vector_paths(gen, resolved[1], inner)]
    return paths


def nonempty_vector_default_cases(schema_paths, include_prefix):
    """A C++ include listing every stored vector field whose schema default may
    hold elements (a non-empty list or raw code), one
    KAVO_NONEMPTY_VECTOR_DEFAULT(Record, member.path) line each, and the headers
    of their records. Tests expand the macro into a table of cases."""
    includes, cases = [], []
    for path in schema_paths:
        schema = Schema()
        parse_file(path, schema, True, set())
        name = os.path.splitext(os.path.basename(path))[0]
        gen = Generator(schema, "out/" + name)
        found = False
        for record in schema.local_records:
            if record.union_of:
                continue
            for path in nonempty_vector_paths(gen, record, None):
                cases.append("KAVO_NONEMPTY_VECTOR_DEFAULT(%s, %s)" % (record.name, path))
                found = True
        if found:
            includes.append('#include "%s/%s.h"' % (include_prefix, name))
    lines = ["// Generated by settings_gen.py --vector-default-cases; do not edit.",
             "// Included without KAVO_NONEMPTY_VECTOR_DEFAULT defined: the records' headers;",
             "// with it defined: the cases.",
             "#ifndef KAVO_NONEMPTY_VECTOR_DEFAULT"]
    lines += sorted(includes) + ["#else"] + cases + ["#endif"]
    return "\n".join(lines) + "\n"


def main(argv):
    if argv and argv[0] == "--vector-default-cases":
        if len(argv) < 3:
            print("usage: settings_gen.py --vector-default-cases OUT SCHEMA...", file=sys.stderr)
            return 2
        try:
            text = nonempty_vector_default_cases(argv[2:], "config")
        except SchemaError as error:
            print("settings_gen: %s" % error, file=sys.stderr)
            return 1
        write_if_changed(argv[1], text)
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir")
    parser.add_argument("--include-prefix", default="config")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    if args.out_dir is None:
        if len(args.files) != 3:
            parser.error("expected SCHEMA OUT_HEADER OUT_SOURCE, or --out-dir DIR SCHEMA...")
        jobs = [tuple(args.files)]
    else:
        jobs = []
        for schema_path in args.files:
            name = os.path.splitext(os.path.basename(schema_path))[0]
            jobs.append((schema_path, os.path.join(args.out_dir, name + ".h"),
                         os.path.join(args.out_dir, name + ".cpp")))
    # Every schema is generated before any file is written: a schema error
    # leaves all outputs as they were.
    outputs = []
    try:
        for schema_path, header_path, source_path in jobs:
            outputs += generate(schema_path, header_path, source_path, args.include_prefix)
    except SchemaError as error:
        print("settings_gen: %s" % error, file=sys.stderr)
        return 1
    for path, text in outputs:
        write_if_changed(path, text)
    return 0


def generate(schema_path, header_path, source_path, include_prefix):
    """The (path, text) pairs of one schema's header and source."""
    schema = Schema()
    parse_file(schema_path, schema, True, set())
    tag = "out/" + os.path.splitext(os.path.basename(schema_path))[0]
    gen = Generator(schema, tag)
    emitter = Emitter(gen, os.path.basename(header_path), include_prefix)
    source = emitter.source()
    header = emitter.header()
    return [(header_path, header), (source_path, source)]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
