/*
 * Wraps raw stream calls so that a transfer or seek that does less than asked becomes an engine
 * error carrying the caller's own code. Each checked call notes the position first, because the
 * message must tell where the failed field began and not where the stream stopped. A separate
 * probe answers whether a file can be opened at all, turning every failure into false.
 */
#include "ADBStreamChecked.h"

#include "ADBExcept.h"
#include "AnsiText.h"
#include "FileIO.h"
#include "Files.h"

void ReadStreamChecked(void* buffer, int32_t count, TStream& stream, int32_t errorCode) {
  // Taken before the read, which moves the position. A count of 0 never touches the stream and
  // passes; a negative count reads nothing, differs from 0 and raises.
  const int64_t position = stream.Position();
  const int64_t read = count > 0 ? stream.Read(buffer, count) : 0;
  if (read != count)
    RaiseADBFmt(errorCode, TADBMsg::SCannotReadFromStreamPositionStreamSize, position,
                stream.Size(), count, read);
}

void WriteStreamChecked(const void* buffer, int32_t count, TStream& stream, int32_t errorCode) {
  const int64_t position = stream.Position();
  const int64_t written = count > 0 ? stream.Write(buffer, count) : 0;
  if (written != count)
    RaiseADBFmt(errorCode, TADBMsg::SCannotWriteToStreamPositionStreamSize, position, stream.Size(),
                count, written);
}

void SeekStreamChecked(TStream& stream, int32_t errorCode, int64_t newPosition) {
  const int64_t before = stream.Position();
  int64_t after;
  try {
    after = stream.Seek(newPosition, TSeekOrigin::soBeginning);
  } catch (const Exception&) {
    // A stream that refuses the position outright fails like one that clamps it.
    after = -1;
  }
  if (after != newPosition)
    RaiseADBFmt(errorCode, TADBMsg::SCannotSetStreamPositionToPositionSize, newPosition, before,
                stream.Size());
}

bool DatabaseFileExists(const std::string& fileName, const std::u16string& fileNameW) {
  try {
    // File names meet the system as UTF-8; the ANSI name is Windows-1250.
    std::string name = !fileNameW.empty() ? WideToUtf8(fileNameW) : AnsiToUtf8(fileName);
    // Opening is the real test, but a folder is ruled out first, so the answer for one does not
    // hang on how the system opens folders.
    if (name.empty() || DirectoryExists(name)) return false;
    TFileOpenOptions options;
    options.Access = TFileAccess::Read;
    options.Share = TFileShare::DenyNone;
    options.Create = TFileCreate::OpenExisting;
    auto handle = FileSystem().Open(name, options);
    handle->Close();
    return true;
  } catch (...) {
    return false;
  }
}

// Fills the short-read message with the bad value as block size and 0 as bytes read.
void RaiseBadStoredValue(TStream& stream, int32_t errorCode, int64_t value) {
  RaiseADBFmt(errorCode, TADBMsg::SCannotReadFromStreamPositionStreamSize, stream.Position(),
              stream.Size(), value, int64_t{0});
}
