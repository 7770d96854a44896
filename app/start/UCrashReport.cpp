#include "UCrashReport.h"

#include "AnsiText.h"
#include "MappedFile.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"

#include <zip.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <memory>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

TAttachedFilesRequest& Request() {
  static TAttachedFilesRequest request;
  return request;
}
struct sigaction previousActions[kSignalCount];
std::terminate_handler previousTerminate = nullptr;
// Set by the first crash: a crash while reporting, or the abort that ends an
// uncaught exception, gets no second report.
volatile sig_atomic_t reporting = 0;

void Report(const std::string& what) {
  try {
    std::vector<std::string> files;
    if (Request()) files = Request()();
    const std::string archive = WriteCrashReport(AppDir + "Crash", CrashReportText(what), files);
    const std::string line = archive.empty() ? "Crash report could not be written\n"
                                             : "Crash report: " + AnsiToUtf8(archive) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
  } catch (...) {
    // A report that fails leaves nothing to tell it to: the crash goes on to its end.
  }
}

void OnSignal(int signal, siginfo_t* info, void*) {
  // A database file cut under a read from its mapping is a read error, not a
  // crash: the read takes it back and does not return here.
  RecoverGuardedRead(signal, info);
  int index = 0;
  while (index < kSignalCount && kSignals[index] != signal) ++index;
  if (!reporting && index < kSignalCount) {
    reporting = 1;
    Report("Signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
  }
  if (index < kSignalCount) sigaction(signal, &previousActions[index], nullptr);
  // A fault comes back when the instruction runs again, now to the previous
  // handler; a sent signal must be sent again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void OnTerminate() {
  if (!reporting) {
    reporting = 1;
    std::string what = "Terminate without an exception";
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        what = std::string("Exception ") + typeid(e).name() + ": " + e.what();
      } catch (...) {
        what = "Exception of an unknown type";
      }
    }
    Report(what);
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

std::string CrashReportText(const std::string& what) {
  std::string text = "Pelmar Viva " + AppVersion + "\r\n";
  text += "Time: " + FormatDateTime("dd.mm.yyyy hh:nn:ss", Now()) + "\r\n";
  text += what + "\r\n\r\nCall stack:\r\n";
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, count), &std::free);
  for (int i = 0; names && i < count; ++i) text += std::string(names.get()[i]) + "\r\n";
  return text;
}

std::string WriteCrashReport(const std::string& folder, const std::string& text,
                             const std::vector<std::string>& files) {
  const std::string hostFolder = AnsiToUtf8(folder);
  ::mkdir(hostFolder.c_str(), 0777);
  const std::string name = "Crash_" + FormatDateTime("yyyymmdd_hhnnss", Now()) + ".zip";
  const std::string archive = hostFolder + "/" + name;
  const std::string temp = archive + ".part";
  int error = 0;
  zip_t* zip = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return std::string();
  // The buffer is read when the archive is closed.
  const std::string report = text;
  zip_source_t* source = zip_source_buffer(zip, report.data(), report.size(), 0);
  if (!source || zip_file_add(zip, "Report.txt", source, ZIP_FL_ENC_UTF_8) < 0) {
    if (source) zip_source_free(source);
  }
  for (const std::string& file : files) {
    const std::string host = AnsiToUtf8(file);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const size_t slash = host.find_last_of('/');
    const std::string entry = "Log/" + (slash == std::string::npos ? host : host.substr(slash + 1));
    zip_source_t* file_source = zip_source_file(zip, host.c_str(), 0, -1);
    if (!file_source || zip_file_add(zip, entry.c_str(), file_source, ZIP_FL_ENC_UTF_8) < 0) {
      if (file_source) zip_source_free(file_source);
    }
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    ::unlink(temp.c_str());
    return std::string();
  }
  if (std::rename(temp.c_str(), archive.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::string();
  }
  return Utf8ToAnsi(archive);
}

void InstallCrashHandler(TAttachedFilesRequest attachedFilesRequest) {
  Request() = std::move(attachedFilesRequest);
#if defined(__SANITIZE_THREAD__)
  // The report is written with the heap and files, which ThreadSanitizer
  // reports as a signal-unsafe call and halts on: a fatal signal would end
  // in that report, showing only where the signal came, instead of its own
  // report of the fault.
  return;
#endif
  // A stack overflow leaves no stack for the handler: it runs on one of its
  // own, unless one is set already (a sanitizer sets its own).
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    static char stack[256 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previousActions[i]);
  previousTerminate = std::set_terminate(OnTerminate);
}
