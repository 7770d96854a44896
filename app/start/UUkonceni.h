#pragma once
// The program's close without the screen: its steps in order, each guarded
// on its own so that a page failing to close never leaves the reader threads
// running, the databases connected or the day without its backups; and the
// copies of the database files into Backup/DB/Last and Backup/DB/Week/<n>.

#include <functional>
#include <string>
#include <vector>

using TDateTime = double;

// Backup/DB/Last/ under AppDir.
std::string BackupLastFolder();
// Backup/DB/Week/<n>/ under AppDir, n the ISO weekday of the date (1 Monday).
std::string BackupWeekFolder(TDateTime date);

// Copies the file into each folder given (not empty) under its own name,
// over the older copy. A missing file is not copied; a copy that fails is
// left; an exception goes to the log and the error log as
// "Chyba zalohy DB: " + file + " - " + its message and ends that file's copies.
void ZalohaDB(const std::string& file, const std::string& lastFolder,
              const std::string& weekFolder);

struct TCloseSteps {
  std::function<void()> StoreSettings;  // window and pager keys
  std::function<void()> CloseForms;     // the pages; the month list asks first
  std::function<void()> StopScheduler;  // when the reader threads exist
  std::function<void()> Drain;          // lets the threads' last messages be handled
  // Disconnects both databases; true when neither is left connected.
  std::function<bool()> Disconnect;
  // The files the databases were connected with, read before the disconnect.
  std::function<std::vector<std::string>()> DatabaseFiles;
};

// Runs the steps in order. An exception in one is logged and written to the
// error log as "FormClose: " + its message, and the next step still runs:
// the scheduler is always stopped and the databases always disconnected, and
// the backups are taken whenever the disconnect succeeded. The backup
// folders are made with their whole paths.
void RunClose(const TCloseSteps& steps, TDateTime today);
