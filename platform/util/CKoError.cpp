/*
 * Builds error values that carry an errno and a list of messages, each tagged with the file,
 * function and line it came from. FormatV turns printf-style arguments into the message text, and
 * Append adds it to a record that copies of one error share until one of them changes it. Push and
 * PushErrNo add to an existing error, while ErrorErrNo makes a new failure. AsString and Messages
 * read the record back.
 */
#include <lreputils/CKoError.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Format.h"

namespace hxutil {

// A message longer than the 511 characters the buffer holds is formatted a second time into a
// string of its exact length. For example, 600 characters make the first call return 600, then the
// text is resized to 600 and refilled. A negative or zero length gives an empty text.
std::string FormatV(const char* fmt, va_list args) {
    if (fmt == nullptr) return std::string();
    // Most messages fit on the stack: formatted once, copied once.
    char buffer[512];
    // The first vsnprintf uses up args, so the second pass needs this copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    std::string text;
    if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

const char* ErrnoText(int errnoValue, char (&spare)[32]) {
    // strerrordesc_np gives null for an unknown value, so the caller's buffer then holds the text.
    // The result lives only as long as that buffer.
    if (const char* text = strerrordesc_np(errnoValue)) return text;
    std::snprintf(spare, sizeof spare, "Unknown error %d", errnoValue);
    return spare;
}

}  // namespace hxutil

FXCodeLocation::FXCodeLocation(const char* file, const char* function, int line)
    : m_file(file != nullptr ? file : ""),
      m_function(function != nullptr ? function : ""),
      m_line(line) {}

int CKoError::ErrNo() const noexcept {
    return m_errno;
}

void CKoError::BecomeFailure(int errnoValue) noexcept {
    // The code keeps errno negated and any value not above zero becomes -1 in both fields. For
    // example, 22 gives a code of -22 and an errno of 22.
    m_code = errnoValue > 0 ? -errnoValue : -1;
    m_errno = errnoValue > 0 ? errnoValue : -1;
}

void CKoError::Append(const FXCodeLocation& location, std::string message) {
    if (!m_private) {
        m_private = std::make_shared<FXErrorPrivate>();
        // Room for the few messages an error gathers on its way up, at once.
        m_private->entries.reserve(4);
    } else if (m_private.use_count() > 1) {
        // A record shared with another copy is copied before it changes, so that copy keeps its
        // own messages.
        m_private = std::make_shared<FXErrorPrivate>(*m_private);
    } else {
        // Sole owner: whatever a copy released on another thread read of the record
        // happens before this change.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    m_private->entries.push_back(
        {location.File(), location.Function(), location.Line(), std::move(message)});
}

CKoError& CKoError::Push(const FXCodeLocation& location, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = hxutil::FormatV(fmt, args);
    va_end(args);
    Append(location, std::move(message));
    // An error that is already a failure keeps its errno. Only a success becomes a failure, with
    // -1.
    if (!IsError()) BecomeFailure(-1);
    return *this;
}

std::string CKoError::AsString() const {
    if (!m_private || m_private->entries.empty()) return IsError() ? "Error" : "Success";
    std::string text;
    for (const FXErrorPrivate::Entry& entry : m_private->entries) {
        // Entries are joined as "message (file:line function) | message (...)".
        if (!text.empty()) text += " | ";
        text += entry.message;
        text += " (";
        text += entry.file;
        text += ':';
        text += std::to_string(entry.line);
        text += ' ';
        text += entry.function;
        text += ')';
    }
    return text;
}

std::vector<std::string> CKoError::Messages() const {
    std::vector<std::string> messages;
    if (m_private)
        for (const FXErrorPrivate::Entry& entry : m_private->entries)
            messages.push_back(entry.message);
    return messages;
}

CKoError FXErrorUtil::ErrorErrNo(const FXCodeLocation& location, int errnoValue, const char* fmt,
                                 ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = hxutil::FormatV(fmt, args);
    va_end(args);
    CKoError error;
    // The errno is set first, and the message is added after it.
    error.BecomeFailure(errnoValue);
    error.Append(location, std::move(message));
    return error;
}

void FXErrorUtil::PushErrNo(CKoError& error, const FXCodeLocation& location, int errnoValue,
                            const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = hxutil::FormatV(fmt, args);
    va_end(args);
    error.Append(location, std::move(message));
    if (!error.IsError()) error.BecomeFailure(errnoValue);
}

std::string FXErrorUtil::SystemErrorText(int errnoValue) {
    char spare[32];
    return hxutil::ErrnoText(errnoValue, spare);
}
