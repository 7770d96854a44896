/*
 * Checks the text an engine error shows and the codes that can be read back from it. The first
 * four tests build or raise errors and compare the composed text: message, arguments formatted the
 * platform's way, then the native code. The last two run tables of raising functions through
 * CodeOf, which catches what is raised and hands it to a lookup, ADBNativeError or ADBOSError.
 * Over wraps such a function so that its error arrives nested in another, as when a caller reports
 * a lower failure as its own.
 */
#include "ADBExcept.h"

#include "ADBOSError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// The code of (a native error or a system error) of what raise raises; -1
// when it raises nothing.
int32_t CodeOf(const std::function<void()>& raise, int32_t (*of)(const std::exception&) noexcept) {
  // The handler takes std::exception, so a thrown value of another type would pass straight
  // through; the case that throws 5 is wrapped by Over for that reason. The result -1 stays
  // distinct from 0, the answer expected for an error that carries no code.
  try {
    raise();
  } catch (const std::exception& e) {
    return of(e);
  }
  return -1;
}

// inner's error raised again, nested in an error of that text.
std::function<void()> Over(const std::function<void()>& inner, const std::string& text) {
  // The lambda copies inner and text because it outlives the call: in Over(Over(held, "inner"),
  // "outer") the inner function is a temporary.
  return [=] {
    try {
      inner();
    } catch (...) {
      // throw_with_nested captures the exception being handled, so it has to run inside the
      // handler; elsewhere the new error would have nothing nested in it.
      std::throw_with_nested(Exception(text));
    }
  };
}

}  // namespace

