#pragma once
// The non-visual helpers of the user-interface side: starting a file or a
// program through the desktop with readable error texts, restarting the
// program with an extra switch, HSV colours, the list of running processes
// with their memory use, and the names of field types and data-set states for
// diagnostics. The helpers that touch windows (cursor, placing forms,
// gradients) live with the widgets in gui/rvWinForms.h.
//
// Colours are the platform's 32-bit values: red in the lowest byte, green in
// the next, blue in the third.
//
// Starting files. Everything that starts a file or a program goes through one
// shell-execute handler, so a test can install its own and nothing is ever
// started from a test. The default handler expands environment variables in
// the name (%NAME% and ${NAME}), runs an executable file (or a bare program
// name found on PATH) with the parameters, and hands any other existing file
// or folder to the desktop's handler (xdg-open). It answers a Windows system
// error code (0 for success) so that every caller gets the same texts.
//
// None of these routines raises.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TStrings;

using TColor = uint32_t;

// Windows show commands the callers pass on.
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOW = 5;

// System error codes RunFile turns into texts.
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_PATH_NOT_FOUND = 3;
constexpr int32_t ERROR_ACCESS_DENIED = 5;
constexpr int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr int32_t ERROR_SHARING_VIOLATION = 32;
constexpr int32_t ERROR_NO_ASSOCIATION = 1155;
constexpr int32_t ERROR_DDE_FAIL = 1156;
constexpr int32_t ERROR_DLL_NOT_FOUND = 1157;
constexpr int32_t ERROR_CANCELLED = 1223;

// file and parameters are the system's texts (Windows-1250); the answer is 0
// or a system error code.
using TShellExecuteHandler =
    std::function<int32_t(const std::string& file, const std::string& parameters, int32_t show)>;
// Installs a handler (an empty one restores the default) and answers the one
// it replaces.
TShellExecuteHandler SetShellExecuteHandler(TShellExecuteHandler handler);
// The installed handler, or the default.
int32_t ShellExecute(const std::string& file, const std::string& parameters, int32_t show);
// The default handler itself.
int32_t DefaultShellExecute(const std::string& file, const std::string& parameters, int32_t show);

// The text RunFile gives for a system error code.
std::string ShellErrorText(int32_t code, const std::string& file);
// Opens the file or starts the program; "" on success, else the error's text.
std::string RunFile(const std::string& file, const std::string& parameters);
// Starts the program's own executable again with the current command-line
// parameters and the extra switch (when not empty), separated by blanks. A
// parameter holding a blank is enclosed in double quotes so that it arrives
// whole. The running instance is not ended here. True when it started.
bool RestartApp(const std::string& extra);

// Hue 0..359, saturation and value 0..255; black for a hue outside 0..359.
TColor HsvToRgb(int32_t hue, uint8_t saturation, uint8_t value);
inline TColor HsvColor(int32_t hue, uint8_t saturation, uint8_t value) {
  return HsvToRgb(hue, saturation, value);
}

// One line per running process with its id as the line's object. Every
// process that can be read gives ProcessInfoText; one that cannot gives its
// executable's name alone. False when the process list cannot be read.
bool ListProcesses(TStrings* list, bool detailed);
// Name (full path when detailed), id, then working set, its peak, committed
// memory and its peak in kB; "" when the process cannot be read. The working
// set is the resident size (VmRSS, VmHWM), the committed memory the virtual
// size (VmSize, VmPeak).
std::string ProcessInfoText(int32_t processId, bool detailed);

// "String", "Smallint" ... for the field type codes 1..35, "Unknown" otherwise.
std::string FieldTypeName(int32_t fieldType);
// "dsInactive" ... "dsOpening" for the states 0..12, "?" otherwise.
std::string DataSetStateText(int32_t state);
// The name of the state of a data source's dataset; "?" without a data source.
// Any data source class with State() (the dataset's state as the links see
// it) will do, so this unit needs nothing of the dataset model.
template <class TDataSourceLike>
std::string DataSourceStateName(const TDataSourceLike* dataSource) {
  return dataSource ? DataSetStateText(static_cast<int32_t>(dataSource->State())) : "?";
}
inline std::string DataSourceStateName(std::nullptr_t) { return "?"; }
