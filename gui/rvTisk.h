#pragma once
// The way a print reaches a printer or a PDF file, by the one rule of
// CestaTisku (platform/Printers.h): straight to the printer, or through the
// print dialog, which always offers the print into a PDF file beside the
// printers. With no printer installed the printer is readied for that PDF
// file before the dialog or the preview shows it (named after the document,
// in the user's home folder), so a print never goes to a printer that is not
// there.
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
// Readies the printer for a print the user started, by CestaTisku: as it
// stands where it goes straight to the printer, else through DialogTisku;
// dialog tells that the user asked for the dialog. True when the print is
// to go ahead.
bool PripravitTisk(QPrinter& printer, QWidget* parent, const QString& dokument, bool dialog);

// The print preview over parent (through ExecModal), titled titulek, its
// pages drawn by kreslit. It opens maximised on the screen of its parent, so
// that its page is readable at once. Its "Tisk" (the action "acTisk") prints
// by PripravitTisk as a print the user started; its "Tiskárna…"
// ("acTiskarna") opens the print dialog first.
void NahledTisku(QPrinter& printer, QWidget* parent, const QString& dokument,
                 const QString& titulek, const std::function<void(QPrinter&)>& kreslit);
