#!/usr/bin/python3
"""The hand-written formula cases per function family, the one source of
both LibreOffice oracle tests: test_calc_oracle.py (the calc layer, through
kalvora-calc-check) and test_workbook_engine.py (the file engine's SaveAs).

Usage: calc_cases.py OUTDIR  (needs openpyxl: Debian installs it for /usr/bin/python3)

Each family has a sheet whose column A holds one formula per row, with no
cached value, over a small fixture in columns D to H: blanks, numeric texts,
booleans, errors, numbers; a sheet "Data" holds a second fixture, row 7
hidden, read by sheet-qualified references. The date cases go into two
workbooks, one per date system. Prints, as JSON, {file: {sheet: {cell:
{"formula": ..., "left": bool, "numeric_format": bool, "hidden_rows": bool,
"libreoffice_cell": cell}}}}: "left" marks the cases that the spreadsheet is
to compute (volatile functions, results that spill, functions we lack,
circular references and their dependents), "numeric_format" the cells given a
number format, so that LibreOffice exports dates as serial numbers rather
than as dates (a boolean then shows as 1 or 0), "hidden_rows" the cases whose
result depends on the hidden row (kalvora-calc-check reads no hidden rows:
only the file engine's path compares them), and "libreoffice_cell" the cell
whose LibreOffice value this cell's is compared with (an older functions'
equivalent of a function LibreOffice lacks).

As a module (no openpyxl needed): DIFFERENCES, the cases where Excel and
LibreOffice differ, and judge(), which holds one workbook's results against
LibreOffice's the same way for both tests.
"""

import json
import math
import os
import re
import sys

# Columns D to H, rows 1 to 10.
FIXTURE = {
    "D": [5, "5", 6, "abc", None, True, 2.5, -1, "apple", 10],
    "E": [1, 2, 3, 4, None, 6, 7, 8, 9, 10],
    "F": ["apple", "Banana", "cherry", "apple pie", "a?c", "a*c", "10", 10, "APPLE", None],
    "G": [1, "#DIV/0!", 3, "#N/A", 5],
    "H": [0.5, -2, 3.25, 3.25, 1e6, 0, 7, -0.001],
}

R = "$D$1:$D$10"   # mixed
N = "$E$1:$E$10"   # numbers with a blank
T = "$F$1:$F$10"   # texts for criteria
ERR = "$G$1:$G$5"  # numbers and errors
M = "$H$1:$H$8"    # plain numbers

MATH = [
    f"SUM({N})", f"SUM({R})", "SUM(1,\"3\")", f"SUM({ERR})", f"SUM({N},{M},100)",
    f"SUMIF({T},\"apple\",{N})", f"SUMIF({N},\">4\")", f"SUMIF({T},\"a*\",{N})",
    f"SUMIF({T},\"<>apple\",{N})", f"SUMIF({T},10,{N})", f"SUMIF({N},\"<=3\",{M})",
    f"SUMIFS({N},{T},\"a*\",{N},\">1\")", f"SUMIFS({M},{N},\">=2\",{N},\"<7\")",
    "SUMPRODUCT($E$1:$E$4,$E$6:$E$9)", f"SUMPRODUCT(({T}=\"apple\")*{N})",
    f"SUMPRODUCT(--({N}>3))", "SUMPRODUCT($E$1:$E$4,$H$1:$H$3)",
    "ROUND(2.5,0)", "ROUND(-2.5,0)", "ROUND(1234.5678,-2)", "ROUND(1.005,2)", "ROUND(0.125,2)",
    "ROUNDUP(-1.21,1)", "ROUNDUP(3.2,0)", "ROUNDDOWN(1.29,1)", "ROUNDDOWN(-1.99,0)",
    "INT(-1.5)", "INT(1.9)", "TRUNC(-1.57,1)", "TRUNC(8.9)",
    "MOD(-7,3)", "MOD(7,-3)", "MOD(5,0)", "MOD(5.5,2)", "ABS(-3)", "ABS(\"-4\")",
    "SIGN(-0.5)", "SIGN(0)", "SQRT(16)", "SQRT(2)", "POWER(2,10)", "POWER(2,0.5)", "POWER(-2,3)",
    "2^-1", "-2^2", "EXP(1)", "LN(10)", "LN(0)", "LOG(100)", "LOG(8,2)", "LOG10(0.001)",
    "PI()", "CEILING(2.5,1)", "CEILING(-2.5,-2)", "CEILING(2.5,-1)", "CEILING(4.42,0.05)",
    "_xlfn.CEILING.MATH(-2.5)", "_xlfn.CEILING.MATH(-2.5,1,1)", "_xlfn.CEILING.MATH(6.3,5)",
    "FLOOR(2.5,1)", "FLOOR(-2.5,-2)", "FLOOR(3.7,0.5)", "_xlfn.FLOOR.MATH(-2.5)",
    "_xlfn.FLOOR.MATH(2.5,2)", "_xlfn.FLOOR.MATH(-2.5,1,1)",
    f"SUBTOTAL(9,{N})", f"SUBTOTAL(1,{N})", f"SUBTOTAL(2,{R})", f"SUBTOTAL(3,{R})",
    f"SUBTOTAL(4,{M})", f"SUBTOTAL(5,{M})", f"SUBTOTAL(6,$E$1:$E$4)", f"SUBTOTAL(7,{M})",
    f"SUBTOTAL(8,{M})", f"SUBTOTAL(10,{M})", f"SUBTOTAL(11,{M})", f"SUBTOTAL(109,{N})",
    f"SUBTOTAL(101,{M})",
    # A SUBTOTAL over a range holding SUBTOTALs counts each value once.
    "SUBTOTAL(9,$A$200:$A$202)", "SUBTOTAL(9,$E$1:$E$3)", "SUBTOTAL(9,$E$4:$E$6)",
    "1+2*3", "(1+2)*3", "10%&\"\"", "\"3\"+1", "TRUE+1", "1/0", "\"a\"+1", "3&4", "-(-3)",
    f"SUMIF({R},\"=\",{N})", f"SUMIF({T},\"\",{N})", f"SUMIF({T},\"apple\",$E$1:$E$2)",
    f"SUMPRODUCT({R},{N})", "ROUND(-1.5,0)", "ROUND(2.345,2)", "ROUND(-0.5,0)", "MOD(-0.5,0.2)",
    "INT(-0.5)", "\"1E+3\"+0", "CEILING(-2.5,2)", "FLOOR(-2.5,2)", "_xlfn.CEILING.MATH(2.1,0)",
    "SUM(1,#N/A)", "#REF!+1", "1+$G$2", f"SUBTOTAL(9,{ERR})", "ROUNDUP(12345,-2)", "ROUNDDOWN(-0.0001,3)",
    "TRUNC(1E+20/3,0)/1E+19", "POWER(10,-2)", "SQRT(\"9\")", "ABS($D$5)", "EXP(710)", "10^308*10",
    "ROUND($D$5,0)", "ROUND(\"x\",1)", "SUM($G$4)", "MOD($G$2,2)", "POWER($D$5,2)", "SQRT($D$2)",
    "INT($D$6)", "ABS($D$4)", "SUM($D$2,1)", "SUM($D$6,1)", "SUMPRODUCT($G$1:$G$3)", "LOG(-1)",
    "ROUND(1234.5678,2)", "ROUND(-1234.5678,-1)", "ROUND(0.285,2)", "ROUND(1.0049999999999999,3)",
    "ROUNDUP(0.1+0.2,15)", "ROUNDDOWN(2.2*3,1)", "ROUND(1E+300,-299)", "TRUNC(-0.5)",
    "CEILING(0.1*3,0.1)", "FLOOR(0.3,0.1)", "MOD(0.3,0.1)", "MOD(10,3.3)", "INT(1E+15+0.5)",
    "_xlfn.CEILING.MATH(-5.5,2,-1)", "_xlfn.FLOOR.MATH(-5.5,2,-1)", "CEILING(-4.5,-1)", "FLOOR(-4.5,-1)",
]

