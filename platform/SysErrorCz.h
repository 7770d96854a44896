#pragma once
// The system's reason for an error code as the user reads it, in Czech
// (Windows-1250): what a failed write tells the user (a full disk, a disk
// only for reading, no access) rather than the engine's English text.

#include <string>

// The reason for errno errorCode; "Chyba systému N" for a code it does not name.
std::string SysErrorMessageCzech(int errorCode);
