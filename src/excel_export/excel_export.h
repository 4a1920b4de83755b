#pragma once
// The Excel export subsystem: the dashboard workbooks produced from the two
// data files. The run driver hands over the console (set_dependencies), checks
// the export configuration before collecting (prepare_excel_export), and
// exports at the end of a normal run (run_normal_mode_export) or alone in the
// Excel-only mode (export_excel_only). Each workbook is filled in the
// spreadsheet program from its template and saved under its output name;
// templates are never written, an output file is only ever replaced whole,
// and a failed workbook is reported while the others are still produced.

#include "excel_export/entry_points.h"
#include "excel_export/export_dependencies.h"
#include "excel_export/workbook_export.h"
