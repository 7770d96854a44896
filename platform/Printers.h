#pragma once
// Which way a print goes, decided in one place for every window that prints.
// A print the user starts prints straight to the printer, as a print button
// is expected to; the print dialog opens first where the user asked for it,
// and where there is no printer to print to. With no printer the output is
// readied as a PDF file, the one output left, and the dialog offers it.

struct TCestaTisku {
  bool Dialog = false;  // the print dialog opens before the print
  bool Pdf = false;     // the output is readied as a PDF file
};

// jeTiskarna: a printer is installed; dialog: the user asked for the dialog.
TCestaTisku CestaTisku(bool jeTiskarna, bool dialog);