STAT = [
    f"COUNT({R})", f"COUNT({ERR})", "COUNT(1,\"2\",TRUE,\"x\")", f"COUNTA({R})", f"COUNTA({ERR})",
    f"COUNTBLANK({R})", f"COUNTBLANK({T})",
    f"COUNTIF({T},\"apple\")", f"COUNTIF({T},\"a*\")", f"COUNTIF({T},\"?pple\")",
    f"COUNTIF({T},\"a~?c\")", f"COUNTIF({T},\"a~*c\")", f"COUNTIF({T},\"<>apple\")",
    f"COUNTIF({T},\"10\")", f"COUNTIF({N},\">=5\")", f"COUNTIF({N},\"<>4\")",
    f"COUNTIF({R},TRUE)", f"COUNTIF({R},\"\")", f"COUNTIF({R},\"<>\")", f"COUNTIF({T},\"*e*\")",
    f"COUNTIF({ERR},\"#N/A\")", f"COUNTIF({N},\">\"&$E$3)", f"COUNTIF({T},\"b*\")",
    f"COUNTIF({T},\">b\")",
    f"COUNTIFS({T},\"a*\",{N},\">1\")", f"COUNTIFS({N},\">2\",{M},\">0\")",
    f"AVERAGE({N})", f"AVERAGE({R})", f"AVERAGE({ERR})", "AVERAGE($E$5)", "AVERAGE(1,\"2\")",
    f"AVERAGEA({R})", f"AVERAGEA({N})", f"AVERAGEIF({N},\">3\")", f"AVERAGEIF({T},\"a*\",{N})",
    f"AVERAGEIF({N},\">100\")", f"AVERAGEIFS({M},{N},\">1\",{T},\"<>cherry\")",
    f"MIN({N})", f"MAX({N})", f"MIN({R})", f"MAX({R})", f"MIN({M})", "MAX($E$5)", "MIN(3,\"1\")",
    f"_xlfn.MINIFS({N},{T},\"a*\")", f"_xlfn.MAXIFS({N},{T},\"a*\")",
    f"_xlfn.MAXIFS({N},{T},\"zzz\")", f"_xlfn.MINIFS({M},{N},\">2\",{N},\"<8\")",
    f"MEDIAN({N})", f"MEDIAN({M})", "MEDIAN(1,2,3,4)", f"_xlfn.MODE.SNGL({M})",
    "_xlfn.MODE.SNGL(1,2,2,3,3)", f"_xlfn.STDEV.S({N})", f"_xlfn.STDEV.P({N})",
    f"_xlfn.STDEV.S({M})", "_xlfn.STDEV.S(1)", "_xlfn.STDEV.P(4)",
    f"COUNTIF({R},\"5\")", f"COUNTIF({R},\">4\")", f"COUNTIF({R},\"=\")", f"COUNTIF({T},\"<b\")",
    f"COUNTIF({T},\"=apple\")", f"COUNTIF({R},\"*\")", f"COUNTIF({N},4)", f"COUNTIF({T},\"a?c\")",
    f"COUNTIF({M},\">=3.25\")", f"COUNTIF({M},\"<>0\")", f"COUNTIF({R},\"<>5\")", f"COUNTIF({T},\"apple*\")",
    f"AVERAGEIF({T},\"*\",{N})", f"MEDIAN({R})", f"_xlfn.STDEV.S({R})", f"_xlfn.MODE.SNGL({N})",
    f"MAX({ERR})", "COUNTBLANK($I$1:$I$3)", "COUNTA($I$1:$I$3)", "COUNTIF($I$1:$I$3,\"\")",
    f"COUNTIFS({T},\"<>apple\",{R},\"<>\")", "AVERAGEA(TRUE,FALSE,2)",
    f"_xlfn.MAXIFS({M},{N},\">2\",{T},\"*e*\")", f"AVERAGEIFS({N},{T},\"a*\",{T},\"*e\")",
    f"COUNTIF({M},\">-1\")", f"COUNTIF({M},\"<=0\")", f"COUNTIF({M},\"3.25\")", f"COUNTIF({M},\"=3.25\")",
    f"COUNTIF({T},\">=apple\")", f"COUNTIF({T},\"<>*e*\")", f"COUNTIF({T},\"*~**\")", f"COUNTIF({T},\"a*c\")",
    f"COUNTIF({R},\">=abc\")", f"COUNTIF({R},\"TRUE\")", f"COUNTIF({R},\"<>TRUE\")", f"COUNTIF({T},\"???\")",
    f"COUNTIF({M},\">1E3\")", f"COUNTIF({M},\"<\"&0)", f"COUNTIF({ERR},\"#DIV/0!\")", f"COUNTIF({ERR},\"<>#N/A\")",
    f"COUNTIF({N},\"\")", f"COUNTIF({N},\"<>\")", f"COUNTIF({T},\"Apple Pie\")", f"COUNTIF({M},\"+3.25\")",
    f"SUMIF({M},\">0\")", f"AVERAGEIF({M},\"<>0\")", f"_xlfn.MAXIFS({M},{M},\"<1\")", f"_xlfn.MINIFS({M},{T},\"<>apple\")",
]

LOGICAL = [
    "IF(TRUE,1,2)", "IF(0,1,2)", "IF($D$5,\"y\",\"n\")", "IF($E$1>0,\"pos\")", "IF(FALSE,1)",
    "IF($G$2,1,2)", "IF(\"true\",1,2)", "_xlfn.IFS($E$1>5,\"a\",$E$1>0,\"b\")",
    "_xlfn.IFS(FALSE,1)", "IFERROR(1/0,\"div\")", "IFERROR($G$4,0)", "IFERROR(5,0)",
    "_xlfn.IFNA($G$4,\"na\")", "_xlfn.IFNA($G$2,\"na\")", "_xlfn.IFNA(3,\"na\")",
    "AND(TRUE,1)", "AND(TRUE,0)", f"AND({N})", "AND($D$4:$D$6)", "OR(FALSE,0)", "OR($E$1>5,$E$2=2)",
    "NOT(0)", "NOT($E$1)", "_xlfn.XOR(TRUE,TRUE,TRUE)", "_xlfn.XOR(TRUE,FALSE)", "TRUE()", "FALSE()",
    "_xlfn.SWITCH(2,1,\"a\",2,\"b\")", "_xlfn.SWITCH(3,1,\"a\",\"z\")", "_xlfn.SWITCH(3,1,\"a\")",
    "_xlfn.SWITCH(\"B\",\"b\",1,2)", "CHOOSE(2,\"a\",\"b\",\"c\")", "CHOOSE(1.9,\"a\",\"b\")",
    "CHOOSE(4,\"a\",\"b\")", "SUM(CHOOSE(2,$E$1:$E$2,$E$3:$E$4))", "AND($G$1:$G$3)",
    "1=1", "\"a\"=\"A\"", "\"a\"<\"b\"", "1<\"a\"", "\"a\"<TRUE", "$D$5=0", "$D$5=\"\"", "2<>2",
    "AND(\"a\")", "OR($F$1:$F$3)", "NOT(\"TRUE\")", "IF(#N/A,1,2)", "IFERROR(#N/A,$G$2)",
    f"AND({T},TRUE)", "OR($D$4,$D$6)", "_xlfn.XOR($E$1:$E$3)", "IF($D$2,1,2)", "IF($D$4=\"abc\",\"t\")",
    "CHOOSE(0,1,2)", "_xlfn.IFS(1,\"x\")", "_xlfn.SWITCH($G$4,1,2)", "NOT($D$5)", "\"10\"<\"9\"",
    "\"ABC\"=\"abc\"", "$D$1=$D$2", "1=TRUE", "-0=0", "0.1+0.2=0.3",
    "IF(\"\",1,2)", "IF($D$5=\"\",\"blank\")", "_xlfn.IFS(\"TRUE\",1)", "IFERROR(\"\",1)",
    "CHOOSE(\"2\",\"a\",\"b\")", "CHOOSE(TRUE,\"a\",\"b\")", "NOT(2)", "OR(\"true\",FALSE)",
    "_xlfn.SWITCH(\"\",\"\",\"empty\",\"other\")", "_xlfn.SWITCH($D$5,0,\"zero\",\"other\")",
    "SUM(IF(TRUE,$E$1:$E$3))", "IFERROR($G$1:$G$2,0)",
]

INFO = []
for ref in ["$D$1", "$D$2", "$D$4", "$D$5", "$D$6", "$G$2", "$G$4"]:
    for f in ["ISBLANK", "ISNUMBER", "ISTEXT", "ISNONTEXT", "ISLOGICAL", "ISERROR", "ISERR", "ISNA"]:
        INFO.append(f"{f}({ref})")
INFO += [
    "ISEVEN(4)", "ISEVEN(-3)", "ISEVEN(2.9)", "ISODD(3)", "ISODD($E$5)", "ISEVEN(\"2\")",
    "N(5)", "N(\"5\")", "N(TRUE)", "N($D$2)", "N($D$6)", "N($G$2)", "T(\"a\")", "T(5)", "T($D$1)",
    "T($D$4)", "NA()", "ISNA(NA())", "ISNUMBER(1/0)", "ISERR(NA())",
    "ISBLANK(Stat!$I$1)", "ISTEXT(Stat!$I$1)", "N(DATE(2020,3,1))", "ISNUMBER($D$2*1)",
    "ISERROR($G$1:$G$2)", "ISNA(MATCH(99,$E$1:$E$10,0))", "T(NA())", "N(\"abc\")",
]

