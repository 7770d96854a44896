/*
 * Hands out one shared log session, built on first use.
 */
#include "ADBMainLog.h"

#include "Logger.h"

const TLogSession& ADBMainLog() {
  static const TLogSession session("ADBMain");
  return session;
}
