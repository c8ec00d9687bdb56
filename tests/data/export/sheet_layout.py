# Prints the layout of an exported workbook's first sheet, one "name value"
# line each: sheets, freeze, filter, bold_titles, bold_data, and one width
# line per column ("width A 14.7").
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
print('sheets', len(book.worksheets))
print('freeze', sheet.freeze_panes)
print('filter', sheet.auto_filter.ref)
print('bold_titles', all(c.font.b for c in sheet[1] if c.value is not None))
print('bold_data', any(c.font.b for row in sheet.iter_rows(min_row=2) for c in row if c.value is not None))
for letter, dim in sorted(sheet.column_dimensions.items()):
    print('width', letter, dim.width)