TEXT = [
    "LEN(\"abc\")", "LEN($D$1)", "LEN($D$6)", "LEN($D$5)", "LEN(123.456)", "LEN(\"école\")",
    "LEFT(\"abc\")", "LEFT(\"abc\",2)", "LEFT(\"abc\",10)", "LEFT(\"abc\",-1)", "RIGHT(\"abc\",2)",
    "RIGHT(12345,3)", "MID(\"abcdef\",2,3)", "MID(\"abc\",5,2)", "MID(\"abc\",0,1)",
    "UPPER(\"Hello é\")", "LOWER(\"HeLLo\")", "PROPER(\"hello wORLD o'neil 2nd\")",
    "TRIM(\"  a   b  \")", "CLEAN($I$1)", "_xlfn.CONCAT($F$1:$F$3,\"-\",1)",
    "CONCATENATE(\"a\",1,TRUE)", "_xlfn.TEXTJOIN(\",\",TRUE,$D$3:$D$6)",
    "_xlfn.TEXTJOIN(\"-\",FALSE,$D$3:$D$6)", "SUBSTITUTE(\"a-b-c\",\"-\",\"+\")",
    "SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)", "SUBSTITUTE(\"abc\",\"\",\"x\")", "REPLACE(\"abcdef\",2,3,\"X\")",
    "FIND(\"b\",\"abcb\")", "FIND(\"b\",\"abcb\",3)", "FIND(\"B\",\"abc\")", "FIND(\"\",\"abc\")",
    "SEARCH(\"B\",\"abc\")", "SEARCH(\"?c\",\"abcd\")", "SEARCH(\"x\",\"abc\")", "SEARCH(\"~*\",\"a*b\")",
    "EXACT(\"a\",\"A\")", "EXACT(\"a\",\"a\")", "EXACT(1,\"1\")", "REPT(\"ab\",3)", "REPT(\"a\",0)",
    "VALUE(\"12.5\")", "VALUE(\" 3 \")", "VALUE(\"1e3\")", "VALUE(\"50%\")", "VALUE(\"abc\")",
    "VALUE(\"2020-03-15\")", "VALUE(\"12:30\")",
    "TEXT(1234.567,\"0.00\")", "TEXT(1234.567,\"#,##0\")", "TEXT(1234.567,\"#,##0.0\")",
    "TEXT(0.256,\"0%\")", "TEXT(0.256,\"0.0%\")", "TEXT(5,\"000\")", "TEXT(-5,\"0.0\")",
    "TEXT(1234.5,\"0.00E+00\")", "TEXT(43891,\"yyyy-mm-dd\")", "TEXT(43891,\"dd/mm/yyyy\")",
    "TEXT(43891.75,\"hh:mm\")", "TEXT(43891,\"mmm d, yyyy\")", "TEXT(43891,\"dddd\")",
    "TEXT(43891,\"mmmm\")", "TEXT(\"abc\",\"0\")", "TEXT(3,\"General\")", "TEXT(0.5,\"h:mm AM/PM\")",
    "TEXT(-1234.5,\"#,##0.00;(#,##0.00)\")", "TEXT(0,\"0;-0;\"\"zero\"\"\")",
    "\"a\"&\"b\"", "1&\"\"", "TRUE&\"\"", "0.1+0.2&\"\"", "1/3&\"\"",
    "MID(12345,2,2)", "LEFT(3.5,2)", "SUBSTITUTE(1234,3,\"x\")", "TEXT(1234.5,\"0.0E+0\")",
    "TEXT(1234567,\"#,##0,\")", "TEXT(1234.5,\"$#,##0.00\")", "TEXT(0.1234,\"0.00%\")",
    "TEXT(43891,\"mm/dd/yy\")", "TEXT(43891,\"d mmm\")", "TEXT(1.5,\"[h]:mm\")", "TEXT(0.51,\"h:mm:ss\")",
    "TEXT(43891,\"yyyy\")", "TEXT(43891,\"ddd\")", "TEXT(\"x\",\"@\")", "TEXT(-2.5,\"0.00\")",
    "TEXT(0.000123,\"0.00E+00\")", "TEXT(12.5,\"0\")", "TEXT(2.5,\"0\")", "TEXT(-0.4,\"0\")",
    "TEXT(1234.5678,\"#,##0.00\")", "TEXT(0.5,\"0.0#\")", "TEXT(3,\"00.00\")", "TEXT(1E+15,\"0\")",
    "PROPER(\"2nd place-holder\")", "VALUE(\"1,234.5\")", "VALUE(\"(5)\")", "VALUE(\"-1.5E-2\")",
    "VALUE(\"\")", "UPPER($D$1)", "REPT(\"-\",2.9)", "REPLACE(\"abc\",5,1,\"x\")", "SEARCH(\"\",\"abc\",2)",
    "FIND(\"c\",\"abc\",4)", "LEN(1/3)", "TRIM(\" x \")&\"|\"", "\"a\"&1.5&TRUE",
    "_xlfn.TEXTJOIN(\", \",TRUE,\"a\",\"\",\"b\")", "_xlfn.CONCAT($G$1:$G$3)", "T($G$2)",
    "LEFT($G$4)", "LEN($G$2)", "SUBSTITUTE($D$5,\"a\",\"b\")", "TEXT($D$5,\"0.0\")", "VALUE($D$5)",
    "_xlfn.TEXTJOIN(\",\",TRUE,$G$1:$G$3)", "CONCATENATE($D$5,\"x\")", "UPPER($G$4)", "REPT($D$4,$D$2)",
    "MID($D$4,$D$1-3,2)", "FIND($D$1,$D$2)", "EXACT($D$1,$D$2)", "TEXT($D$2,\"0.00\")",
    "TEXT(0,\"0.00\")", "TEXT(-0.001,\"0.00\")", "TEXT(1234567.891,\"#,##0.000\")", "TEXT(0.5,\"#\")",
    "TEXT(0.5,\"0.#\")", "TEXT(123,\"0000.0\")", "TEXT(1E+20,\"0\")", "TEXT(123456789,\"0.00E+00\")",
    "TEXT(0.999,\"0.00\")", "TEXT(2.675,\"0.00\")", "TEXT(-1,\"0;(0)\")", "TEXT(1,\"0;(0)\")",
    "TEXT(43891.5,\"yyyy-mm-dd hh:mm:ss\")", "TEXT(43891,\"d/m/yy\")", "TEXT(43891,\"dd-mmm-yyyy\")",
    "TEXT(0.25,\"hh:mm AM/PM\")", "TEXT(0.75,\"h AM/PM\")", "TEXT(1.75,\"[hh]:mm\")", "TEXT(0.0001,\"mm:ss\")",
    "TEXT(43891,\"mmmmm\")", "TEXT(43891,\"yy\")", "TEXT(43891,\"m\")", "TEXT(43891,\"d\")",
    "TEXT(12.3456,\"0.0\"\"%\"\"\")", "TEXT(0.5,\"0%\")", "TEXT(1234,\"#,##0;-#,##0\")", "TEXT(-1234,\"#,##0;-#,##0\")",
    "TEXT(5,\"\"\"n=\"\"0\")", "TEXT(5,\"0 \"\"kg\"\"\")", "TEXT(1234.5,\"#,##0.00_)\")", "TEXT(\"12\",\"0.0\")",
    "TEXT(1/3,\"General\")", "TEXT(123456789012,\"General\")", "TEXT(0.000012345,\"General\")",
    "1E+21&\"\"", "123456789012345678&\"\"", "0.000001&\"\"", "2/3*3&\"\"", "1E+15&\"\"",
    # Fractions and conditions.
    'TEXT(1.25,"# ?/?")', 'TEXT(-1.25,"# ?/?")', 'TEXT(0.5,"# ?/?")', 'TEXT(0.28,"# ?/?")',
    'TEXT(0.333,"# ??/??")', 'TEXT(PI(),"# ???/???")', 'TEXT(0.123456,"# ????/????")',
    'TEXT(2,"# ?/?")', 'TEXT(0,"# ?/?")', 'TEXT(0.99,"# ?/?")', 'TEXT(1.3,"?/8")',
    'TEXT(1.25,"0 #/100")', 'TEXT(1.5,"# ?/4")', 'TEXT(10.5,"??/??")', 'TEXT(-1.25,"?/?")',
    'TEXT(-1.5,"# ?/?;(# ?/?)")', 'TEXT(0.75,"# ?/? ""in""")', 'TEXT(12345.5,"#,### ?/?")',
    'TEXT($E$2/8,"0 ?/?")',
    'TEXT(5,"[>100]0;[<0]-0.0;0.0")', 'TEXT(150,"[>100]0;[<0]-0.0;0.0")',
    'TEXT(5551234,"[<=9999999]###-####;(###) ###-####")',
    'TEXT(5555551234,"[<=9999999]###-####;(###) ###-####")',
    'TEXT(150,"[<=100]0;[>100]""high""")', 'TEXT(5,"[=5]""five"";0")', 'TEXT(5,"[<>5]""not"";0")',
    'TEXT(5,"[>5]0.0")', 'TEXT(20,"[>100]0;[>50]0.0;0.00")', 'TEXT(0,"[>0]0;[<0]0;""z""")',
    'TEXT(5,"[>10]0;0;""rest""")', 'TEXT(-3,"[>10]0;0;""rest""")', 'TEXT(43891,"[$-40C]dd/mm/yyyy")',
    # Left: LibreOffice drops the minus by rules of its own, Excel's are not known to us.
    'TEXT(-5,"[<0]0;0")', 'TEXT(-5,"[>100]0;0.0")', 'TEXT(43891,"[$-40C]mmmm")',
    'TEXT(43891,"jj/mm/aaaa")', 'TEXT(50,"[>100]0;[<0]0")', 'LEN(TEXT(-5,"[<0]0;0"))',
]

