#!/usr/bin/env python3
"""validate_receipts.py SCHEMA RECEIPT...: every line of each receipt against the receipt schema
(Debian's python3-jsonschema). Prints each line that fails, with the receipt, line and why;
exits 1 when one does, 2 when the schema itself is not valid."""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.Draft202012Validator
    try:
        validator_class.check_schema(schema)
    except jsonschema.SchemaError as error:
        print(f"{sys.argv[1]}: not a valid JSON Schema 2020-12: {error.message}")
        return 2
    validator = validator_class(schema)
    failed = False
    for receipt in sys.argv[2:]:
        with open(receipt, "rb") as f:
            for number, raw in enumerate(f.read().split(b"\n"), 1):
                if not raw:
                    continue
                try:
                    line = json.loads(raw.decode("utf-8"))
                except ValueError as error:
                    print(f"{receipt}:{number}: not JSON: {error}")
                    failed = True
                    continue
                error = jsonschema.exceptions.best_match(validator.iter_errors(line))
                if error is not None:
                    where = "/".join(str(part) for part in error.absolute_path)
                    print(f"{receipt}:{number}: {where or 'the line'}: {error.message}")
                    failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
