# Writes the text of IN as a C++ raw string literal into OUT.
file(READ "${IN}" schema)
file(WRITE "${OUT}" "R\"nalvex_schema(${schema})nalvex_schema\"\n")