LOOKUP = [
    "VLOOKUP(3,$E$1:$F$10,2,FALSE)", "VLOOKUP(5,$E$1:$F$10,2,FALSE)", "VLOOKUP(4.5,$E$1:$F$4,2)",
    "VLOOKUP(0,$E$1:$F$4,2)", "VLOOKUP(\"BANANA\",$F$1:$G$5,1,FALSE)", "VLOOKUP(\"b*\",$F$1:$F$9,1,0)",
    "VLOOKUP(1,$E$1:$F$4,3,FALSE)", "VLOOKUP(99,$E$1:$F$10,2,FALSE)",
    "HLOOKUP(\"b\",$J$1:$L$2,2,FALSE)", "HLOOKUP(\"bb\",$J$1:$L$2,2,TRUE)",
    "HLOOKUP(\"c\",$J$1:$L$2,3,FALSE)",
    "INDEX($E$1:$F$10,3,2)", "INDEX($E$1:$E$10,4)", "INDEX($J$1:$L$1,2)", "INDEX($E$1:$F$4,5,1)",
    "SUM(INDEX($E$1:$F$4,0,1))", "INDEX($E$1:$F$4,2,0)",
    "MATCH(4,$E$1:$E$10,0)", "MATCH(4.5,$E$1:$E$4,1)", "MATCH(\"cherry\",$F$1:$F$10,0)",
    "MATCH(\"CH*\",$F$1:$F$10,0)", "MATCH(0,$E$1:$E$4,1)", "MATCH(5,{9,7,5,3},-1)",
    "MATCH(\"b\",$J$1:$L$1,0)",
    "LOOKUP(4.5,$E$1:$E$4,$F$1:$F$4)", "LOOKUP(3,$E$1:$F$4)", "LOOKUP(\"b\",$J$1:$L$2)",
    "ROW()", "ROW($B$7)", "ROWS($E$1:$F$10)", "COLUMN()", "COLUMN($F$2)", "COLUMNS($E$1:$H$1)",
    "ROWS({1,2;3,4})", "SUM(Scores)", "Rate*2", "Local_Number", "SUM(Lookup!$E$1:$E$3)",
    "SUM(Figures[Amount])", "COUNTA(Figures[[#Headers]])", "ROWS(Figures[[#Data]])",
    "ROWS(Figures[[#All]])", "SUM(Figures[[Amount]:[Extra]])", "SUM(Figures[[#All],[Amount]])",
    "COUNTA(Figures[[#Headers],[Amount]:[Extra]])", "ROWS(Figures[])", "SUM(Figures)",
    "COUNTA(Figures[#Headers])", "ROWS(Figures[#Data])", "ROWS(Figures[#All])", "ROWS(Figures)",
    "VLOOKUP(\"k2\",Figures,2,FALSE)", "SUMIF(Figures[Key],\"k*\",Figures[Amount])",
    "'Other Sheet'!$A$1*2", "SUM($E$1:$E$4 $E$3:$E$6)", "SUM(($E$1,$E$3))", "SUM($E:$E)",
    "SUM($1:$1)",
    "VLOOKUP(\"b\",$F$1:$F$3,1,TRUE)", "VLOOKUP(\"?pple\",$F$1:$G$5,2,FALSE)",
    "MATCH(3,{1,5,2,8,3},1)", "INDEX($E$1:$F$4,0,2)", "HLOOKUP(2.5,$J$2:$L$2,1,TRUE)",
    "LOOKUP(\"cherry\",$F$1:$F$3)", "INDEX($E$1:$F$4,,2)", "ROW($E$2:$E$4)", "COLUMN($E$1:$H$1)",
    "ROWS($E:$E)", "COLUMNS($1:$1)", "MATCH(\"b\",$F$1:$F$3)", "VLOOKUP($E$5,$E$1:$F$10,2,0)",
    "INDEX($E$1:$E$10,MATCH(7,$E$1:$E$10,0))", "MATCH(10,$F$1:$F$10,0)", "MATCH(\"10\",$F$1:$F$10,0)",
    "INDEX({1,2;3,4},2,2)", "INDEX({1,2;3,4},2)", "LOOKUP(2,{1,2,3},{\"a\",\"b\",\"c\"})",
    "VLOOKUP($G$4,$E$1:$F$10,2,FALSE)", "MATCH($D$5,$E$1:$E$10,0)", "INDEX($G$1:$G$5,2)",
    "INDEX($E$1:$E$10,$G$2)", "MATCH($D$2,$D$1:$D$10,0)", "VLOOKUP(\"abc\",$D$1:$E$10,2,FALSE)",
    "Figures[[#Totals],[Amount]]", "SUM($L$21:$M$23)", "COUNTIF(Figures[Double],\">30\")",
    "HLOOKUP(\"b\",$J$1:$L$2,2)", "HLOOKUP(\"z\",$J$1:$L$2,2)", "VLOOKUP(\"c\",$F$1:$F$3,1)",
    "VLOOKUP(\"a\",$F$1:$F$3,1)", "MATCH(7,{9,7,5,3},-1)", "MATCH(6,{9,7,5,3},-1)", "MATCH(10,{9,7,5,3},-1)",
    "LOOKUP(\"zz\",$F$1:$F$3)", "LOOKUP(0,$E$1:$E$4)", "INDEX($E$1:$E$10,0)*0",
    "INDEX(($E$1:$E$2,$F$1:$F$2),1,1,2)", "ROWS(INDEX($E$1:$F$4,0,1))", "COLUMNS(INDEX($E$1:$F$4,1,0))",
    "MATCH(\"*e*\",$F$1:$F$10,0)", "MATCH(\"~*\",{\"*\",\"a\"},0)", "VLOOKUP(TRUE,$D$6:$E$6,2,FALSE)",
    "VLOOKUP(2.00000000000001,$E$1:$E$4,1,FALSE)", "MATCH(\"apple \",$F$1:$F$10,0)",
]

# Functions LibreOffice 7.4 does not know (it shows #NAME?): each beside a
# formula of older functions that Excel documents to give the same result,
# which LibreOffice computes in column B.
NEWER = [
    ("_xlfn.XLOOKUP(3,$E$1:$E$10,$F$1:$F$10)", "INDEX($F$1:$F$10,MATCH(3,$E$1:$E$10,0))"),
    ("_xlfn.XLOOKUP(99,$E$1:$E$10,$F$1:$F$10,\"none\")",
     "IFERROR(INDEX($F$1:$F$10,MATCH(99,$E$1:$E$10,0)),\"none\")"),
    ("_xlfn.XLOOKUP(99,$E$1:$E$10,$F$1:$F$10)", "INDEX($F$1:$F$10,MATCH(99,$E$1:$E$10,0))"),
    ("_xlfn.XLOOKUP(4.5,$E$1:$E$4,$F$1:$F$4,,-1)", "INDEX($F$1:$F$4,MATCH(4.5,$E$1:$E$4,1))"),
    ("_xlfn.XLOOKUP(2.5,$E$1:$E$4,$F$1:$F$4,,1)", "INDEX($F$1:$F$4,MATCH(2.5,$E$1:$E$4,1)+1)"),
    ("_xlfn.XLOOKUP(\"apple\",$F$1:$F$10,$E$1:$E$10,,0,-1)", "INDEX($E$1:$E$10,9)"),
    ("_xlfn.XLOOKUP(\"b*\",$F$1:$F$10,$E$1:$E$10,,2)", "INDEX($E$1:$E$10,MATCH(\"b*\",$F$1:$F$10,0))"),
    ("_xlfn.XLOOKUP(\"a?c\",$F$1:$F$10,$E$1:$E$10)", "INDEX($E$1:$E$10,MATCH(\"a~?c\",$F$1:$F$10,0))"),
    ("SUM(_xlfn.XLOOKUP(2,$E$1:$E$10,$E$1:$E$10):$E$4)", "SUM($E$2:$E$4)"),
    ("_xlfn.XMATCH(4,$E$1:$E$10)", "MATCH(4,$E$1:$E$10,0)"),
    ("_xlfn.XMATCH(4.5,$E$1:$E$4,-1)", "MATCH(4.5,$E$1:$E$4,1)"),
    ("_xlfn.XMATCH(2.5,$E$1:$E$4,1)", "MATCH(2.5,$E$1:$E$4,1)+1"),
    ("_xlfn.XMATCH(\"CHERRY\",$F$1:$F$10,0,-1)", "MATCH(\"cherry\",$F$1:$F$10,0)"),
    ("_xlfn.XMATCH(\"zz\",$F$1:$F$10)", "MATCH(\"zz\",$F$1:$F$10,0)"),
]

# Lookup's second block of fixture data: a horizontal table J1:L2 and a table.
LOOKUP_EXTRA = {
    "J": ["a", 1], "K": ["b", 2], "L": ["c", 3],
}
TABLE_ROWS = [["Key", "Amount", "Extra"], ["k1", 10, 1], ["k2", 20, 2], ["k3", 30, 3]]

