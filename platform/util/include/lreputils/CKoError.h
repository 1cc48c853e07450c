#pragma once

#include <lreputils/HXExport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where an error was built or a message was pushed: a source file name, the
// signature text of the function and the line. The texts are copied when the
// location is recorded in an error, so temporaries may be passed.
class HX_EXPORT FXCodeLocation {
  public:
    FXCodeLocation(const char* file, const char* function, int line);

    const char* File() const { return m_file; }
    const char* Function() const { return m_function; }
    int Line() const { return m_line; }

  private:
    const char* m_file;
    const char* m_function;
    int m_line;
};

// The message record that copies of one CKoError share.
struct HX_EXPORT FXErrorPrivate {
    struct Entry {
        std::string file;
        std::string function;
        int line = 0;
        std::string message;
    };
    std::vector<Entry> entries;  // oldest first
};

// The error value returned by nearly every operation. Success costs nothing: a
// code of 0 and no message record. A failure carries a negative code and a chain
// of messages, each with its code location. Copies share the record until one of
// them pushes a message, which then gets a record of its own: a copy never sees
// what another copy adds.
//
// Codes: FXErrorUtil::ErrorErrNo stores -e for an errno value e > 0 and -1
// otherwise, and keeps e beside the code, so that ErrNo() gives every e back, EPERM
// (1) included, although its code is -1 like that of an error without errno.
// Pushing a message onto a success value turns it into a failure with code -1: a
// pushed message is always a failure report.
class HX_EXPORT CKoError {
  public:
    CKoError() noexcept = default;

    static CKoError Success() noexcept { return CKoError(); }

    // True exactly when the code is negative.
    bool IsError() const noexcept { return m_code < 0; }
    int32_t Code() const noexcept { return m_code; }
    // The errno value the error was built with: 0 for success, -1 where none applies.
    int ErrNo() const noexcept;

    // Adds a message with its location; a success value becomes an error (code -1).
    CKoError& Push(const FXCodeLocation& location, const char* fmt, ...) HX_PRINTF_LIKE(3, 4);

    // Every message, oldest first, each followed by its location; "Success" for a
    // success value without messages. One line of text (no line breaks are added).
    std::string AsString() const;

    // The message texts alone, oldest first.
    std::vector<std::string> Messages() const;

  private:
    friend class FXErrorUtil;

    void Append(const FXCodeLocation& location, std::string message);
    void BecomeFailure(int errnoValue) noexcept;

    int32_t m_code = 0;
    int32_t m_errno = 0;
    std::shared_ptr<FXErrorPrivate> m_private;
};

class HX_EXPORT FXErrorUtil {
  public:
    // A new error with code -errnoValue (or -1 when errnoValue <= 0) and one message.
    static CKoError ErrorErrNo(const FXCodeLocation& location, int errnoValue, const char* fmt, ...)
        HX_PRINTF_LIKE(3, 4);
    // Adds a message to an error; a success value takes the code that ErrorErrNo
    // would give, an error keeps its code.
    static void PushErrNo(CKoError& error, const FXCodeLocation& location, int errnoValue,
                          const char* fmt, ...) HX_PRINTF_LIKE(4, 5);
    // The system's text for an errno value, in English whatever the locale
    // (thread-safe).
    static std::string SystemErrorText(int errnoValue);
};
