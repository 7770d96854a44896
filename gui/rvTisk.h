#pragma once
// The way a print reaches a printer or a PDF file: the print dialog, which
// always offers the print into a PDF file beside the printers. With no
// printer installed the printer is readied for that PDF file before the
// dialog or the preview shows it (named after the document, in the user's
// home folder), so a print never goes to a printer that is not there.
//
// Which printers there are comes from a provider that a test can replace.

#include <QString>

#include <functional>

class QPrinter;
class QWidget;

using TTiskarnyProvider = std::function<bool()>;
// Empty restores the system's printers; answers the provider it replaces.
TTiskarnyProvider SetTiskarnyProvider(TTiskarnyProvider provider);
// Whether a printer is installed.
bool JeTiskarna();

// The PDF file's name for a document's title: the title without the
// characters a file name cannot hold, and ".pdf"; "tisk.pdf" for a title of
// nothing else.
QString NazevPdf(const QString& dokument);
// With no printer installed: the printer's output made the PDF file
// NazevPdf(dokument) in the home folder, unless a file is set already.
void PripravitPdf(QPrinter& printer, const QString& dokument);
// The print dialog over parent (through ExecModal), the printer readied by
// PripravitPdf first; true when the user confirmed the print.
bool DialogTisku(QPrinter& printer, QWidget* parent, const QString& dokument);