DATES = [
    "DATE(2020,3,1)", "DATE(2020,13,1)", "DATE(2020,3,0)", "DATE(2020,-1,15)", "DATE(99,1,1)",
    "DATE(2024,2,29)", "DATE(2023,2,29)", "DATEVALUE(\"2020-03-15\")", "DATEVALUE(\"15 March 2020\")-DATE(2020,3,15)",
    "DATEVALUE(\"2020-02-30\")",
    "YEAR(DATE(2020,3,1))", "MONTH(DATE(2020,3,1))", "DAY(DATE(2020,3,1))", "YEAR(\"2021-06-30\")",
    "HOUR(0.75)", "MINUTE(0.7513)", "SECOND(0.75001)", "HOUR(DATE(2020,1,1)+0.5)", "HOUR(-1)",
    "WEEKDAY(DATE(2020,3,1))", "WEEKDAY(DATE(2020,3,1),2)", "WEEKDAY(DATE(2020,3,1),3)",
    "WEEKDAY(DATE(2020,3,4),11)", "WEEKDAY(DATE(2020,3,4),17)", "WEEKDAY(DATE(2020,3,1),4)",
    "WEEKNUM(DATE(2020,3,1))", "WEEKNUM(DATE(2020,3,1),2)", "WEEKNUM(DATE(2021,1,1))",
    "WEEKNUM(DATE(2020,12,31),21)", "_xlfn.ISOWEEKNUM(DATE(2021,1,3))",
    "_xlfn.ISOWEEKNUM(DATE(2020,12,31))", "_xlfn.ISOWEEKNUM(DATE(2024,12,30))",
    "EDATE(DATE(2020,1,31),1)", "EDATE(DATE(2020,3,31),-1)", "EDATE(DATE(2020,1,15),12.7)",
    "EOMONTH(DATE(2020,1,15),1)", "EOMONTH(DATE(2020,1,15),-2)", "EOMONTH(DATE(2020,12,15),0)",
    "DATEDIF(DATE(2020,1,15),DATE(2021,3,10),\"Y\")", "DATEDIF(DATE(2020,1,15),DATE(2021,3,10),\"M\")",
    "DATEDIF(DATE(2020,1,15),DATE(2021,3,10),\"D\")", "DATEDIF(DATE(2020,1,15),DATE(2021,3,10),\"MD\")",
    "DATEDIF(DATE(2020,1,15),DATE(2021,3,10),\"YM\")", "DATEDIF(DATE(2020,1,15),DATE(2021,3,10),\"YD\")",
    "DATEDIF(DATE(2021,1,1),DATE(2020,1,1),\"D\")",
    "_xlfn.DAYS(DATE(2021,3,1),DATE(2020,3,1))", "_xlfn.DAYS(\"2021-03-01\",\"2021-01-01\")",
    "NETWORKDAYS(DATE(2020,3,1),DATE(2020,3,31))", "NETWORKDAYS(DATE(2020,3,31),DATE(2020,3,1))",
    "NETWORKDAYS(DATE(2020,3,1),DATE(2020,3,31),$D$1:$D$2)",
    "WORKDAY(DATE(2020,3,6),1)", "WORKDAY(DATE(2020,3,6),-5)", "WORKDAY(DATE(2020,3,1),10,$D$1:$D$2)",
    "DATE(2020,3,1)-DATE(2019,3,1)", "YEAR($D$3)", "MONTH($D$3)", "WEEKDAY($D$3)",
    "TEXT(DATE(2020,3,1),\"yyyy-mm-dd\")", "TEXT(DATE(2021,12,31)+0.25,\"dd mmm yyyy hh:mm\")",
    "DAY(DATE(2020,2,29)+1)", "TODAY()", "NOW()",
    "DATE(1900,2,28)+1", "DAY(61)", "MONTH(61)", "WEEKDAY(100)", "EOMONTH(DATE(2024,1,31),1)",
    "EDATE(DATE(2024,2,29),12)", "DATEDIF(DATE(2020,2,29),DATE(2021,2,28),\"Y\")",
    "DATEDIF(DATE(2020,1,31),DATE(2020,3,1),\"MD\")", "NETWORKDAYS(DATE(2020,3,7),DATE(2020,3,8))",
    "WORKDAY(DATE(2020,3,12),-3,$D$1:$D$2)", "WEEKNUM(DATE(2020,3,4),11)", "WEEKNUM(DATE(2020,3,4),17)",
    "WEEKNUM(DATE(2020,1,1),2)", "_xlfn.ISOWEEKNUM(DATE(2021,1,4))", "DATEVALUE(\"2020-03-15 14:30\")",
    "MONTH(\"2021-06-30\")", "_xlfn.DAYS(DATE(2020,1,1),DATE(2020,3,1))", "YEAR(DATE(2020,3,1)+0.999)",
    "HOUR(\"14:30\")", "MINUTE(\"14:30:59\")", "DATE(2020,3,1.9)", "EDATE(\"2020-01-31\",1)",
    "NETWORKDAYS(DATE(2020,3,1),DATE(2020,3,31),DATE(2020,3,10))", "WORKDAY(DATE(2020,3,6),0)",
    "YEAR($D$5)", "DATE(\"2020\",3,1)", "EDATE($D$5,1)", "WEEKDAY(\"x\")", "MONTH($D$1)",
    "COUNTIF($D$1:$D$3,\">=2020-03-10\")", "COUNTIF($D$1:$D$3,\"<\"&DATE(2020,3,11))",
    "SUMIF($D$1:$D$3,DATE(2020,3,11))", "DAY($D$3)", "EOMONTH($D$3,12)", "NETWORKDAYS($D$3,$D$1)",
    "DATE(1904,1,1)", "DATEVALUE(\"1904-01-02\")", "WEEKDAY(DATE(1904,1,1))", "YEAR(DATE(1904,1,1)+366)",
    "DATE(9999,12,31)", "DATE(9999,12,32)", "EOMONTH(DATE(2020,2,10),0)-DATE(2020,2,1)", "WORKDAY(DATE(2020,3,1),-1)",
    "DATEDIF(DATE(2020,3,31),DATE(2020,4,30),\"M\")", "DATEDIF(DATE(2020,3,15),DATE(2021,3,14),\"YD\")",
    "DATEDIF(DATE(2019,12,31),DATE(2020,12,31),\"Y\")", "DATEDIF(DATE(2020,1,1),DATE(2020,1,1),\"MD\")",
    "DATEDIF(DATE(2020,1,1),DATE(2020,2,1),\"x\")", "WEEKNUM(DATE(2021,1,2),12)", "WEEKNUM(DATE(2021,1,2),13)",
    "WEEKNUM(DATE(2021,1,2),14)", "WEEKNUM(DATE(2021,1,2),15)", "WEEKNUM(DATE(2021,1,3),1)", "WEEKNUM(DATE(2021,1,3),3)",
    "_xlfn.ISOWEEKNUM(DATE(2016,1,1))", "_xlfn.ISOWEEKNUM(DATE(2026,12,31))", "WEEKDAY(DATE(2020,3,4),16)",
    "NETWORKDAYS(DATE(2020,3,2),DATE(2020,3,2))", "NETWORKDAYS(DATE(2020,2,1),DATE(2020,3,31),$D$1:$D$3)",
    "WORKDAY(DATE(2020,3,9),2,$D$1:$D$2)", "EDATE(DATE(2020,8,31),-6)", "EOMONTH(DATE(2020,3,1),-0.5)",
    "SECOND(0.5+1/86400*59.4)", "MINUTE(1/1440*59.999)", "HOUR(0.999999)", "SECOND(\"12:00:30\")",
]
# Left to the spreadsheet: volatile functions, results of several cells in a
# formula entered normally (a dynamic-array Excel spills them), and cases a
# function does not compute.
LEFT = {"TODAY()", "NOW()", "ROW($E$2:$E$4)", "COLUMN($E$1:$H$1)", "INDEX({1,2;3,4},2)",
        # TEXT with a format whose text in Excel is not known to us, and what reads it.
        'TEXT(-5,"[<0]0;0")', 'TEXT(-5,"[>100]0;0.0")', 'TEXT(43891,"[$-40C]mmmm")',
        'TEXT(43891,"jj/mm/aaaa")', 'TEXT(50,"[>100]0;[<0]0")', 'LEN(TEXT(-5,"[<0]0;0"))'}
# Holidays for NETWORKDAYS and WORKDAY (10 and 11 March 2020), and a stored date.
DATE_FIXTURE = {"D": ["=DATE(2020,3,10)", "=DATE(2020,3,11)", "=DATE(2016,2,29)"]}

