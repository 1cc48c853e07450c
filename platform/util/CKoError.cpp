#include <lreputils/CKoError.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Format.h"

namespace hxutil {

std::string FormatV(const char* fmt, va_list args) {
    if (fmt == nullptr) return std::string();
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return text;
}

}  // namespace hxutil

namespace {

// strerror_r comes in two flavours: GNU returns the text, XSI fills the buffer.
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* ErrorText(int rc, const char* buffer) {
    return rc == 0 ? buffer : "unknown error";
}

}  // namespace

FXCodeLocation::FXCodeLocation(const char* file, const char* function, int line)
    : m_file(file != nullptr ? file : ""),
      m_function(function != nullptr ? function : ""),
      m_line(line) {}

int CKoError::ErrNo() const noexcept {
    return m_errno;
}

void CKoError::BecomeFailure(int errnoValue) noexcept {
    m_code = errnoValue > 0 ? -errnoValue : -1;
    m_errno = errnoValue > 0 ? errnoValue : -1;
}

void CKoError::Append(const FXCodeLocation& location, std::string message) {
    if (!m_private) {
        m_private = std::make_shared<FXErrorPrivate>();
    } else if (m_private.use_count() > 1) {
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
    if (!IsError()) BecomeFailure(-1);
    return *this;
}

std::string CKoError::AsString() const {
    if (!m_private || m_private->entries.empty()) return IsError() ? "Error" : "Success";
    std::string text;
    for (const FXErrorPrivate::Entry& entry : m_private->entries) {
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
    char buffer[256] = "";
    return ErrorText(strerror_r(errnoValue, buffer, sizeof buffer), buffer);
}
