// Evaluates one person's month from a fixture through the real path and
// prints the result as one JSON object:
//
//   dochlist_eval FIXTURE.json [--today YYYY-MM-DD] [--memory]
//
// A fresh application database is built with the schema in a temporary
// folder, the fixture's rows are inserted, and the data module serves the
// evaluation (LoadFromDB, then the fixture's steps). --today replaces the
// fixture's "today"; --memory runs the in-memory database instead, for
// comparing the two. The fixture's format is described in
// attendance/UDLFixture.h. Exit code 0 with the JSON on standard output, 1
// with a message on standard error, 2 for bad arguments.

#include "SysUtils.h"
#include "UDLFixture.h"
#include "UDLFixtureDB.h"
#include "UDLMemoryDB.h"
#include "rvAppInfo.h"
#include "rvToolHelp.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>

namespace {

constexpr char kUsage[] =
    "usage: dochlist_eval FIXTURE.json [--today YYYY-MM-DD] [--memory]\n"
    "Evaluates one person's month from an evaluation fixture on a freshly built\n"
    "application database (or in memory) and prints the result as JSON.\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

// A fresh temporary folder, removed with the object.
class TTemp {
 public:
  TTemp() {
    char tmpl[] = "/tmp/dochlist_evalXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw Exception("no temporary folder");
    path_ = tmpl;
  }
  ~TTemp() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv, kUsage)) return 0;
  rvInitialize(argc, argv);
  std::string file, today;
  bool memory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--today" && i + 1 < argc) {
      today = argv[++i];
      if (!std::regex_match(today, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) return Usage();
    } else if (arg == "--memory") {
      memory = true;
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Exception("cannot read \"" + file + "\"");
    TJson fixture = TJson::Parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (fixture.Typ != TJson::jObjekt) throw Exception("a fixture is a JSON object");
    if (!today.empty()) {
      TJson value;
      value.Typ = TJson::jText;
      value.Text = today;
      bool set = false;
      for (auto& [key, v] : fixture.Objekt)
        if (key == "today") v = value, set = true;
      if (!set) fixture.Objekt.push_back({"today", value});
    }
    TTemp temp;
    std::string out;
    if (memory) {
      TDLMemoryDB db;
      db.VytvoritSchema();
      for (const TDLFixtureRadek& r : DLFixture_Radky(fixture))
        db.PridatRadek(r.Tabulka, r.Hodnoty);
      out = DLFixture_Spustit(fixture, db, temp.Path() + "/Backup/DL/");
    } else {
      out = DLFixture_SpustitDB(fixture, temp.Path());
    }
    std::cout << out;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "dochlist_eval: " << e.what() << "\n";
    return 1;
  }
}