# The cases over sheet Data (data_sheet below), by family: ranges read across
# sheets, with relative references, and SUBTOTAL's 1xx codes skipping the
# hidden row 7.
D = "Data!"
MATH += [
    f"SUM({D}A1:A8)", f"SUMIF({D}A1:A8,\">0\")", f"SUMIF({D}B1:B4,\"a*\",{D}A1:A4)",
    f"SUMIFS({D}A1:A8,{D}A1:A8,\">0\",{D}A1:A8,\"<5\")", f"SUMPRODUCT({D}A1:A3,{D}A6:A8)",
    f"SUMPRODUCT(({D}A1:A8>0)*{D}A1:A8)", f"SUBTOTAL(9,{D}A1:A8)", f"SUBTOTAL(109,{D}A1:A8)",
    f"SUBTOTAL(101,{D}A1:A8)", "ROUNDDOWN(-3.7,0)", "INT(-3.7)", "TRUNC(-3.7)", "ABS(-2)",
    "SQRT(-1)", "LOG10(1000)", "PI()*2", "CEILING(4.3,2)", "FLOOR(4.3,2)",
    "_xlfn.CEILING.MATH(-4.3)", "_xlfn.FLOOR.MATH(-4.3)", "2^0.5*-1", "10%+1", f"{D}A4+1",
    f"{D}D1+1",
]
# Rows hidden by a filter and by hand (filter_sheet below): Filtered!A1:A9
# under a filter by a criterion, Buttons!A1:A9 under one with no criterion.
SUBTOTAL_FILTERS = [
    "SUBTOTAL(9,Filtered!A1:A9)", "SUBTOTAL(109,Filtered!A1:A9)", "SUBTOTAL(3,Filtered!A1:A9)",
    "SUBTOTAL(103,Filtered!A1:A9)", "SUBTOTAL(9,Buttons!A1:A9)", "SUBTOTAL(109,Buttons!A1:A9)",
]
MATH += SUBTOTAL_FILTERS
HIDDEN_ROWS = {f"SUBTOTAL(109,{D}A1:A8)", f"SUBTOTAL(101,{D}A1:A8)", *SUBTOTAL_FILTERS}
STAT += [
    f"COUNT({D}C1:C5)", f"COUNTA({D}C1:C5)", f"COUNTBLANK({D}C1:C5)", f"COUNTIF({D}B1:B4,\"a*\")",
    f"COUNTIF({D}B1:B4,\"*AN*\")", f"COUNTIF({D}B1:B4,\"a~*b\")", f"COUNTIF({D}A1:A8,\">=1\")",
    f"COUNTIF({D}A1:A8,\"<>0\")", f"COUNTIFS({D}A1:A8,\">0\",{D}A1:A8,\"<3\")",
    f"AVERAGE({D}A1:A8)", f"AVERAGEIF({D}A1:A8,\">0\")",
    f"AVERAGEIFS({D}A1:A8,{D}A1:A8,\">0\",{D}A1:A8,\"<5\")", f"AVERAGEIF({D}A1:A8,\">100\")",
    f"MIN({D}A1:A8)", f"MAX({D}A1:A8)", f"_xlfn.MINIFS({D}A1:A8,{D}A1:A8,\">0\")",
    f"_xlfn.MAXIFS({D}A1:A8,{D}A1:A8,\"<5\")", f"MEDIAN({D}A1:A8)", "_xlfn.MODE.SNGL(1,2,2,3)",
    f"_xlfn.STDEV.S({D}A1:A8)", f"_xlfn.STDEV.P({D}A1:A8)",
]
LOGICAL += [
    f"IF({D}A1>0,\"pos\",\"neg\")", f"_xlfn.IFS({D}A1>5,\"a\",{D}A1>0,\"b\")",
    "IFERROR(1/0,\"err\")", "_xlfn.IFNA(NA(),\"na\")", "_xlfn.IFNA(1/0,\"x\")", "AND(TRUE,1>0)",
    "NOT(1)", "_xlfn.XOR(TRUE,TRUE)", "_xlfn.SWITCH(2,1,\"one\",2,\"two\",\"other\")",
    "\"a\"<\"B\"", "2<\"1\"", "1=1.0",
]
INFO += [
    f"ISBLANK({D}A4)", f"ISNUMBER({D}C4)", f"ISTEXT({D}C4)", f"ISNONTEXT({D}A4)",
    "ISLOGICAL(TRUE)", f"ISERROR({D}D1)", f"ISERR({D}D1)", f"ISNA({D}D1)", "ISODD(3.7)",
    "N(\"x\")", f"N({D}A2)", f"T({D}B1)", "T(1)",
]
TEXT += [
    "LEN(\"héllo\")", "LEFT(\"abcdef\",2)", "RIGHT(\"abcdef\",3)", "UPPER(\"abc\")",
    "LOWER(\"ÀBC\")", "PROPER(\"hello wORLD\")", "CLEAN(\"a b\")", "_xlfn.CONCAT(\"a\",1,2.5)",
    "CONCATENATE(\"x\",\"y\")", "_xlfn.TEXTJOIN(\"-\",TRUE,\"a\",\"\",\"b\")",
    "FIND(\"c\",\"abcabc\")", "FIND(\"C\",\"abc\")", "SEARCH(\"C\",\"abc\")", "TEXT(0.25,\"0%\")",
    "TEXT(DATE(2024,3,5),\"yyyy-mm-dd\")", "\"a\"&1.5", f"\"<\"&{D}A4&\">\"", f"{D}B3",
]
DATES += [
    "YEAR(DATE(2024,2,29))", "MONTH(DATE(2024,13,1))", "DAY(DATE(2024,3,0))",
    "DATEVALUE(\"2024-03-05\")", "MINUTE(0.5+1/1440)", "SECOND(30/86400)",
    "WEEKDAY(DATE(2024,3,5))", "WEEKDAY(DATE(2024,3,5),2)", "WEEKNUM(DATE(2024,3,5))",
    "_xlfn.ISOWEEKNUM(DATE(2024,1,1))", "EDATE(DATE(2024,1,31),1)", "EOMONTH(DATE(2024,1,15),1)",
    "DATEDIF(DATE(2020,1,15),DATE(2024,3,5),\"y\")",
    "DATEDIF(DATE(2020,1,15),DATE(2024,3,5),\"m\")",
    "_xlfn.DAYS(DATE(2024,3,5),DATE(2024,1,1))", "NETWORKDAYS(DATE(2024,3,1),DATE(2024,3,31))",
    "WORKDAY(DATE(2024,3,1),5)", f"YEAR({D}E1)", f"MONTH({D}E1)", f"{D}E1+1",
]
LOOKUP += [
    f"VLOOKUP(\"b\",{D}F1:G4,2,FALSE)", f"VLOOKUP(\"z\",{D}F1:G4,2,FALSE)",
    f"VLOOKUP(2.5,{D}H1:I4,2,TRUE)", f"HLOOKUP(\"x\",{D}K1:M2,2,FALSE)", f"INDEX({D}F1:G4,3,2)",
    f"MATCH(\"c\",{D}F1:F4,0)", f"MATCH(2.5,{D}H1:H4,1)", f"LOOKUP(3.5,{D}H1:H4,{D}I1:I4)",
    f"ROW({D}A3)", f"ROWS({D}A1:C5)", f"COLUMN({D}C1)", f"COLUMNS({D}A1:C5)", f"SUM({D}A:A)",
    f"SUM({D}1:2)",
]
NEWER += [
    (f"_xlfn.XLOOKUP(\"c\",{D}F1:F4,{D}G1:G4)", f"INDEX({D}G1:G4,MATCH(\"c\",{D}F1:F4,0))"),
    (f"_xlfn.XMATCH(\"d\",{D}F1:F4)", f"MATCH(\"d\",{D}F1:F4,0)"),
]


def data_sheet(ws):
    """Numbers with a blank (A), texts (B), a mix (C), an error (D1), a date
    serial (E1), two vertical key tables (F:G, H:I), a horizontal one (K1:M2)."""
    for row, value in enumerate([1, 2.5, -3, None, 0, 0.001, 10, 4], start=1):
        if value is not None:
            ws.cell(row, 1, value)
    for row, value in enumerate(["apple", "Banana", "cherry pie", "a*b"], start=1):
        ws.cell(row, 2, value)
    for row, value in enumerate([1, "text", None, "5", 3], start=1):
        if value is not None:
            ws.cell(row, 3, value)
    ws["D1"] = "#N/A"
    ws["E1"] = 45000
    for row, (key, value) in enumerate([("a", 10), ("b", 20), ("c", 30), ("d", 40)], start=1):
        ws.cell(row, 6, key)
        ws.cell(row, 7, value)
    for row, (key, value) in enumerate([(1, "one"), (2, "two"), (3, "three"), (4, "four")],
                                       start=1):
        ws.cell(row, 8, key)
        ws.cell(row, 9, value)
    for col, (key, value) in enumerate([("w", 1), ("x", 2), ("y", 3)], start=11):
        ws.cell(1, col, key)
        ws.cell(2, col, value)
    ws.row_dimensions[7].hidden = True


def filter_sheet(ws, criterion):
    """A1:A7 under an autoFilter (header "n", then 2 to 7) whose rows 3 and 5
    are hidden; 1000 in A8 just below it, 100 in A9 hidden outside it. With
    `criterion` the filter filters by its column, so rows 3 and 5 are the
    filter's; without, it only has its buttons and they are hidden by hand."""
    ws["A1"] = "n"
    for row in range(2, 8):
        ws.cell(row, 1, row)
    ws["A8"] = 1000
    ws["A9"] = 100
    ws.auto_filter.ref = "A1:A7"
    if criterion:
        ws.auto_filter.add_filter_column(0, ["2", "4", "6", "7"])
    for row in (3, 5, 9):
        ws.row_dimensions[row].hidden = True


