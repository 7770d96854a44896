/*
 * Creates the log session on first use, then returns that one.
 */
#include "UDLLog.h"

#include "Logger.h"
#include "rvWinUtil.h"

const TLogSession& DLLog() {
  static const TLogSession session("TFDochList", HsvColor(105, 50, 240));
  return session;
}
