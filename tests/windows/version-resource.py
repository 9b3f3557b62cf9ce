#!/usr/bin/env python3
"""Prints a Windows version resource (VS_VERSIONINFO, as `wrestool -x --raw
--type=16` extracts it) read from standard input, one NAME=VALUE a line:

  FixedFileVersion=2.0.0.0      from VS_FIXEDFILEINFO
  FixedProductVersion=2.0.0.0
  Translation=0411:04b0         language and code page of each translation
  041104b0/FileVersion=2.0.0.0  each string, under its table's language and code page

Exits 1 on a resource that does not parse. The layout is Microsoft's
VS_VERSIONINFO: nodes of wLength, wValueLength, wType, a UTF-16 key, the
value and the children, each aligned to 4 bytes."""
import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD


def align4(offset):
    return (offset + 3) & ~3


def read_node(data, offset):
    """Returns (key, value, children, end) of the node at offset."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise ValueError(f"node at {offset} has length {length}")
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise ValueError(f"unterminated key at {offset}")
    key = data[pos:key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    if kind == 1:  # text: the length counts UTF-16 units
        value = data[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
        pos += 2 * value_length
    else:
        value = data[pos:pos + value_length]
        pos += value_length
    pos = align4(pos)
    children = []
    while pos < end:
        child = read_node(data, pos)
        children.append(child)
        pos = align4(child[3])
    return key, value, children, end


def version_text(most, least):
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def main():
    data = sys.stdin.buffer.read()
    key, value, children, _ = read_node(data, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise ValueError(f"root is {key!r} with {len(value)} bytes of value")
    fields = struct.unpack_from("<13I", value)
    if fields[0] != FIXED_SIGNATURE:
        raise ValueError(f"VS_FIXEDFILEINFO signature {fields[0]:#x}")
    print(f"FixedFileVersion={version_text(fields[2], fields[3])}")
    print(f"FixedProductVersion={version_text(fields[4], fields[5])}")
    for block, _, tables, _ in children:
        if block == "StringFileInfo":
            for table, _, strings, _ in tables:
                for name, text, _, _ in strings:
                    print(f"{table}/{name}={text}")
        elif block == "VarFileInfo":
            for name, pairs, _, _ in tables:
                for i in range(0, len(pairs) - 3, 4):
                    language, codepage = struct.unpack_from("<HH", pairs, i)
                    print(f"{name}={language:04x}:{codepage:04x}")


if __name__ == "__main__":
    try:
        main()
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        print(f"version-resource.py: {error}", file=sys.stderr)
        sys.exit(1)