# Evaluation order, on a sheet of its own, each formula reading rows of this
# list: cells over formulas below them, and what is left to the spreadsheet
# with everything depending on it.
ORDER = [
    "A3*2", "A1+A3", f"SUM({N})",              # rows 1-3: computed last to first
    "NOW()", "TODAY()+1", "RAND()",            # rows 4-6: volatile
    "A4+1",                                    # row 7: a volatile cell's dependent
    "CONVERT(1,\"m\",\"ft\")",                 # row 8: a function we lack
    "A10+1", "A9+1",                           # rows 9-10: circular
]
ORDER_LEFT = set(ORDER[3:])


# Where Excel and LibreOffice 7.4 give different results, and we follow Excel.
# (sheet, formula): (ours as Excel gives it, LibreOffice's, why Excel).
# A Dates entry holds for both date systems unless its results name one.
# fmt: off
BOOLEAN_CELL = "LibreOffice's booleans are numbers; Excel's TRUE in a cell is no number"
DIFFERENCES = {
    ("Math", "SUM($D$1:$D$10)"): ("22.5", "23.5", BOOLEAN_CELL + " (SUM skips it)"),
    ("Math", "SUBTOTAL(2,$D$1:$D$10)"): ("5", "6", BOOLEAN_CELL + " (COUNT skips it)"),
    ("Stat", "COUNT($D$1:$D$10)"): ("5", "6", BOOLEAN_CELL + " (COUNT skips it)"),
    ("Stat", "AVERAGE($D$1:$D$10)"): ("4.5", "3.91666666666667", BOOLEAN_CELL),
    ("Info", "ISNUMBER($D$6)"): ("FALSE", "TRUE", BOOLEAN_CELL),
    ("Text", "LEN($D$6)"): ("4", "1", BOOLEAN_CELL + ": its text is TRUE"),
    ("Text", 'CONCATENATE("a",1,TRUE)'): ("a1TRUE", "a11", "Excel's text of a boolean is TRUE"),
    ("Text", '_xlfn.TEXTJOIN(",",TRUE,$D$3:$D$6)'): ("6,abc,TRUE", "6,abc,1", "the same"),
    ("Text", '_xlfn.TEXTJOIN("-",FALSE,$D$3:$D$6)'): ("6-abc--TRUE", "6-abc--1", "the same"),
    ("Text", 'TRUE&""'): ("TRUE", "1", "the same"),
    ("Math", 'SUM(1,"3")'): ("4", "#VALUE!", "the same"),
    ("Lookup", "COUNTA(Figures[#Headers])"): ("4", "1", "LibreOffice 7.4 misreads a keyword in"),
    ("Lookup", "ROWS(Figures[#Data])"): ("3", "#NAME?", "single brackets, which Excel writes;"),
    ("Lookup", "ROWS(Figures[#All])"): ("4", "#NAME?", "the [[#Data]] forms are compared"),
    ("Lookup", "ROWS(Figures)"): ("3", "4", "a table's name alone is its data rows"),
    ("Math", "SUBTOTAL(9,Buttons!A1:A9)"): ("1127", "1119", "a filter with no criterion hides no row:"
                                            " Excel counts rows hidden under it as hidden by hand"),
    ("Math", "SUM($G$1:$G$5)"): ("#DIV/0!", "#N/A", "Excel gives the range's first error"),
    ("Math", "SUMIF($F$1:$F$10,10,$E$1:$E$10)"): ("15", "8", "Excel's criterion 10 matches the text \"10\" too"),
    ("Stat", 'AVERAGE(1,"2")'): ("1.5", "#VALUE!", "a numeric text typed as an argument counts"),
    ("Stat", 'MIN(3,"1")'): ("1", "Err:504", "the same"),
    ("Info", 'ISEVEN("2")'): ("TRUE", "Err:504", "the same"),
    ("Info", "ISODD($E$5)"): ("FALSE", "Err:504", "an empty cell is 0"),
    ("Logical", '"a"<TRUE'): ("TRUE", "FALSE", "Excel orders numbers < texts < booleans"),
    ("Text", 'FIND("","abc")'): ("1", "#VALUE!", "Excel: an empty find_text matches at start_num"),
    ("Dates", 'DATEVALUE("15 March 2020")-DATE(2020,3,15)'): ("0", "Err:502", "Excel reads month names"),
    ("Dates", "HOUR(-1)"): ("#NUM!", "0", "Excel has no time before its day 0"),
    ("calc_dates_1904.xlsx", "Dates", "DATE(1900,2,28)+1"): ("#NUM!", "-1401", "the same"),
    ("calc_dates_1900.xlsx", "Dates", "DATE(1900,2,28)+1"): ("60", "61", "Excel counts 29 February 1900"),
    ("Math", "SUM($D$6,1)"): ("1", "2", BOOLEAN_CELL + " (SUM skips a referenced one)"),
    ("Lookup", "MATCH($D$2,$D$1:$D$10,0)"): ("2", "1", "a text never matches a number in Excel"),
    ("calc_dates_1900.xlsx", "Dates", "YEAR($D$5)"): ("1900", "1899", "Excel's day 0 is 0 January 1900"),
    ("Text", 'TEXT(0.0001,"mm:ss")'): ("00:09", "00:08", "Excel rounds a time to the second"),
    ("Text", '1E+21&""'): ("1E+21", "1E+021", "Excel's General form has a two-digit exponent"),
    ("Text", '123456789012345678&""'): ("1.23456789012346E+17", "1.23456789012346E+017", "the same"),
    ("Text", '1E+15&""'): ("1E+15", "1000000000000000", "Excel shows at most 15 digits"),
    ("Logical", '_xlfn.SWITCH($D$5,0,"zero","other")'): ("zero", "other", "SWITCH compares as = does: an empty cell = 0"),
    ("Lookup", 'MATCH("~*",{"*","a"},0)'): ("1", "#N/A", "Excel: ~* finds an asterisk, in an array too"),
    ("calc_dates_1900.xlsx", "Dates", "DATE(9999,12,32)"): ("#NUM!", "2958466", "Excel's dates end in 9999"),
    ("calc_dates_1904.xlsx", "Dates", "DATE(9999,12,32)"): ("#NUM!", "2957004", "the same"),
    ("Dates", "MINUTE(1/1440*59.999)"): ("0", "59", "Excel rounds a time to the second"),
    ("Dates", "HOUR(0.999999)"): ("0", "23", "the same"),
    ("Math", "SUMPRODUCT($D$1:$D$10,$E$1:$E$10)"): ("132.5", "138.5", BOOLEAN_CELL),
    ("Stat", "MEDIAN($D$1:$D$10)"): ("5", "3.75", BOOLEAN_CELL),
    ("Stat", "_xlfn.STDEV.S($D$1:$D$10)"): ("4.09267638593623", "3.92958861290424", BOOLEAN_CELL),
    ("Logical", "1=TRUE"): ("FALSE", "TRUE", BOOLEAN_CELL),
    ("Text", '"a"&1.5&TRUE'): ("a1.5TRUE", "a1.51", "Excel's text of a boolean is TRUE"),
    ("Stat", 'COUNTIF($D$1:$D$10,"*")'): ("3", "9", "Excel's wildcards match texts only"),
    ("Stat", 'AVERAGEIF($F$1:$F$10,"*",$E$1:$E$10)'): ("4.57142857142857", "5", "the same"),
    ("Stat", "_xlfn.MODE.SNGL($E$1:$E$10)"): ("#N/A", "#VALUE!", "Excel: no value repeats, #N/A"),
    ("Logical", "IF($D$2,1,2)"): ("#VALUE!", "1", "Excel takes no numeric text as a condition"),
    ("Text", 'SEARCH("","abc",2)'): ("2", "#VALUE!", "as FIND: an empty text matches at start_num"),
    ("Stat", 'COUNTIFS($F$1:$F$10,"<>apple",$D$1:$D$10,"<>")'):
        ("7", "6", "LibreOffice stops at the first range's last filled row; F10 is blank"),
}
# fmt: on
LIBREOFFICE_OWN_ERROR = re.compile(r"^Err:\d+$")


def render(value):
    """A result as text, the form the DIFFERENCES table and messages use."""
    if "number" in value:
        return f"{value['number']:.15g}"
    if "text" in value:
        return value["text"]
    if "boolean" in value:
        return "TRUE" if value["boolean"] else "FALSE"
    return value["error"]


