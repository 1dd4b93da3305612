#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks a Vesk project container file on its own, without the program.

Usage: check_container.py FILE

Reads the file as the format is laid down (a Qt data stream of version 20,
big-endian: the magic "VESK-V1" as a string, a signed 32-bit entry count, then
per entry a string name and a byte array of data) and checks:

- the magic, the count against the entries present, nothing after the last;
- the entries: "manifest.json", "operations.log", "thumbnail.png" when
  present, in that order, then only assets, each named
  "assets/xx/yy/<64 lower-case hex digits>" after its own SHA-256, once;
- the manifest: a JSON object with exactly its seven keys and their types;
- the log: one compact JSON object a line, the common keys of every record,
  sequences 1, 2, 3 ... in line order, every ADD before every LINK before
  every comment record, parents before their children, comments by depth and
  time, each RESOLVE_COMMENT right after the ADD_COMMENT of its comment, image
  records naming stored assets with the mime type of their format.

Prints "OK: ..." and exits 0, or prints one "FAIL: ..." line per problem and
exits 1. Python 3 standard library only.
"""

import hashlib
import json
import re
import struct
import sys

MAGIC = "VESK-V1"
NULL_LENGTH = 0xFFFFFFFF
ASSET_NAME = re.compile(r"^assets/([0-9a-f]{2})/([0-9a-f]{2})/([0-9a-f]{64})$")
BRACED_UUID = re.compile(r"^\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}$")
PLAIN_UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
MIME_TYPES = {
    "png": "image/png",
    "jpeg": "image/jpeg",
    "gif": "image/gif",
    "psd": "image/vnd.adobe.photoshop",
}
MANIFEST_KEYS = {
    "fileId": str,
    "createdBy": str,
    "createdAt": int,
    "modifiedAt": int,
    "version": int,
    "appVersion": str,
    "lastThreadIndex": int,
}
COMMON_KEYS = {
    "id": str,
    "type": str,
    "targetId": str,
    "userId": str,
    "username": str,
    "timestamp": int,
    "sequence": int,
}
PHASES = {"ADD": 0, "LINK": 1, "ADD_COMMENT": 2, "RESOLVE_COMMENT": 2}


class Damaged(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, size, what):
        if size > len(self.data) - self.pos:
            raise Damaged("the file ends inside %s (at byte %d)" % (what, self.pos))
        chunk = self.data[self.pos:self.pos + size]
        self.pos += size
        return chunk

    def u32(self, what):
        return struct.unpack(">I", self.take(4, what))[0]

    def i32(self, what):
        return struct.unpack(">i", self.take(4, what))[0]

    def string(self, what):
        length = self.u32(what)
        if length == NULL_LENGTH:
            return None
        if length % 2:
            raise Damaged("%s has an odd byte length %d" % (what, length))
        return self.take(length, what).decode("utf-16-be")

    def bytes(self, what):
        length = self.u32(what)
        if length == NULL_LENGTH:
            return b""
        return self.take(length, what)


def is_int(value):
    # JSON numbers that are whole: the program writes 64-bit integers as numbers.
    return isinstance(value, int) and not isinstance(value, bool) or (
        isinstance(value, float) and value.is_integer())


def has_type(value, kind):
    if kind is int:
        return is_int(value)
    return isinstance(value, kind)


def read_entries(data, problems):
    reader = Reader(data)
    magic = reader.string("the magic")
    if magic != MAGIC:
        raise Damaged("the magic is %r, not %r" % (magic, MAGIC))
    count = reader.i32("the entry count")
    if count < 0:
        raise Damaged("negative entry count %d" % count)
    entries = []
    for index in range(count):
        name = reader.string("the name of entry %d" % (index + 1))
        content = reader.bytes("the data of entry %d" % (index + 1))
        entries.append((name, content))
    if reader.pos != len(data):
        problems.append("%d bytes after the last of %d entries" % (len(data) - reader.pos, count))
    return entries


def check_entries(entries, problems):
    names = [name for name, _ in entries]
    core = ["manifest.json", "operations.log"]
    if "thumbnail.png" in names:
        core.append("thumbnail.png")
    if names[:len(core)] != core:
        problems.append("the entries begin %s, not %s" % (names[:len(core)], core))
    assets = {}
    for name, content in entries[len(core):]:
        match = ASSET_NAME.match(name or "")
        if not match:
            problems.append("entry %r is not an asset name" % name)
            continue
        first, second, digest = match.groups()
        if digest[:2] != first or digest[2:4] != second:
            problems.append("asset %s is filed under %s/%s" % (digest, first, second))
        if hashlib.sha256(content).hexdigest() != digest:
            problems.append("the bytes of asset %s do not hash to its name" % digest)
        if digest in assets:
            problems.append("asset %s is stored twice" % digest)
        assets[digest] = content
    return dict(entries), assets


def check_manifest(data, problems):
    try:
        manifest = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        problems.append("manifest.json is not JSON: %s" % error)
        return
    if not isinstance(manifest, dict):
        problems.append("manifest.json is not a JSON object")
        return
    if set(manifest) != set(MANIFEST_KEYS):
        problems.append("manifest keys %s, not %s" % (sorted(manifest), sorted(MANIFEST_KEYS)))
    for key, kind in MANIFEST_KEYS.items():
        if key in manifest and not has_type(manifest[key], kind):
            problems.append("manifest %r is %r, not of type %s" % (key, manifest[key], kind.__name__))
    if not PLAIN_UUID.match(str(manifest.get("fileId", ""))):
        problems.append("manifest fileId %r is not a UUID without braces" % manifest.get("fileId"))
    if manifest.get("version") != 1:
        problems.append("manifest version %r, not 1" % manifest.get("version"))
    if is_int(manifest.get("createdAt")) and is_int(manifest.get("modifiedAt")):
        if manifest["modifiedAt"] < manifest["createdAt"]:
            problems.append("manifest modifiedAt before createdAt")
    if is_int(manifest.get("lastThreadIndex")) and manifest["lastThreadIndex"] < 0:
        problems.append("manifest lastThreadIndex is negative")


def check_log(data, assets, problems):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        problems.append("operations.log is not UTF-8: %s" % error)
        return 0
    if text and not text.endswith("\n"):
        problems.append("operations.log does not end with a line break")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    phase = 0
    add_ids = set()
    comment_depth = {}
    last_comment = None
    previous = None
    for number, line in enumerate(lines, 1):
        line = line[:-1] if line.endswith("\r") else line
        where = "log line %d" % number
        try:
            record = json.loads(line)
        except ValueError as error:
            problems.append("%s is not JSON: %s" % (where, error))
            previous = None
            continue
        if not isinstance(record, dict):
            problems.append("%s is not a JSON object" % where)
            previous = None
            continue
        for key, kind in COMMON_KEYS.items():
            if key not in record or not has_type(record[key], kind):
                problems.append("%s lacks the common key %r of type %s" % (where, key, kind.__name__))
        kind = record.get("type")
        if record.get("sequence") != number:
            problems.append("%s has sequence %r, not %d" % (where, record.get("sequence"), number))
        if kind not in PHASES:
            problems.append("%s has the unknown type %r" % (where, kind))
            previous = record
            continue
        if PHASES[kind] < phase:
            problems.append("%s: %s after a record of a later kind" % (where, kind))
        phase = max(phase, PHASES[kind])
        if not BRACED_UUID.match(str(record.get("id", ""))):
            problems.append("%s: id %r is not a braced UUID" % (where, record.get("id")))

        if kind == "ADD":
            item = record.get("id")
            if record.get("targetId") != item:
                problems.append("%s: an ADD's targetId differs from its id" % where)
            if item in add_ids:
                problems.append("%s: item %s is added twice" % (where, item))
            parent = record.get("parentId", "")
            if parent and parent not in add_ids:
                problems.append("%s: item %s comes before its parent %s" % (where, item, parent))
            add_ids.add(item)
            if record.get("itemType") not in (0, 1, 3):
                problems.append("%s: itemType %r is none of image, note, group" % (where, record.get("itemType")))
            if record.get("hasTransform") is not True or not all(
                    is_int(record.get(k)) or isinstance(record.get(k), float)
                    for k in ("m11", "m12", "m21", "m22", "dx", "dy")):
                problems.append("%s: an ADD without its scene transform" % where)
            if record.get("itemType") == 0:
                digest = record.get("assetHash", "")
                fmt = record.get("format", "")
                if digest not in assets:
                    problems.append("%s: image asset %r is not in the container" % (where, digest))
                if fmt != fmt.lower() or fmt == "jpg":
                    problems.append("%s: format %r is not a normalized format word" % (where, fmt))
                expected = MIME_TYPES.get(fmt, "application/octet-stream")
                if record.get("mimeType") != expected:
                    problems.append("%s: mimeType %r for format %r, not %r"
                                    % (where, record.get("mimeType"), fmt, expected))
        elif kind == "LINK":
            if record.get("targetId") != record.get("id"):
                problems.append("%s: a LINK's targetId differs from its id" % where)
            for end in ("sourceNodeId", "targetNodeId"):
                if not record.get(end):
                    problems.append("%s: a LINK without its %s" % (where, end))
        elif kind == "ADD_COMMENT":
            comment = record.get("commentId")
            parent = record.get("parentId", "")
            if not comment:
                problems.append("%s: a comment without its id" % where)
            if parent and parent not in comment_depth:
                problems.append("%s: reply %s comes before its parent %s" % (where, comment, parent))
            depth = comment_depth.get(parent, -1) + 1 if parent else 0
            comment_depth[comment] = depth
            key = (depth, record.get("timestamp", 0))
            if last_comment is not None and key < last_comment:
                problems.append("%s: comment %s out of depth and time order" % (where, comment))
            last_comment = key
        elif kind == "RESOLVE_COMMENT":
            if (previous is None or previous.get("type") != "ADD_COMMENT"
                    or previous.get("commentId") != record.get("commentId")):
                problems.append("%s: RESOLVE_COMMENT is not right after its comment" % where)
            if record.get("resolved") is not True:
                problems.append("%s: a RESOLVE_COMMENT that does not resolve" % where)
        previous = record
    return len(lines)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1], "rb") as file:
        data = file.read()
    problems = []
    try:
        entries = read_entries(data, problems)
    except Damaged as error:
        print("FAIL: %s" % error)
        return 1
    named, assets = check_entries(entries, problems)
    check_manifest(named.get("manifest.json", b""), problems)
    records = check_log(named.get("operations.log", b""), assets, problems)
    for problem in problems:
        print("FAIL: %s" % problem)
    if problems:
        return 1
    print("OK: %d entries, %d assets, %d records" % (len(entries), len(assets), records))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
