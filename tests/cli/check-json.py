#!/usr/bin/env python3
"""Checks kendral-cli's JSON as printed: each document on standard input (one, or one per
line) against the schema named on the command line, and the order of its keys: "schema"
and "command" first, then every other key of each object in alphabetical order.
Prints what is wrong and exits 1; exits 0 when every document is right."""
import json
import sys

import jsonschema


def order_faults(pairs, where, faults):
    keys = [k for k, _ in pairs]
    head = [k for k in ("schema", "command") if k in keys]
    if keys[: len(head)] != head or keys[len(head):] != sorted(keys[len(head):]):
        faults.append(f"{where or 'the document'}: keys in the order {keys}")
    return dict(pairs)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    text = sys.stdin.read()
    faults = []
    decoder = json.JSONDecoder(object_pairs_hook=lambda p: order_faults(p, "an object", faults))
    at, count = 0, 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            break
        try:
            document, at = decoder.raw_decode(text, at)
        except json.JSONDecodeError as e:
            print(f"not JSON: {e}")
            return 1
        count += 1
        # The branch of the schema that the document's command names, for clear messages.
        branch = schema
        if isinstance(document, dict):
            error = document.get("error")
            name = "usage" if isinstance(error, dict) and error.get("code") == "usage" else {
                "station": "station_report"}.get(document.get("command"), document.get("command"))
            if name in schema["$defs"]:
                branch = dict(schema, **{"$ref": f"#/$defs/{name}"})
                branch.pop("oneOf")
        for error in validator.evolve(schema=branch).iter_errors(document):
            path = "/".join(str(p) for p in error.absolute_path)
            faults.append(f"document {count} at /{path}: {error.message}")
    if count == 0:
        faults.append("no document")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
