#pragma once
// Independent readers of the export files for tests: each a script for
// Debian's Python (RunPython) that prints the file's rows with their cells
// separated by "|". The spreadsheet reader prints each sheet's name and size
// first, the HTML reader the page's charset.

inline constexpr const char* kReadCsv = R"(import csv, sys
with open(sys.argv[1], encoding='cp1250', newline='') as f:
    for row in csv.reader(f, delimiter=';'):
        print('|'.join(c.replace('\r', '\\r').replace('\n', '\\n') for c in row))
)";

inline constexpr const char* kReadTxt = R"(import sys
data = open(sys.argv[1], 'rb').read().decode('cp1250')
assert data.endswith('\r\n')
for line in data[:-2].split('\r\n'):
    print('|'.join(line.split('\t')))
)";

inline constexpr const char* kReadHtml = R"(import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None; self.charset = ''
    def handle_starttag(self, tag, attrs):
        if tag == 'meta': self.charset = dict(attrs).get('charset', '')
        if tag == 'tr': self.rows.append([])
        if tag in ('td', 'th'): self.cell = ''
        if tag == 'br' and self.cell is not None: self.cell += '\\n'
    def handle_endtag(self, tag):
        if tag in ('td', 'th'): self.rows[-1].append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
print('charset=' + p.charset)
for r in p.rows: print('|'.join(r))
)";

// openpyxl: every sheet's name and size, then the cells of the first one
// (numbers as Python prints them, dates as ISO text, Booleans as "bool:True"
// so that they differ from texts).
inline constexpr const char* kReadXlsx = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
for ws in wb.worksheets:
    print('sheet=%s rows=%d' % (ws.title, ws.max_row))
first = wb.worksheets[0]
limit = int(sys.argv[2]) if len(sys.argv) > 2 else 100
for i, row in enumerate(first.iter_rows(values_only=True)):
    if i >= limit: break
    out = []
    for v in row:
        if v is None: out.append('')
        elif hasattr(v, 'isoformat'): out.append(v.isoformat())
        elif isinstance(v, bool): out.append('bool:%s' % v)
        else: out.append(str(v).replace('\n', '\\n'))
    print('|'.join(out))
)";

// A plain reading of the RTF table: rows end at \row, cells at \cell,
// \uN is the character N and its fallback byte is skipped.
inline constexpr const char* kReadRtf = R"(import re, sys
data = open(sys.argv[1], 'rb').read().decode('ascii')
assert data.startswith('{\\rtf1\\ansi\\ansicpg1250')
def text(cell):
    cell = re.sub(r"\\u(-?\d+)\\'[0-9a-f]{2}", lambda m: chr(int(m.group(1)) % 65536), cell)
    cell = cell.replace('\\line ', '\n').replace('\\{', '{').replace('\\}', '}').replace('\\\\', '\x00')
    cell = re.sub(r'\\[a-z]+-?\d* ?', '', cell)
    return cell.replace('\x00', '\\').replace('\r\n', '').replace('\n', '\\n')
for row in data.split('\\row\r\n')[:-1]:
    cells = row.split('\\cell\r\n')[:-1]
    print('|'.join(text(c.split('\\intbl', 1)[1]) for c in cells))
)";
