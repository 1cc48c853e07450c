/*
 * Writes one process's journal records in the line formats listed with the Journal class, encoding
 * texts as fields without blanks so each record splits on single spaces. Every record method
 * builds one line and passes it to Append, which writes it whole under the mutex and syncs it only
 * for write intents, outcomes and kills. Unfield reverses Field, so the oracle reads back the
 * exact bytes that were journaled.
 */
#include "Journal.h"

#include <fcntl.h>
#include <unistd.h>

namespace hostsim {
namespace {

std::string Times(Nanos start, Nanos end) {
    return std::to_string(start) + " " + std::to_string(end);
}

const char* Flag(bool value) {
    return value ? "1" : "0";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Only uppercase hex digits are accepted, as Field writes them; a lowercase escape makes
    // Unfield fail.
    return -1;
}

}  // namespace

std::string Field(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string field = "=";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Example: "a b%" becomes "=a%20b%25"; each byte of 0x7f or above, as in UTF-8 text, is
        // escaped on its own.
        if (byte <= ' ' || byte == '%' || byte >= 0x7f) {
            field += '%';
            field += kHex[byte >> 4];
            field += kHex[byte & 0xf];
        } else {
            field += c;
        }
    }
    return field;
}

bool Unfield(const std::string& field, std::string* text) {
    if (field.empty() || field[0] != '=') return false;
    text->clear();
    for (size_t i = 1; i < field.size(); ++i) {
        if (field[i] != '%') {
            *text += field[i];
            continue;
        }
        // An escape needs two more characters, so a field that ends in "%" or "%4" is rejected
        // instead of being read past its end.
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]);
        const int low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        // Skips the two hex digits, which the loop would otherwise copy as text.
        i += 2;
    }
    return true;
}

Journal::Journal(const std::string& path)
    : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

void Journal::Append(const std::string& line, bool sync) {
    // A journal that cannot be written leaves the oracle blind: the conductor
    // sees the short journal and the agent's exit status.
    const std::lock_guard<std::mutex> appending(m_appending);
    // The lock is held across both the write and the sync, so another thread's record never lands
    // inside this one. _exit with status 3 skips destructors and exit handlers.
    if (!lreptest::WriteAll(m_fd.Get(), line + "\n")) _exit(3);
    if (sync && fdatasync(m_fd.Get()) != 0) _exit(3);
}

void Journal::Intent(int job, const std::string& name, const std::string& value) {
    // The time stamps the moment the intent is formed; being synced, the record is on disk before
    // the caller goes on to write.
    Append("W " + std::to_string(job) + " " + Field(name) + " " + Field(value) + " " +
               std::to_string(Now()),
           true);
}

void Journal::Outcome(const char* op, bool ok, Nanos start, Nanos end) {
    // Each outcome covers every W journaled since the previous A, so the caller must journal one A
    // for each write call for that grouping to hold.
    Append(std::string("A ") + op + " " + Flag(ok) + " " + Times(start, end), true);
}

void Journal::Read(const char* op, int job, const char* name, bool found, const std::string& value,
                   Nanos start, Nanos end) {
    Append(std::string("R ") + op + " " + std::to_string(job) + " " + Field(name) + " " +
               Flag(found) + " " + Field(value) + " " + Times(start, end),
           false);
}

void Journal::BlockSize(int job, unsigned int size, bool ok, Nanos start, Nanos end) {
    Append("B " + std::to_string(job) + " " + std::to_string(size) + " " + Flag(ok) + " " +
               Times(start, end),
           false);
}

void Journal::DbPath(int job, bool ok, const std::string& path, Nanos start, Nanos end) {
    Append(
        "D " + std::to_string(job) + " " + Flag(ok) + " " + Field(path) + " " + Times(start, end),
        false);
}

void Journal::Call(const char* op, bool ok, Nanos start, Nanos end) {
    Append(std::string("C ") + op + " " + Flag(ok) + " " + Times(start, end), false);
}

void Journal::Credentials(int state, Nanos start, Nanos end) {
    Append("N " + std::to_string(state) + " " + Times(start, end), false);
}

void Journal::Tool(const std::string& command, bool ok, Nanos start, Nanos end,
                   const std::string& detail) {
    Append("T " + Field(command) + " " + Flag(ok) + " " + Times(start, end) + " " + Field(detail),
           false);
}

void Journal::Usage(int descriptors, long residentKib, unsigned int pass) {
    Append("U " + std::to_string(descriptors) + " " + std::to_string(residentKib) + " " +
               std::to_string(pass),
           false);
}

void Journal::Kill(pid_t pid, Nanos at) {
    // Synced like intents and outcomes, unlike the other records.
    Append("K " + std::to_string(pid) + " " + std::to_string(at), true);
}

}  // namespace hostsim
