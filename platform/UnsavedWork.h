#pragma once
// The program's close as a window with unsaved work of its own meets it (a
// detail form's record in edit, a month list's corrections). The window
// names its work for the log and hands over the question it would ask; the
// close decides whether the question is asked (once, while its deadline
// lets it) and whether the work is saved, and writes what is discarded to
// the application log. The window saves or drops the work as answered, and
// says so when a save fails: the close then logs the discarded work too.

#include <functional>
#include <string>

class TNeulozenaPrace {
 public:
  // True when the work is to be saved; dotaz asks the user (true for Yes).
  virtual bool Neulozene(const std::string& co, const std::function<bool()>& dotaz) = 0;
  // Work that was to be saved and could not be, and why.
  virtual void NelzeUlozit(const std::string& co, const std::string& proc) = 0;

 protected:
  ~TNeulozenaPrace() = default;
};
