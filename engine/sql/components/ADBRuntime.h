#pragma once
// The process-wide objects of the database components, made once, on first
// use, in this order:
//   1. the list of dataset components (each engine dataset registers itself);
//   2. the open-database list holding the in-memory database "MEMORY", then
//      the temporary database "TEMP";
//   3. the session list with the session lock;
//   4. the default session "Default".
// They end in the reverse order: the session list frees every session still
// registered (closing or freeing their databases), then the in-memory
// databases nobody is connected to are freed ("MEMORY" among them), then the
// dataset list goes. "TEMP" belongs to the storage engine and stays for the
// run. Nothing here depends on the order in which files' static objects are
// made: the first caller of any accessor makes everything, under a lock, and
// the storage engine's own lists are made before (and so end after) ours.
//
// Tests get a fresh state with RestartADBComponents, once every component of
// their own is gone.

#include "Threads.h"

#include <mutex>
#include <vector>

class TComponent;
class TADBSession;
class TADBSessionList;

// The engine datasets of the process (a locked list; not owning).
class TADBDataSetList {
 public:
  void Add(TComponent* dataSet);
  void Remove(TComponent* dataSet);
  int Count() const;
  std::vector<TComponent*> Items() const;

 private:
  mutable std::mutex lock_;
  std::vector<TComponent*> items_;
};

TADBDataSetList& DataSetList();
TADBSessionList& Sessions();
TADBSession& DefaultSession();
// The session lock (see ADBSession.h).
TCriticalSection& SessionLock();

// Ends the objects in reverse order and makes them anew.
void RestartADBComponents();
// Ends the objects now (the program's end); a later use makes them again.
void FinalizeADBComponents();
