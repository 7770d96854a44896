/*
 * Turns the list's data set and its visible columns into one grid description and passes it, with
 * the grid's parameters, to the writer of the chosen format, whose result goes back to the caller
 * unchanged.
 */
#include "USeznamExport.h"

#include "ADBDatabase.h"
#include "UDMData.h"
#include "UExportWizard.h"
#include "UGridExport.h"

TExportGrid SeznamExportGrid(TDataSet& list, const std::vector<TSeznamColumn>& columns) {
  TExportGrid grid;
  // Only the address is kept, so the description must not outlive the list.
  grid.DataSet = &list;
  grid.Database = DMData != nullptr ? DMData->adbTorvane.get() : nullptr;
  for (const TSeznamColumn& column : columns)
    if (column.Visible) grid.Columns.push_back({column.FieldName, column.Title, column.Width});
  return grid;
}

std::string TSeznamGridExporter::Export(TSeznamExport kind, TDataSet& list, TGridParams& params,
                                        const std::vector<TSeznamColumn>& columns) {
  const TExportGrid grid = SeznamExportGrid(list, columns);
  switch (kind) {
    case TSeznamExport::Dialog:
      return Grid_ExportDialog(&grid, &params);
    case TSeznamExport::CSV:
      return Grid_ExportCSV(&grid, &params);
    case TSeznamExport::TXT:
      return Grid_ExportTXT(&grid, &params);
    case TSeznamExport::HTM:
      return Grid_ExportHTM(&grid, &params);
    case TSeznamExport::XLS:
      return Grid_ExportXLS(&grid, &params);
    case TSeznamExport::RTF:
      return Grid_ExportRTF(&grid, &params);
    case TSeznamExport::STB:
      return Grid_ExportSTB(&grid, &params);
  }
  // Reached only when kind holds a value outside the cases above; the caller then gets an empty
  // string.
  return std::string();
}
