#pragma once
// The open and save file dialogs of the forms. Filters come in the
// platform's form, pairs of description and patterns separated by "|", the
// patterns of one pair separated by ";" ("Texty|*.txt;*.csv|Vše|*.*"). Names
// and texts are the system's (Windows-1250). The dialogs run through
// ExecModal, so a test answers them like any other dialog.

#include <string>

class QFileDialog;

// "d|*.a;*.b|e|*.c" -> "d (*.a *.b);;e (*.c)"; an unpaired description keeps
// "*" as its pattern.
std::string FileDialogFilter(const std::string& filter);

// The save dialog (asking before it overwrites a file) with save, otherwise
// the open dialog; the given name is preselected and replaced by the chosen
// one when the user confirms. False on cancel, with the name unchanged.
bool ExecuteFileDialog(std::string& fileName, const std::string& filter,
                       const std::string& defaultExt, const std::string& title,
                       const std::string& initialDir, bool save);
bool OpenFileDialog(std::string& fileName, const std::string& defaultExt, const std::string& title,
                    const std::string& filter, const std::string& initialDir);
