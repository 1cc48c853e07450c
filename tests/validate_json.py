#!/usr/bin/python3
"""Checks JSON objects against lreputil's schemas.

Usage: validate_json.py SCHEMA_DIR < cases.json
where cases.json is a list of {"schema": "job-show", "instance": {...}}. Prints each
violation and exits 1 when there is one; every schema is checked itself too.
"""
import json
import pathlib
import sys
import warnings

import jsonschema

warnings.simplefilter("ignore", DeprecationWarning)

schema_dir = pathlib.Path(sys.argv[1])
store = {}
for path in sorted(schema_dir.glob("*.json")):
    schema = json.loads(path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    store[schema["$id"]] = schema
base = next(iter(store)).rsplit("/", 1)[0] + "/"

failed = False
for case in json.load(sys.stdin):
    schema = store.get(base + case["schema"] + ".json")
    if schema is None:
        print(f"no schema {case['schema']!r}")
        failed = True
        continue
    resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
    for error in validator.iter_errors(case["instance"]):
        where = "/".join(str(part) for part in error.absolute_path)
        print(f"{case['schema']}: {error.message} at /{where}")
        print(json.dumps(case["instance"])[:2000])
        failed = True
sys.exit(1 if failed else 0)
