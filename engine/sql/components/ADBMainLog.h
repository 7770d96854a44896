#pragma once
// The log session "ADBMain" of the dataset components: the sessions, the
// database component and the dataset base write their entries to it.

class TLogSession;

const TLogSession& ADBMainLog();
