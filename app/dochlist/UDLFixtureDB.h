#pragma once
// The evaluation's fixtures on a real application database: a program folder
// of its own with Data/Torvane.adb built from the schema (or copied from a
// file built so), opened by the data module as the program opens it, the
// schema's sample rows taken out of the tables the evaluation reads, and the
// fixture's rows inserted through the table component. The evaluation then
// runs through TDMDochListDB.
//
// The program folder, the log files and DBError are the process's globals:
// they point into the folder while an object lives and are put back when it
// goes, so only one lives at a time.

#include "UDLFixture.h"
#include "UDMDochListDB.h"

#include <memory>
#include <string>
#include <vector>

class TDMData;

class TDLFixtureDB {
 public:
  // Raises Exception when the database cannot be built or opened. With a
  // template, the file is a copy of it instead of a new build.
  explicit TDLFixtureDB(const std::string& folder, const std::string& templateFile = std::string());
  ~TDLFixtureDB();
  TDLFixtureDB(const TDLFixtureDB&) = delete;
  TDLFixtureDB& operator=(const TDLFixtureDB&) = delete;

  // Inserts the rows in order, the values converted to the columns' types: a
  // Boolean from "A"/"N", a date "d.m.yyyy", a time "h:mm:ss", an "h:mm"
  // into a whole-number column as its minutes (the application stores times
  // of PARAMETR so); an empty value, or one the column's type cannot hold (a
  // validity "date" that is no date), stays NULL. Raises on a failing insert.
  void Vlozit(const std::vector<TDLFixtureRadek>& rows);

  TDMData& Data() { return *data_; }
  TDochListDB& DB() { return *db_; }
  const std::string& Slozka() const { return slozka_; }
  // The folder of the stored month lists' copies.
  std::string SlozkaDL() const { return slozka_ + "Backup/DL/"; }

 private:
  // Closes the database and puts the program's folder, log names and error flag back.
  void Restore() noexcept;
  std::string slozka_;
  std::vector<std::string> saved_;
  bool savedDBError_ = false;
  std::unique_ptr<TDMData> data_;
  std::unique_ptr<TDMDochListDB> db_;
};

// Builds the application database file from the schema; raises on failure.
void DLFixture_VytvoritDB(const std::string& fileName);

// Runs the fixture on a fresh real database in the folder (which it
// creates): its rows inserted, then DLFixture_Spustit. The template, when
// given, is a database file built by DLFixture_VytvoritDB to copy.
std::string DLFixture_SpustitDB(const TJson& fixture, const std::string& folder,
                                const std::string& templateFile = std::string());
