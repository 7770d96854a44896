#pragma once
// What the programs that drive the main window share: the screenshot helpers
// over a freshly built program folder that is not a first start (the
// welcome notice would wait for its OK), and the main window shown as the
// program shows it.

#include "UMain.h"
#include "rvParams.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"

struct TMainWindowProgram {
  TMainWindowProgram(int argc, char** argv) : shots(argc, argv) {
    InitAppParams();
    // The main window starts timers and loads its tabs in steps.
    shots.SettleMs = 300;
    program.WriteFile("Ini/PelmarViva.ini", "[Params]\r\nAppColors=5\r\n");
  }

  TScreenshots shots;
  TProgramFolder program;
};

inline void ShowMainWindow(TFPelmarViva& window) {
  window.resize(1180, 760);
  window.show();
  window.FormShow();
}
