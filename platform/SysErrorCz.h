#pragma once
// The system's reason for a failed call (an errno code) as the user reads
// it in the program's boxes: in Czech, Windows-1250.

#include <string>

// The usual file, disk and memory errors in their own words; any other as
// "Systémová chyba N (the system's own text)".
std::string SysErrorMessageCz(int errorCode);
