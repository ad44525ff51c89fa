#!/usr/bin/python3
# Reads an XLSX workbook with openpyxl, a reader this project did not write, and prints every
# sheet as JSON: its frozen pane and each cell's kind and value, as a spreadsheet would see them.
import datetime
import json
import sys

import openpyxl


def cell(value):
    if value is None:
        return {"t": "none", "v": ""}
    if isinstance(value, bool):
        return {"t": "bool", "v": str(value)}
    if isinstance(value, datetime.datetime):
        if value.hour == 0 and value.minute == 0 and value.second == 0:
            return {"t": "date", "v": value.date().isoformat()}
        return {"t": "datetime", "v": value.isoformat()}
    if isinstance(value, datetime.time):
        return {"t": "time", "v": value.strftime("%H:%M")}
    if isinstance(value, (int, float)):
        return {"t": "number", "v": value}
    return {"t": "text", "v": str(value)}


book = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": book.sheetnames}
for sheet in book.worksheets:
    out[sheet.title] = {
        "freeze": sheet.freeze_panes,
        "rows": [[cell(v) for v in row] for row in sheet.iter_rows(values_only=True)],
    }
print(json.dumps(out))
