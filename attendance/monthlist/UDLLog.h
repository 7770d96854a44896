#pragma once
// The log session "TFDochList" of the month list: the recomputation, the
// corrections, the exports and the backup check write their entries to it.

class TLogSession;

const TLogSession& DLLog();