def agrees(ours, theirs, numeric_format):
    """Whether our value is the one LibreOffice exported as CSV text."""
    if "number" in ours:
        # A result LibreOffice formats as a percentage (10%+1) comes as "110%".
        try:
            number = float(theirs[:-1]) / 100 if theirs.endswith("%") else float(theirs)
        except ValueError:
            return False
        return math.isclose(ours["number"], number, rel_tol=1e-9, abs_tol=1e-300)
    if "text" in ours:
        return ours["text"] == theirs
    if "boolean" in ours:
        # Under a number format LibreOffice exports a boolean as 1 or 0.
        shown = {True: ("TRUE", "1"), False: ("FALSE", "0")}[ours["boolean"]]
        return theirs in (shown if numeric_format else shown[:1])
    return ours["error"] == theirs


def cell_text(rows, address):
    match = re.fullmatch(r"([A-Z]+)(\d+)", address)
    column = 0
    for letter in match.group(1):
        column = column * 26 + ord(letter) - ord("A") + 1
    row = int(match.group(2))
    if row > len(rows) or column > len(rows[row - 1]):
        return ""
    return rows[row - 1][column - 1]


class Verdict:
    """What judge() found, added up over the workbooks of one test."""

    def __init__(self):
        self.counts = {"compared": 0, "equal": 0, "documented differences": 0,
                       "LibreOffice's own error codes": 0, "left to the spreadsheet": 0,
                       "over hidden rows, not compared": 0}
        self.disagreements, self.unexpected_left, self.stale = [], [], []
        self.differences_seen = set()

    def unused_differences(self):
        return sorted(set(DIFFERENCES) - self.differences_seen)

    def summary(self):
        return ", ".join(f"{k} {v}" for k, v in self.counts.items())


def judge(verdict, name, described, ours, sheets, hidden_rows_known=True):
    """Holds one workbook's results against LibreOffice's, into `verdict`.

    name is the workbook's file name as main() writes it; described is
    main()'s description of it; ours maps sheet -> cell -> our value
    ({"number": x}, {"text": s}, {"boolean": b}, {"error": "#N/A"} or
    {"left": why}), None where a case has no result of ours at all; sheets
    is LibreOffice's export of the workbook (sheet -> CSV rows). Without
    hidden_rows_known, the cases over hidden rows are counted, not compared.
    """
    for sheet, cells in described.items():
        rows = sheets.get(sheet, [])
        for address, case in cells.items():
            where = f"{name} {sheet}!{address} ={case['formula']}"
            value = ours.get(sheet, {}).get(address)
            if value is None:
                verdict.disagreements.append(f"{where}: no result of ours")
                continue
            if "left" in value:
                verdict.counts["left to the spreadsheet"] += 1
                if not case["left"]:
                    verdict.unexpected_left.append(f"{where}: {value['left']}")
                continue
            if case["left"]:
                verdict.unexpected_left.append(f"{where}: computed, should be left")
                continue
            if case.get("hidden_rows") and not hidden_rows_known:
                verdict.counts["over hidden rows, not compared"] += 1
                verdict.differences_seen.add((sheet, case["formula"]))
                continue
            # A function LibreOffice lacks is held against its value of the
            # older functions' equivalent beside it.
            theirs = cell_text(rows, case.get("libreoffice_cell", address))
            key = (name, sheet, case["formula"])
            if key not in DIFFERENCES:
                key = key[1:]
            known = DIFFERENCES.get(key)
            if known:
                verdict.differences_seen.add(key)
                verdict.counts["documented differences"] += 1
                if (render(value), theirs) != known[:2]:
                    verdict.stale.append(f"{where}: ours {render(value)!r}, LibreOffice"
                                         f" {theirs!r}, listed {known[:2]}")
                continue
            if LIBREOFFICE_OWN_ERROR.match(theirs):
                verdict.counts["LibreOffice's own error codes"] += 1
                if "error" not in value:
                    verdict.disagreements.append(f"{where}: ours {render(value)!r},"
                                                 f" LibreOffice {theirs}")
                continue
            verdict.counts["compared"] += 1
            if agrees(value, theirs, case["numeric_format"]):
                verdict.counts["equal"] += 1
            else:
                verdict.disagreements.append(f"{where}: ours {render(value)!r},"
                                             f" LibreOffice {theirs!r}")

def fill(ws, columns):
    for letter, values in columns.items():
        for row, value in enumerate(values, start=1):
            if value is not None:
                ws[f"{letter}{row}"] = value


def add_cases(ws, formulas, numeric=False, left=()):
    cells = {}
    for row, formula in enumerate(formulas, start=1):
        cell = ws.cell(row=row, column=1, value="=" + formula)
        if numeric:
            cell.number_format = "0.00"
        cells[cell.coordinate] = {"formula": formula, "left": formula in left,
                                  "numeric_format": numeric,
                                  "hidden_rows": formula in HIDDEN_ROWS}
    return cells


def families_workbook(path):
    import openpyxl
    from openpyxl.worksheet.table import Table
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    described = {}
    for name, formulas in [("Math", MATH), ("Stat", STAT), ("Logical", LOGICAL), ("Info", INFO),
                           ("Text", TEXT), ("Lookup", LOOKUP)]:
        ws = wb.create_sheet(name)
        fill(ws, FIXTURE)
        described[name] = add_cases(ws, formulas, left=LEFT)
    newer = wb.create_sheet("Newer")
    fill(newer, FIXTURE)
    described["Newer"] = {}
    for row, (formula, older) in enumerate(NEWER, start=1):
        newer[f"A{row}"] = "=" + formula
        newer[f"B{row}"] = "=" + older
        described["Newer"][f"A{row}"] = {"formula": formula, "left": False, "numeric_format": False,
                                         "libreoffice_cell": f"B{row}"}
        described["Newer"][f"B{row}"] = {"formula": older, "left": False, "numeric_format": False}
    wb["Text"]["I1"] = "a\nb\tc"  # CLEAN takes the control characters out
    stat = wb["Stat"]
    stat["I1"] = '=""'  # an empty text, blank to COUNTBLANK
    stat["I3"] = "x"
    described["Stat"]["I1"] = {"formula": '""', "left": False, "numeric_format": False}
    math = wb["Math"]
    # The nested SUBTOTALs read by SUBTOTAL(9,$A$200:$A$202) (SUM over E1:E6 once).
    for row, formula in [(200, "SUBTOTAL(9,$E$1:$E$3)"), (201, "SUBTOTAL(9,$E$4:$E$6)"), (202, None)]:
        if formula:
            math[f"A{row}"] = "=" + formula
            described["Math"][f"A{row}"] = {"formula": formula, "left": False,
                                            "numeric_format": False}
    math["A202"] = 4
    lookup = wb["Lookup"]
    fill(lookup, LOOKUP_EXTRA)
    for r, row in enumerate(TABLE_ROWS, start=20):
        for c, value in enumerate(row):
            lookup.cell(row=r, column=10 + c, value=value)
    # A computed column, each row reading its own Amount.
    lookup["M20"] = "Double"
    for r in range(21, 24):
        lookup[f"M{r}"] = "=Figures[[#This Row],[Amount]]*2"
        described["Lookup"][f"M{r}"] = {"formula": "Figures[[#This Row],[Amount]]*2", "left": False,
                                        "numeric_format": False}
    lookup.add_table(Table(displayName="Figures", ref="J20:M23"))
    order = wb.create_sheet("Order")
    fill(order, FIXTURE)
    described["Order"] = add_cases(order, ORDER, left=ORDER_LEFT)
    data_sheet(wb.create_sheet("Data"))
    filter_sheet(wb.create_sheet("Filtered"), True)
    filter_sheet(wb.create_sheet("Buttons"), False)
    other = wb.create_sheet("Other Sheet")
    other["A1"] = 21
    from openpyxl.workbook.defined_name import DefinedName
    wb.defined_names.append(DefinedName("Scores", attr_text="Lookup!$E$1:$E$4"))
    wb.defined_names.append(DefinedName("Rate", attr_text="0.25"))
    wb.defined_names.append(DefinedName("Local_Number", attr_text="Lookup!$E$7+1",
                                        localSheetId=wb.sheetnames.index("Lookup")))
    # Saved with its tab selected, as the active sheet is: a fill through the
    # file engine leaves every sheet without a target as it was.
    wb.active.sheet_view.tabSelected = True
    wb.save(path)
    return described


def dates_workbook(path, date1904):
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Dates"
    fill(ws, DATE_FIXTURE)
    described = {"Dates": add_cases(ws, DATES, numeric=True, left=LEFT)}
    for row in range(1, 4):
        described["Dates"][f"D{row}"] = {"formula": DATE_FIXTURE["D"][row - 1][1:], "left": False,
                                         "numeric_format": True}
        ws[f"D{row}"].number_format = "0.00"
    data_sheet(wb.create_sheet("Data"))
    # Saved with its tab selected, as the active sheet is: a fill through the
    # file engine leaves every sheet without a target as it was.
    wb.active.sheet_view.tabSelected = True
    wb.save(path)
    return described


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    described = {}
    for name, build in [("calc_families.xlsx", families_workbook),
                        ("calc_dates_1900.xlsx", lambda p: dates_workbook(p, False)),
                        ("calc_dates_1904.xlsx", lambda p: dates_workbook(p, True))]:
        path = os.path.join(outdir, name)
        described[path] = build(path)
    print(json.dumps(described, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
