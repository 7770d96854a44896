#include "MappedFile.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The copy a thread is in, for the SIGBUS handler.
struct TGuard {
  sigjmp_buf Resume;
  const uint8_t* From;
  const uint8_t* To;
};

thread_local TGuard* volatile activeGuard = nullptr;

struct sigaction previousAction;

void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previousAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: a fault comes back when the instruction runs again,
  // a sent signal must be sent again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  RecoverGuardedRead(signal, info);
  PassOn(signal, info, context);
}

void InstallHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGBUS, &action, &previousAction);
    return true;
  }();
  (void)installed;
}

constexpr int64_t kMapStep = int64_t{1} << 20;

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// Runs read, which reads [from, from + count) of a mapping, under the guard:
// false, with read cut short, when a page of it went meanwhile (the file was
// cut under the mapping).
template <class TRead>
bool Guarded(const uint8_t* from, size_t count, TRead read) noexcept {
  TGuard guard;
  guard.From = from;
  guard.To = from + count;
  // The mask is not saved: that would cost a system call per copy.
  if (sigsetjmp(guard.Resume, 0) != 0) return false;
  activeGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  read();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  activeGuard = nullptr;
  return true;
}

// Reads a byte of every step bytes of [from, from + count) under the guard:
// false when the pages went meanwhile.
bool GuardedTouch(const uint8_t* from, int64_t count, int64_t step) noexcept {
  return Guarded(from, static_cast<size_t>(count), [&] {
    for (int64_t at = 0; at < count; at += step)
      (void)*static_cast<const volatile uint8_t*>(from + at);
  });
}

// Enters the pages of [from, to) of a mapping that the system holds in memory
// into the page tables at once: a first touch of each page would otherwise
// fault (on a virtual machine, several microseconds each). Pages on disk are
// left to be read when used. Best effort: a failure only leaves the faults.
void EnterResidentPages(const uint8_t* base, int64_t from, int64_t to) {
  const int64_t osPage = ::sysconf(_SC_PAGESIZE);
  if (osPage <= 0) return;
  from = from / osPage * osPage;
  to = (to + osPage - 1) / osPage * osPage;
  if (to <= from) return;
  std::vector<unsigned char> resident(static_cast<size_t>((to - from) / osPage));
  if (::mincore(const_cast<uint8_t*>(base + from), static_cast<size_t>(to - from),
                resident.data()) != 0)
    return;
  for (size_t i = 0; i < resident.size();) {
    if ((resident[i] & 1) == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < resident.size() && (resident[end] & 1) != 0) ++end;
    if (::madvise(const_cast<uint8_t*>(base + from) + i * osPage, (end - i) * osPage,
                  MADV_POPULATE_READ) != 0 &&
        errno == EINVAL)
      return;  // an older system: it has no such advice
    // Entered, a page still costs about as much again at its first touch on
    // a virtual machine (the host maps it then): each is touched now, once.
    if (!GuardedTouch(base + from + static_cast<int64_t>(i) * osPage,
                      static_cast<int64_t>(end - i) * osPage, osPage))
      return;  // cut meanwhile: the reads see it
    i = end;
  }
}

}  // namespace

void RecoverGuardedRead(int signal, siginfo_t* info) noexcept {
  TGuard* guard = activeGuard;
  // Only a fault (not a sent signal) at an address the guarded copy reads.
  if (signal != SIGBUS || guard == nullptr || info == nullptr || info->si_code <= 0) return;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (at < guard->From || at >= guard->To) return;
  activeGuard = nullptr;
  // The handler ran with SIGBUS blocked; the jump does not restore the mask.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  siglongjmp(guard->Resume, 1);
}

bool GuardedCopy(void* target, const void* source, size_t count) noexcept {
  InstallHandler();
  return Guarded(static_cast<const uint8_t*>(source), count,
                 [&] { std::memcpy(target, source, count); });
}

TFileMapping::TFileMapping(int fd) : fd_(fd) { InstallHandler(); }

TFileMapping::~TFileMapping() {
  for (const auto& range : ranges_)
    ::munmap(const_cast<uint8_t*>(range->Base), static_cast<size_t>(range->Length));
}

bool TFileMapping::Cover(int64_t end) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  const int64_t size = st.st_size;
  const TRange* range = current_.load(std::memory_order_acquire);
  int64_t entered = seenSize_.load(std::memory_order_acquire);
  if (end <= size && (range == nullptr || range->Length < end)) {
    // Room to grow into: a file written page by page is not mapped again for
    // every page.
    const int64_t length = (size + size / 4 + kMapStep) / kMapStep * kMapStep;
    void* base = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
    if (base == MAP_FAILED) return false;
    ranges_.push_back(std::make_unique<TRange>(TRange{static_cast<const uint8_t*>(base), length}));
    const TRange* previous = range;
    range = ranges_.back().get();
    EnterResidentPages(range->Base, 0, size);
    current_.store(range, std::memory_order_release);
    // The range before stays mapped for a reader still in it, but leaves the
    // page tables: a copy from it enters its pages again from the file.
    if (previous != nullptr)
      ::madvise(const_cast<uint8_t*>(previous->Base), static_cast<size_t>(previous->Length),
                MADV_DONTNEED);
  } else if (range != nullptr && size > entered) {
    EnterResidentPages(range->Base, entered, std::min(size, range->Length));
  }
  seenSize_.store(size, std::memory_order_release);
  return end <= size;
}

bool TFileMapping::Copy(const TRange& range, int64_t offset, void* buffer, int64_t count) {
  if (GuardedCopy(buffer, range.Base + offset, static_cast<size_t>(count))) return true;
  Shrunk(offset);
  return false;
}

bool TFileMapping::Read(int64_t offset, void* buffer, int64_t count) {
  if (offset < 0 || count < 0 || count > INT64_MAX - offset) return false;
  const int64_t end = offset + count;
  const TRange* range = current_.load(std::memory_order_acquire);
  if (range == nullptr || end > range->Length || end > seenSize_.load(std::memory_order_acquire)) {
    if (!Cover(end)) return false;
    range = current_.load(std::memory_order_acquire);
  }
  return Copy(*range, offset, buffer, count);
}

int32_t TFileMapping::ReadEach(int64_t offset, uint8_t* const* buffers, int32_t count,
                               int64_t size) {
  if (offset < 0 || size <= 0 || count <= 0) return 0;
  const TRange* range = current_.load(std::memory_order_acquire);
  if (range == nullptr) {
    if (!Cover(offset + size)) return 0;
    range = current_.load(std::memory_order_acquire);
  }
  const int64_t end = std::min(range->Length, seenSize_.load(std::memory_order_acquire));
  if (offset >= end) return 0;
  const auto whole = static_cast<int32_t>(std::min<int64_t>(count, (end - offset) / size));
  for (int32_t i = 0; i < whole; ++i)
    if (!Copy(*range, offset + i * size, buffers[i], size)) return i;
  return whole;
}

void TFileMapping::Shrunk(int64_t size) {
  int64_t seen = seenSize_.load(std::memory_order_acquire);
  while (size < seen && !seenSize_.compare_exchange_weak(seen, size)) {
  }
}
