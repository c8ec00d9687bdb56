# Reads an exported file back the way other programs do and prints its rows:
# one line per row, cells separated by tabs, each cell as "<type>:<hex of its
# UTF-8 text>". Types: s text, n number, d date, f formula, b boolean,
# - empty. Usage: read_back.py FILE csv-gbk|csv-utf8|txt-gbk|xlsx
import csv
import sys

path, kind = sys.argv[1], sys.argv[2]


def show(rows):
    for row in rows:
        print('\t'.join(t + ':' + v.encode('utf-8').hex() for t, v in row))


if kind == 'xlsx':
    import openpyxl
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for c in row:
            if c.value is None:
                cells.append(('-', ''))
            else:
                cells.append((c.data_type, str(c.value)))
        rows.append(cells)
    # Trailing empty cells are not cells a writer wrote.
    for cells in rows:
        while cells and cells[-1][0] == '-':
            cells.pop()
    show(rows)
elif kind in ('csv-gbk', 'csv-utf8'):
    with open(path, encoding='gbk' if kind == 'csv-gbk' else 'utf-8-sig', newline='') as f:
        show([[('s', c) for c in row] for row in csv.reader(f)])
elif kind == 'txt-gbk' or kind == 'txt-utf8':
    with open(path, encoding='gbk' if kind == 'txt-gbk' else 'utf-8-sig', newline='') as f:
        show([[('s', c) for c in line.split(',')] for line in f.read().split('\r\n')[:-1]])
else:
    sys.exit('unknown kind ' + kind)
