#!/usr/bin/python3
"""The program's JSON and CSV read by their real consumers: Python's json
module, jsonschema against the project's schema, Python's csv module.

  json_check.py SCHEMA document JSONFILE [CSVFILE]
      validates the document (and that the CSV holds the same records);
      prints per drive "LETTER size used avail files files_free", or
      "LETTER status error" for a drive that did not answer
  json_check.py SCHEMA samples JSONLFILE
      validates every line of a sample log; prints "LETTER lines" per drive
  json_check.py SCHEMA broken JSONFILE CASES
      the document must pass; then each case of CASES (one a line: a
      description, a tab and a JSON object of changes) is made of it and
      checked: prints "refused" or "accepted", a tab and the description
      (and the validator's reason) per case. Changes: "record" picks the
      first record that has those fields and values, "set" and "drop" its
      fields; "top" sets fields of the document itself.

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
    # The draft the schema names: draft 4 tells 1000.0 from an integer.
    cls = jsonschema.validators.validator_for(schema)
    if definition is not None:
        schema = {"$schema": schema.get("$schema", ""), "$ref": "#/definitions/" + definition,
                  "definitions": schema["definitions"]}
    cls.check_schema(schema)
    return cls(schema)


def broken(doc, change):
    doc = json.loads(json.dumps(doc))
    doc.update(change.get("top", {}))
    if "record" in change:
        want = change["record"]
        records = [r for r in doc["drives"] if all(k in r and r[k] == v for k, v in want.items())]
        if not records:
            fail("no record with %s to break" % json.dumps(want))
        r = records[0]
        for key in change.get("drop", []):
            r.pop(key, None)
        r.update(change.get("set", {}))
    return doc


def check(v, value, where):
    error = jsonschema.exceptions.best_match(v.iter_errors(value))
    if error is not None:
        fail("%s: %s at %s" % (where, error.message, list(error.path)))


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
    elif kind == "broken":
        doc = json.loads(text)
        v = validator(schema)
        check(v, doc, "the unbroken document")
        for line in open(sys.argv[4], encoding="utf-8").read().splitlines():
            why, change = line.split("\t", 1)
            error = jsonschema.exceptions.best_match(v.iter_errors(broken(doc, json.loads(change))))
            if error is not None:
                print("refused\t%s\t%s" % (why, error.message[:120]))
            else:
                print("accepted\t%s" % why)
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
