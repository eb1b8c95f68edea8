"""Reads the tool schemas and samples printed by tool_samples_helper on stdin; checks each schema
against the draft 2020-12 meta-schema and validates each sample against its tool's schema."""
import json
import sys

from jsonschema import Draft202012Validator

dump = json.load(sys.stdin)
schemas = {}
for tool in dump["tools"]:
    for which in ("input", "output"):
        Draft202012Validator.check_schema(tool[which])
        schemas[(tool["name"], which)] = Draft202012Validator(tool[which])
for sample in dump["samples"]:
    schemas[(sample["tool"], sample["schema"])].validate(sample["value"])
print(f"ok {len(schemas)} schemas, {len(dump['samples'])} samples")
