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
// The least address space reserved for a file: most files never outgrow it.
constexpr int64_t kLeastStretch = int64_t{256} << 20;
// The pages a read enters into the page tables at once: those of the chunk
// it falls in, the first time a read falls there.
constexpr int64_t kEnterChunk = int64_t{1} << 20;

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
  static const int64_t osPage = ::sysconf(_SC_PAGESIZE);
  if (osPage <= 0) return;
  from = from / osPage * osPage;
  to = (to + osPage - 1) / osPage * osPage;
  if (to <= from) return;
  unsigned char resident[kEnterChunk / 4096 + 1];
  const int64_t pages = (to - from) / osPage;
  if (pages > static_cast<int64_t>(sizeof resident)) return;
  if (::mincore(const_cast<uint8_t*>(base + from), static_cast<size_t>(to - from), resident) != 0)
    return;
  for (int64_t i = 0; i < pages;) {
    if ((resident[i] & 1) == 0) {
      ++i;
      continue;
    }
    int64_t end = i;
    while (end < pages && (resident[end] & 1) != 0) ++end;
    // An older system has no such advice (EINVAL): the touches below then
    // enter the pages alone, one fault each.
    (void)::madvise(const_cast<uint8_t*>(base + from) + i * osPage,
                    static_cast<size_t>((end - i) * osPage), MADV_POPULATE_READ);
    // Entered, a page still costs about as much again at its first touch on
    // a virtual machine (the host maps it then): each is touched now, once.
    if (!GuardedTouch(base + from + i * osPage, (end - i) * osPage, osPage))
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
  for (const TStretch& stretch : stretches_)
    ::munmap(stretch.Base, static_cast<size_t>(stretch.Size));
}

bool TFileMapping::Cover(int64_t end) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  const int64_t size = st.st_size;
  const TRange* range = current_.load(std::memory_order_acquire);
  if (end <= size && (range == nullptr || range->Length < end)) {
    // Room to grow into: a file written page by page is not mapped again for
    // every page.
    const int64_t length = (size + size / 4 + kMapStep) / kMapStep * kMapStep;
    const int64_t mapped = range != nullptr ? range->Length : 0;
    TStretch* stretch = stretches_.empty() ? nullptr : &stretches_.back();
    if (stretch != nullptr && length <= stretch->Size) {
      // Only the part added: the part mapped before stays as it is, for the
      // readers in it too.
      if (::mmap(stretch->Base + mapped, static_cast<size_t>(length - mapped), PROT_READ,
                 MAP_SHARED | MAP_FIXED, fd_, mapped) == MAP_FAILED) {
        // A failed fixed mapping may have left a hole where the reservation
        // was, which another mapping can take: this stretch grows no more,
        // and only its part mapped before is ours to unmap.
        stretch->Size = mapped;
        return false;
      }
    } else {
      int64_t reserve = kLeastStretch;
      while (reserve < 2 * length) reserve *= 2;
      void* base = ::mmap(nullptr, static_cast<size_t>(reserve), PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (base == MAP_FAILED) {
        reserve = length;  // short of address space: no room to grow into
        base = ::mmap(nullptr, static_cast<size_t>(reserve), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return false;
      }
      if (::mmap(base, static_cast<size_t>(length), PROT_READ, MAP_SHARED | MAP_FIXED, fd_, 0) ==
          MAP_FAILED) {
        ::munmap(base, static_cast<size_t>(reserve));
        return false;
      }
      // The stretch before stays mapped for a reader still in it, but leaves
      // the page tables: a copy from it enters its pages again from the file.
      if (stretch != nullptr) ::madvise(stretch->Base, static_cast<size_t>(mapped), MADV_DONTNEED);
      const auto words = static_cast<size_t>((reserve / kEnterChunk + 63) / 64);
      auto entered = std::make_unique<std::atomic<uint64_t>[]>(words);
      for (size_t i = 0; i < words; ++i) entered[i].store(0, std::memory_order_relaxed);
      stretches_.push_back(TStretch{static_cast<uint8_t*>(base), reserve, std::move(entered)});
      stretch = &stretches_.back();
    }
    ranges_.push_back(
        std::make_unique<TRange>(TRange{stretch->Base, length, stretch->Entered.get()}));
    current_.store(ranges_.back().get(), std::memory_order_release);
  }
  seenSize_.store(size, std::memory_order_release);
  return end <= size;
}

void TFileMapping::Enter(const TRange& range, int64_t offset, int64_t count) {
  if (count <= 0 || offset >= range.Length) return;
  const int64_t last = (std::min(offset + count, range.Length) - 1) / kEnterChunk;
  for (int64_t chunk = offset / kEnterChunk; chunk <= last; ++chunk) {
    std::atomic<uint64_t>& word = range.Entered[chunk / 64];
    const uint64_t bit = uint64_t{1} << (chunk % 64);
    if ((word.load(std::memory_order_relaxed) & bit) != 0) continue;
    if ((word.fetch_or(bit, std::memory_order_relaxed) & bit) != 0) continue;
    const int64_t from = chunk * kEnterChunk;
    const int64_t to =
        std::min({from + kEnterChunk, range.Length, seenSize_.load(std::memory_order_acquire)});
    EnterResidentPages(range.Base, from, to);
  }
}

bool TFileMapping::Copy(const TRange& range, int64_t offset, void* buffer, int64_t count) {
  Enter(range, offset, count);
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
