#include "StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

StandardOutput::Buffer::Buffer() {
    setp(m_space, m_space + sizeof m_space);
}

StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StandardOutput::Buffer::sync() {
    return Drain() ? 0 : -1;
}

// Once a write failed, nothing more is written: what would follow a lost part is
// no result. The buffer is emptied all the same.
bool StandardOutput::Buffer::Drain() {
    const char* at = pbase();
    while (m_error == 0 && at < pptr()) {
        const ssize_t written = write(STDOUT_FILENO, at, static_cast<size_t>(pptr() - at));
        if (written > 0)
            at += written;
        else if (written == 0)
            m_error = EIO;
        else if (errno != EINTR)
            m_error = errno;
    }
    setp(m_space, m_space + sizeof m_space);
    return m_error == 0;
}

StandardOutput::StandardOutput() : m_previous(std::cout.rdbuf(&m_buffer)) {}

// A run that ended early (an exception) still gets out what it printed before.
StandardOutput::~StandardOutput() {
    std::cout.flush();
    std::cout.rdbuf(m_previous);
}

int StandardOutput::Flush() {
    std::cout.flush();
    return m_buffer.Error();
}
