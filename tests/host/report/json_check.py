#!/usr/bin/python3
"""The program's JSON and CSV read by their real consumers: Python's json
module, jsonschema against the project's schema, Python's csv module.

  json_check.py SCHEMA document JSONFILE [CSVFILE]
      validates the document (and that the CSV holds the same records);
      prints per drive "LETTER size used avail files files_free", or
      "LETTER status error" for a drive that did not answer
  json_check.py SCHEMA samples JSONLFILE
      validates every line of a sample log; prints "LETTER lines" per drive

Exits 1 with the reason on standard error when anything does not hold.
"""
import csv
import json
import sys

import jsonschema


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def validator(schema, definition=None):
    if definition is not None:
        schema = {"$ref": "#/definitions/" + definition, "definitions": schema["definitions"]}
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def check(v, value, where):
    errors = sorted(v.iter_errors(value), key=lambda e: list(e.path))
    if errors:
        fail("%s: %s at %s" % (where, errors[0].message, list(errors[0].path)))


def main():
    schema_file, kind, data_file = sys.argv[1:4]
    schema = json.load(open(schema_file))
    raw = open(data_file, "rb").read()
    try:
        text = raw.decode("utf-8")  # strict: invalid UTF-8 fails here
    except UnicodeDecodeError as e:
        fail("not UTF-8: %s" % e)
    if kind == "document":
        doc = json.loads(text)
        check(validator(schema), doc, "document")
        drives = doc["drives"]
        if len(sys.argv) > 4:
            with open(sys.argv[4], newline="", encoding="utf-8") as f:
                rows = list(csv.reader(f))
            header, rows = rows[0], rows[1:]
            if len(rows) != len(drives):
                fail("CSV has %d drives, JSON %d" % (len(rows), len(drives)))
            for row, d in zip(rows, drives):
                got = dict(zip(header, row))
                for key, value in d.items():
                    want = "" if value is None else ("true" if value is True else "false" if value is False else str(value))
                    if got.get(key) != want:
                        fail("CSV %s of %s: %r, JSON %r" % (key, d["letter"], got.get(key), want))
        for d in drives:
            if d["status"] == "ok":
                print(d["letter"], d["size"], d["used"], d["avail"], d["files"], d["files_free"])
            else:
                print(d["letter"], d["status"].replace(" ", "_"), d["error"].replace(" ", "_") or "-")
    elif kind == "samples":
        v = validator(schema, "sample")
        counts = {}
        for n, line in enumerate(text.splitlines(), 1):
            sample = json.loads(line)
            check(v, sample, "line %d" % n)
            counts[sample["letter"]] = counts.get(sample["letter"], 0) + 1
        for letter in sorted(counts):
            print(letter, counts[letter])
    else:
        fail("unknown kind " + kind)


if __name__ == "__main__":
    main()