TEST(ADBExcept, TextIsMessageAndFiveDigitCode) {
  struct Case {
    int32_t code;
    const char* message;
    const char* text;
  };
  // Five digits are a minimum and the sign is not one of them: 7 becomes 00007, -5 becomes -00005,
  // and 123456 keeps its six digits.
  const Case cases[] = {
      {30016, "Value is Null", "Value is Null - Native error: 30016"},
      {7, "Seven", "Seven - Native error: 00007"},
      {261, "x", "x - Native error: 00261"},
      {0, "", " - Native error: 00000"},
      {123456, "Long", "Long - Native error: 123456"},
      {-5, "Neg", "Neg - Native error: -00005"},
  };
  for (const Case& c : cases) {
    EADBException e(c.code, c.message);
    EXPECT_EQ(e.Message(), c.text);
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(ADBExcept, RaisedFromCatalogueAndCaughtAsPlatformException) {
  try {
    RaiseADB(30016, TADBMsg::SValueIsNull);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EADBException");
    EXPECT_EQ(e.Message(), "Value is Null - Native error: 30016");
    // The cast to a reference throws std::bad_cast if the error lost its own type on the way to
    // the base class handler.
    EXPECT_EQ(dynamic_cast<const EADBException&>(e).NativeError(), 30016);
  }
  try {
    RaiseADBFmt(11663, TADBMsg::SInvalidCountMaxCount, 5, 1);
    FAIL();
  } catch (const EADBException& e) {
    EXPECT_EQ(e.Message(), "Invalid count = 5, max count = 1 - Native error: 11663");
  }
}

TEST(ADBExcept, ArgumentsThatDoNotFitLeaveTheMessageUnformatted) {
  struct Case {
    const char* format;
    // The list only refers to its array of arguments. Initialising cases with nested braces keeps
    // those arrays alive as long as cases; a list taken from a temporary Case would dangle.
    std::initializer_list<TADBFormatArg> args;
  };
  const Case cases[] = {
      {"Invalid PageNo = %d", {"text"}},  // text for %d
      {"Field '%s' not found", {}},       // too few
      {"Table %s", {42}},                 // integer for %s
      {"Version %f", {1}},                // integer for %f
      {"Flag %d", {true}},                // Boolean fits nothing
      {"Bad %q", {1}},                    // no such placeholder
      {"Open %", {1}},                    // unterminated
  };
  for (const Case& c : cases) {
    EADBException e(10000, c.format, c.args);
    EXPECT_EQ(e.Message(), std::string(c.format) + " Arguments are invalid! - Native error: 10000")
        << c.format;
  }
  // CreateFmt returns the exception instead of throwing it and builds the argument list itself, so
  // this covers the template's path to the same fallback text.
  EXPECT_EQ(EADBException::CreateFmt(30114, "Unsupported Variant Type %s", 3).Message(),
            "Unsupported Variant Type %s Arguments are invalid! - Native error: 30114");
}

TEST(ADBExcept, MessagesUseThePlatformFormat) {
  struct Case {
    const char* format;
    std::initializer_list<TADBFormatArg> args;
    const char* text;
  };
  // Width and precision given as * are taken from the arguments first: 4 then 7 gives three blanks
  // and 7. After %0:s a plain %s goes on with argument 1, hence the second b. The last text is
  // split into pieces because a \x escape takes in every hex digit that follows, so 234 would
  // become part of it.
  const Case cases[] = {
      {"%d|%.5d|%.5d", {42, 42, -42}, "42|00042|-00042"},
      {"%x|%.4x|%x", {255, 10, -1}, "FF|000A|FFFFFFFF"},
      {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%u", {-1}, "4294967295"},
      {"%d", {uint32_t{4000000000u}}, "4000000000"},
      {"[%5s][%-5s][%.2s]", {"ab", "ab", "abcd"}, "[   ab][ab   ][ab]"},
      {"%s%s", {'c', std::string("d")}, "cd"},
      {"%*d|%-*d|", {4, 7, 3, 7}, "   7|7  |"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"100%%", {}, "100%"},
      {"%f|%.3f", {4.97, -0.0001}, "4,97|0,000"},
      {"%e", {1.5}, "1,50000000000000E+000"},
      {"%.3e", {-123456.0}, "-1,23E+005"},
      {"%g|%g", {0.5, 100.0}, "0,5|100"},
      {"%n",
       {1234567.891},
       "1\xA0"
       "234\xA0"
       "567,89"},
  };
  for (const Case& c : cases) EXPECT_EQ(ADBFormat(c.format, c.args), c.text) << c.format;
}

// The code of an engine error reaches a caller through the errors raised
// over it; a text that merely reads like one has none.
TEST(ADBExcept, NativeErrorOfAnErrorOrOfTheEngineErrorItWasRaisedFrom) {
  const auto raised = [](const std::function<void()>& raise) {
    return CodeOf(raise, ADBNativeError);
  };
  // The wording differs from a catalogue text on purpose: the code must come from the exception
  // itself, not from recognising its message.
  const std::function<void()> held = [] { RaiseADB(10583, "Reworded: the row is busy"); };
  // Two levels of nesting show that the search goes on past the first nested error. The last two
  // rows end in something that is no engine error, one of them not even an exception class, and
  // must give 0; ADBNativeError is noexcept, so an exception leaving it would end the program.
  const struct {
    const char* name;
    std::function<void()> raise;
    int32_t code;
  } cases[] = {
      {"engine", held, 10583},
      {"over the engine's", Over(held, "Error editing record"), 10583},
      {"two over", Over(Over(held, "inner"), "outer"), 10583},
      {"text only", [] { throw Exception("x - Native error: 10583"); }, 0},
      {"over another", Over([] { throw std::runtime_error("io"); }, "outer"), 0},
      {"over a non-class", Over([] { throw 5; }, "outer"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(raised(c.raise), c.code) << c.name;
}

// A failed file operation tells its system error through the engine's error
// and the errors raised over it: a full disk is known as such.
TEST(ADBExcept, SystemErrorOfAFileOperationOrOfTheErrorItWasRaisedFrom) {
  const auto raised = [](const std::function<void()>& raise) { return CodeOf(raise, ADBOSError); };
  // The system error travels as one of the message arguments, ENOSPC here, ahead of its text.
  const std::function<void()> write = [] {
    RaiseADBFmt(10021, TADBMsg::SCannotWriteToFilePositionCountFilePosition, "T.adb", 4096, 4096, 0,
                8192, ENOSPC, SysErrorMessage(ENOSPC));
  };
  // Being an engine error is not enough, as 10583 gives 0, and neither is a plain Exception whose
  // text contains an ErrorCode.
  const struct {
    const char* name;
    std::function<void()> raise;
    int code;
  } cases[] = {
      {"a write", write, ENOSPC},
      {"an open",
       [] {
         RaiseADBFmt(30364, TADBMsg::SCannotOpenFileErrorCodeErrorMessage, "T.adb", EACCES,
                     SysErrorMessage(EACCES));
       },
       EACCES},
      {"the system's own", [] { throw EOSError("write", EROFS); }, EROFS},
      {"over the engine's", Over(write, "Error posting record"), ENOSPC},
      {"another engine error", [] { RaiseADB(10583, "the row is busy"); }, 0},
      {"text only", [] { throw Exception("ErrorCode:28. ErrorMessage: x"); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(raised(c.raise), c.code) << c.name;
}
