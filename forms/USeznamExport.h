#pragma once
// The list form's export menu over the grid exports: the list's rows as the
// grid shows them (the filter bar applies), its visible columns in the grid's
// order with their titles and widths, and for the whole-table export the
// application database the list's table lives in.

#include "USeznamModel.h"

#include <string>
#include <vector>

struct TExportGrid;

// What the grid shows, as the exports take it.
TExportGrid SeznamExportGrid(TDataSet& list, const std::vector<TSeznamColumn>& columns);

class TSeznamGridExporter : public TSeznamExporter {
 public:
  std::string Export(TSeznamExport kind, TDataSet& list, TGridParams& params,
                     const std::vector<TSeznamColumn>& columns) override;
};
