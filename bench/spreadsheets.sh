#!/usr/bin/env bash
# A generated measurement log of 200,000 rows as CSV and as XLSX (the XLSX written with Python's
# zipfile, as another program would), read into tables by our reader, against Python's csv module
# and a Python zipfile + ElementTree reader of the same XLSX, in the same run.
# Target: at least 10x faster than each; peak memory under 3x the decoded tables' size.
set -euo pipefail
build=${ORVANE_BUILD_DIR:?}
work=${ORVANE_BENCH_WORK:?}
bin="$build/bench/bench_spreadsheets"
rows=${SPREADSHEET_ROWS:-200000}
csv="$work/log.csv"
xlsx="$work/log.xlsx"

python3 - "$rows" "$csv" "$xlsx" <<'PY'
import sys, zipfile, datetime
rows, csv_path, xlsx_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
notes = ["", "po behu", "ráno", "after dinner", "", "headache; tired"]
header = ["Dátum", "Čas", "Systolic", "Diastolic", "Pulse", "Weight (kg)", "Poznámka"]
start = datetime.date(2000, 1, 1)
data = []
for i in range(rows):
    day = start + datetime.timedelta(days=i // 3)
    data.append([day, f"{7 + (i % 3) * 6}:{(i * 7) % 60:02d}", 110 + i % 40, 70 + i % 20, 55 + i % 45,
                 round(70 + (i % 150) / 10, 1), notes[i % len(notes)]])
with open(csv_path, "w", encoding="utf-8", newline="") as f:
    f.write(";".join(header) + "\r\n")
    for r in data:
        f.write(f"{r[0].day}.{r[0].month}.{r[0].year};{r[1]};{r[2]};{r[3]};{r[4]};{str(r[5]).replace('.', ',')};{r[6]}\r\n")
shared = {}
def sst(s):
    if s not in shared: shared[s] = len(shared)
    return shared[s]
def esc(s): return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
cols = "ABCDEFG"
parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
parts.append('<row r="1">' + "".join(f'<c r="{cols[j]}1" t="s"><v>{sst(h)}</v></c>' for j, h in enumerate(header)) + "</row>")
epoch = datetime.date(1899, 12, 30)
for i, r in enumerate(data, start=2):
    serial = (r[0] - epoch).days
    cells = [f'<c r="A{i}" s="1"><v>{serial}</v></c>', f'<c r="B{i}" t="s"><v>{sst(r[1])}</v></c>',
             f'<c r="C{i}"><v>{r[2]}</v></c>', f'<c r="D{i}"><v>{r[3]}</v></c>', f'<c r="E{i}"><v>{r[4]}</v></c>',
             f'<c r="F{i}"><v>{r[5]}</v></c>']
    if r[6]: cells.append(f'<c r="G{i}" t="s"><v>{sst(r[6])}</v></c>')
    parts.append(f'<row r="{i}">' + "".join(cells) + "</row>")
parts.append("</sheetData></worksheet>")
strings = sorted(shared, key=shared.get)
with zipfile.ZipFile(xlsx_path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Log" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/styles.xml", '<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>')
    z.writestr("xl/sharedStrings.xml", '<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' + "".join(f"<si><t>{esc(s)}</t></si>" for s in strings) + "</sst>")
    z.writestr("xl/worksheets/sheet1.xml", "".join(parts))
PY

python_csv=$(python3 - "$csv" <<'PY'
import csv, sys, time
best = 1e30
for _ in range(3):
    t = time.perf_counter()
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    best = min(best, time.perf_counter() - t)
print(f"{best:.6f}")
PY
)

python_xlsx=$(python3 - "$xlsx" <<'PY'
import sys, time, zipfile
import xml.etree.ElementTree as ET
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
def read(path):
    with zipfile.ZipFile(path) as z:
        shared = ["".join(t.text or "" for t in si.iter(NS + "t")) for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(NS + "si")]
        root = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
        rows = []
        for row in root.iter(NS + "row"):
            cells = []
            for c in row.iter(NS + "c"):
                v = c.find(NS + "v")
                text = v.text if v is not None else None
                cells.append(shared[int(text)] if c.get("t") == "s" and text is not None else (float(text) if text else None))
            rows.append(cells)
        return rows
best = 1e30
for _ in range(3):
    t = time.perf_counter()
    read(sys.argv[1])
    best = min(best, time.perf_counter() - t)
print(f"{best:.6f}")
PY
)

ours_csv=$("$bin" "$csv" 3)
ours_xlsx=$("$bin" "$xlsx" 3)
field() { sed -n "s/^$1 //p" <<<"$2"; }
csv_s=$(field SECONDS "$ours_csv")
xlsx_s=$(field SECONDS "$ours_xlsx")
awk -v rows="$rows" -v cs="$csv_s" -v pc="$python_csv" -v xs="$xlsx_s" -v px="$python_xlsx" \
    -v cf="$(field FIRST_SECONDS "$ours_csv")" -v xf="$(field FIRST_SECONDS "$ours_xlsx")" \
    -v csize="$(stat -c %s "$csv")" -v xsize="$(stat -c %s "$xlsx")" \
    -v cc="$(field CELLS "$ours_csv")" -v cb="$(field TABLE_BYTES "$ours_csv")" -v cp="$(field PEAK_EXTRA_BYTES "$ours_csv")" \
    -v xc="$(field CELLS "$ours_xlsx")" -v xb="$(field TABLE_BYTES "$ours_xlsx")" -v xp="$(field PEAK_EXTRA_BYTES "$ours_xlsx")" 'BEGIN {
  printf "rows: %d; CSV %.1f MB, XLSX %.1f MB\n", rows, csize / 1e6, xsize / 1e6
  printf "CSV  best of 3: orvane %.3f s (first run %.3f s), python csv %.3f s: %.1fx faster; %d cells, tables %.1f MB, peak +%.1f MB (%.2fx)\n",
    cs, cf, pc, pc / cs, cc, cb / 1e6, cp / 1e6, cp / cb
  printf "XLSX best of 3: orvane %.3f s (first run %.3f s), python zipfile+ElementTree %.3f s: %.1fx faster; %d cells, tables %.1f MB, peak +%.1f MB (%.2fx)\n",
    xs, xf, px, px / xs, xc, xb / 1e6, xp / 1e6, xp / xb
  printf "RESULT xlsx_vs_python %.1f x\n", px / xs
}'
